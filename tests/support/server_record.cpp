// The X server's record of the program, through RECORD, and what it tells.
// Google Test comes in through app.h before Xlib, whose None macro it cannot take.
#include "app.h"
#include "server_record.h"
#include "window_property.h"

#include <X11/Xproto.h>
#include <X11/extensions/presenttokens.h>
#include <X11/extensions/shmproto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

const char* const eventNames[] = {
    "",
    "",
    "KeyPress",
    "KeyRelease",
    "ButtonPress",
    "ButtonRelease",
    "MotionNotify",
    "EnterNotify",
    "LeaveNotify",
    "FocusIn",
    "FocusOut",
    "KeymapNotify",
    "Expose",
    "GraphicsExpose",
    "NoExpose",
    "VisibilityNotify",
    "CreateNotify",
    "DestroyNotify",
    "UnmapNotify",
    "MapNotify",
    "MapRequest",
    "ReparentNotify",
    "ConfigureNotify",
    "ConfigureRequest",
    "GravityNotify",
    "ResizeRequest",
    "CirculateNotify",
    "CirculateRequest",
    "PropertyNotify",
    "SelectionClear",
    "SelectionRequest",
    "SelectionNotify",
    "ColormapNotify",
    "ClientMessage",
    "MappingNotify",
    "GenericEvent",
};

constexpr size_t recentKept = 60;
constexpr size_t inputKept = 200;

std::string eventText(const unsigned char* bytes) {
    const int type = bytes[0] & 0x7f;
    std::string text = type < 36 ? eventNames[type] : "event " + std::to_string(type);
    if (type == KeyPress || type == KeyRelease) {
        text += " (keycode " + std::to_string(bytes[1]) + ")";
    } else if (type == ButtonPress || type == ButtonRelease) {
        text += " (button " + std::to_string(bytes[1]) + ")";
    }
    return (bytes[0] & 0x80) != 0 ? text + ", sent by a client" : text;
}

} // namespace

void ServerRecord::note(Client& c, const std::string& what) {
    char stamp[48] = "";
    std::snprintf(stamp, sizeof stamp, "#%ld +%.3f s ", seen_,
                  std::chrono::duration<double>(Clock::now() - since_).count());
    c.recent.push_back(stamp + what);
    if (c.recent.size() > recentKept) {
        c.recent.pop_front();
    }
}

void ServerRecord::onRecord(XPointer closure, XRecordInterceptData* d) {
    auto* r = reinterpret_cast<ServerRecord*>(closure);
    const bool fromClient = d->category == XRecordFromClient;
    if (d->category == XRecordStartOfData) {
        r->started_ = true;
    } else if ((fromClient || d->category == XRecordFromServer) && d->data_len > 0) {
        const unsigned char* bytes = d->data;
        ++r->seen_;
        if (d->id_base == r->ownBase_) {
            r->markersSeen_ += fromClient && bytes[0] == X_NoOperation ? 1 : 0;
        } else if (!fromClient) {
            Client& c = r->clients_[d->id_base];
            c.lastDelivery = r->seen_;
            ++c.deliveredByType[bytes[0] & 0x7f];
            c.lastDeliveryText = eventText(bytes);
            r->note(c, "delivered " + c.lastDeliveryText);
            const int type = bytes[0] & 0x7f;
            if (type >= KeyPress && type <= ButtonRelease) {
                r->input_.push_back({r->seen_, d->id_base, type, bytes[1], c.lastDeliveryText});
                if (r->input_.size() > inputKept) {
                    r->input_.pop_front();
                }
            }
        } else if (bytes[0] == X_CreateWindow && d->data_len * 4 >= sz_xCreateWindowReq &&
                   d->client_swapped == 0) {
            // The size a client asked for its window: a window manager may give it another.
            const auto* req = reinterpret_cast<const xCreateWindowReq*>(bytes);
            r->created_[req->wid] = {req->width, req->height};
            // A window made inside another client's window draws for that client: Wine
            // renders OpenGL through a connection of its own, into a child of the window
            // that its program's thread made (and gets the input for) on another. The root
            // and the server's other windows belong to no client (base 0).
            const XID parentOwner = req->parent & ~r->mask_;
            if (parentOwner != 0 && parentOwner != d->id_base) {
                r->drawsFor_[d->id_base] = parentOwner;
                r->drawnFor_.insert(parentOwner);
            }
        } else if (bytes[0] == X_ConfigureWindow && d->data_len * 4 >= sz_xConfigureWindowReq &&
                   d->client_swapped == 0) {
            // A size its maker gives the window before mapping it is the size it was made
            // for: Wine makes a window at its frame's size, then gives it its client area's.
            const auto* req = reinterpret_cast<const xConfigureWindowReq*>(bytes);
            const auto made = r->created_.find(req->window);
            if (made != r->created_.end() && (req->window & ~r->mask_) == d->id_base &&
                r->mapped_.count(req->window) == 0) {
                const auto* values =
                    reinterpret_cast<const CARD32*>(bytes + sz_xConfigureWindowReq);
                const std::size_t count = d->data_len - sz_xConfigureWindowReq / 4;
                std::size_t next = 0;
                for (const unsigned bit : {CWX, CWY, CWWidth, CWHeight}) {
                    if ((req->mask & bit) == 0 || next >= count) {
                        continue;
                    }
                    const CARD32 value = values[next++];
                    if (bit == CWWidth) {
                        made->second.first = static_cast<int>(value);
                    } else if (bit == CWHeight) {
                        made->second.second = static_cast<int>(value);
                    }
                }
            }
        } else if (bytes[0] == X_ReparentWindow && d->data_len * 4 >= sz_xReparentWindowReq &&
                   d->client_swapped == 0) {
            // The same for a window made elsewhere and put inside another client's later, as
            // Wine does with its OpenGL window when the program's window is not there yet.
            const auto* req = reinterpret_cast<const xReparentWindowReq*>(bytes);
            const XID parentOwner = req->parent & ~r->mask_;
            if ((req->window & ~r->mask_) == d->id_base && parentOwner != 0 &&
                parentOwner != d->id_base) {
                r->drawsFor_[d->id_base] = parentOwner;
                r->drawnFor_.insert(parentOwner);
            }
        } else if (bytes[0] == X_MapWindow && d->data_len * 4 >= sz_xResourceReq) {
            r->mapped_.insert(reinterpret_cast<const xResourceReq*>(bytes)->id);
        } else {
            const char* frame = nullptr;
            if (bytes[0] == X_PutImage) {
                frame = "PutImage";
            } else if (static_cast<int>(bytes[0]) == r->shmMajor_ && bytes[1] == X_ShmPutImage) {
                frame = "ShmPutImage";
            } else if (static_cast<int>(bytes[0]) == r->presentMajor_ &&
                       bytes[1] == X_PresentPixmap) {
                frame = "PresentPixmap";
            }
            // Each request's drawable follows its header. A client that another draws for
            // (Wine's program, whose OpenGL connection draws into a child window of its own)
            // puts images into its windows that are no frames: Wine's copies of what GDI
            // painted there (the window's background), made whenever Wine gets to them, from
            // either connection. Only the drawing client's images into its own windows are.
            XID drawable = 0;
            if (frame != nullptr && d->data_len >= 2 && d->client_swapped == 0) {
                CARD32 id = 0;
                std::memcpy(&id, bytes + 4, sizeof id);
                drawable = id;
            }
            const auto drawsFor = r->drawsFor_.find(d->id_base);
            const bool helper = drawsFor != r->drawsFor_.end();
            // Wine paints GDI's part (the OpenGL window's black background, before the
            // first frame) with PutImage on that connection too, while Mesa's software path
            // puts its frames with ShmPutImage.
            if (frame != nullptr && ((helper && (drawable & ~r->mask_) != d->id_base) ||
                                     (helper && bytes[0] == X_PutImage) ||
                                     (!helper && r->drawnFor_.count(d->id_base) != 0))) {
                r->note(r->clients_[helper ? drawsFor->second : d->id_base],
                        std::string("not a frame: ") + frame + " of what GDI painted");
            } else if (frame != nullptr) {
                Client& c =
                    r->clients_[drawsFor != r->drawsFor_.end() ? drawsFor->second : d->id_base];
                c.lastFrame = r->seen_;
                ++c.frames;
                c.lastFrameText = frame;
                r->note(c, std::string("frame ") + frame);
            }
        }
    }
    XRecordFreeData(d);
}

// Takes in the records that have arrived, waiting for more until done() or the deadline.
template <class Done> bool ServerRecord::readUntil(Done done, Clock::time_point deadline) {
    for (;;) {
        // The server gives this connection too the events every client gets: MappingNotify
        // when the keyboard's or the pointer's map changes (Xwayland's, as weston hands it the
        // keymap while the program starts). XRecordProcessReplies reads only while Xlib holds
        // no event for the connection (XPending), so one left queued would stop the records
        // from then on. Nothing here wants them.
        while (XQLength(data_) > 0) {
            XEvent ignored;
            XNextEvent(data_, &ignored);
        }
        XRecordProcessReplies(data_);
        if (done()) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{ConnectionNumber(data_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    }
}

namespace {
XRecordRange* requestRange(int major, int minor) {
    XRecordRange* r = XRecordAllocRange();
    if (r != nullptr) {
        r->ext_requests.ext_major.first = static_cast<unsigned char>(major);
        r->ext_requests.ext_major.last = static_cast<unsigned char>(major);
        r->ext_requests.ext_minor.first = static_cast<unsigned short>(minor);
        r->ext_requests.ext_minor.last = static_cast<unsigned short>(minor);
    }
    return r;
}
} // namespace

bool ServerRecord::start(Display* dpy, Clock::time_point deadline) {
    control_ = dpy;
    int major = 0, minor = 0;
    if (XRecordQueryVersion(control_, &major, &minor) == 0) {
        problem_ = "the X server has no RECORD extension (was it started with -extension "
                   "RECORD?); the harness reads the server's record of the program to tell when "
                   "it is idle";
        return false;
    }
    int event = 0, error = 0;
    if (XQueryExtension(control_, "MIT-SHM", &shmMajor_, &event, &error) == 0) {
        shmMajor_ = -1;
    }
    if (XQueryExtension(control_, PRESENT_NAME, &presentMajor_, &event, &error) == 0) {
        presentMajor_ = -1;
    }
    // The server records no request of the client that made the context, so the markers go
    // out on a connection of their own, made after it. Xlib's resource_base and
    // resource_mask, under their public names, tell its records from the program's.
    mask_ = reinterpret_cast<_XPrivDisplay>(control_)->private4;
    // What a frame is: the image of a finished frame, put into the window by Mesa's software
    // path (PutImage, or ShmPutImage through shared memory), or presented (PresentPixmap).
    // The windows made, the sizes given them before they are mapped, their mapping, and
    // windows put inside others (X_ReparentWindow comes right before X_MapWindow).
    XRecordRange* ranges[7] = {XRecordAllocRange(),
                               XRecordAllocRange(),
                               XRecordAllocRange(),
                               XRecordAllocRange(),
                               XRecordAllocRange(),
                               nullptr,
                               nullptr};
    int count = 5;
    if (shmMajor_ > 0) {
        ranges[count++] = requestRange(shmMajor_, X_ShmPutImage);
    }
    if (presentMajor_ > 0) {
        ranges[count++] = requestRange(presentMajor_, X_PresentPixmap);
    }
    if (std::any_of(ranges, ranges + count, [](XRecordRange* r) { return r == nullptr; })) {
        std::for_each(ranges, ranges + count, [](XRecordRange* r) { XFree(r); });
        problem_ = "out of memory for the RECORD ranges";
        return false;
    }
    ranges[0]->delivered_events.first = KeyPress;
    ranges[0]->delivered_events.last = 127;
    ranges[0]->core_requests.first = X_PutImage;
    ranges[0]->core_requests.last = X_PutImage;
    ranges[1]->core_requests.first = X_NoOperation;
    ranges[1]->core_requests.last = X_NoOperation;
    ranges[2]->core_requests.first = X_CreateWindow;
    ranges[2]->core_requests.last = X_CreateWindow;
    ranges[3]->core_requests.first = X_ReparentWindow;
    ranges[3]->core_requests.last = X_MapWindow;
    ranges[4]->core_requests.first = X_ConfigureWindow;
    ranges[4]->core_requests.last = X_ConfigureWindow;
    XRecordClientSpec clients[1] = {XRecordFutureClients};
    context_ = XRecordCreateContext(control_, 0, clients, 1, ranges, count);
    std::for_each(ranges, ranges + count, [](XRecordRange* r) { XFree(r); });
    // The clients already there (a window manager among them) only for the key and button
    // events they are given: when one of the program's does not reach it, who got it instead.
    XRecordRange* input = XRecordAllocRange();
    if (context_ != 0 && input != nullptr) {
        input->delivered_events.first = KeyPress;
        input->delivered_events.last = ButtonRelease;
        XRecordClientSpec current[1] = {XRecordCurrentClients};
        XRecordRegisterClients(control_, context_, 0, current, 1, &input, 1);
    }
    XFree(input);
    XSync(control_, False);
    // The window manager owns the window the root's _NET_SUPPORTING_WM_CHECK names.
    const WindowManager manager = windowManager(control_);
    manager_ = manager.window & ~mask_;
    managerName_ = manager.name;
    // On the server dpy is connected to, which need not be DISPLAY's (weston's Xwayland).
    markers_ = XOpenDisplay(DisplayString(control_));
    data_ = XOpenDisplay(DisplayString(control_));
    if (markers_ != nullptr) {
        ownBase_ = reinterpret_cast<_XPrivDisplay>(markers_)->private3;
    }
    if (context_ == 0 || data_ == nullptr || markers_ == nullptr ||
        XRecordEnableContextAsync(data_, context_, onRecord, reinterpret_cast<XPointer>(this)) ==
            0) {
        problem_ = "the X server's RECORD extension could not be started";
        return false;
    }
    if (!readUntil([this] { return started_; }, deadline)) {
        problem_ = "the X server's RECORD extension did not begin to record";
        return false;
    }
    return true;
}

// The server hands on what it recorded only when it next writes output to some client;
// the reply to the sync is that output.
bool ServerRecord::catchUp(Clock::time_point deadline) {
    if (!started_) {
        return false;
    }
    ++markersSent_;
    XNoOp(markers_);
    XSync(markers_, False);
    if (!readUntil([this] { return markersSeen_ >= markersSent_; }, deadline)) {
        problem_ = "the server's record did not catch up: marker " + std::to_string(markersSent_) +
                   " did not come back (" + std::to_string(markersSeen_) + " did; " +
                   std::to_string(seen_) + " records read in all)";
        return false;
    }
    return true;
}

const ServerRecord::Client* ServerRecord::clientOf(Window w) const {
    const auto c = clients_.find(w & ~mask_);
    return c != clients_.end() ? &c->second : nullptr;
}

bool ServerRecord::drewSinceLastEvent(Window w) const {
    const Client* c = clientOf(w);
    return c != nullptr && c->lastFrame > c->lastDelivery;
}

bool ServerRecord::hasDrawn(Window w) const {
    const Client* c = clientOf(w);
    return c != nullptr && c->lastFrame >= 0;
}

long ServerRecord::frames(Window w) const {
    const Client* c = clientOf(w);
    return c != nullptr ? c->frames : 0;
}

long ServerRecord::delivered(Window w, int eventType) const {
    const Client* c = clientOf(w);
    if (c == nullptr) {
        return 0;
    }
    const auto n = c->deliveredByType.find(eventType);
    return n != c->deliveredByType.end() ? n->second : 0;
}

std::string ServerRecord::lastEvent(Window w) const {
    const Client* c = clientOf(w);
    return c != nullptr && c->lastDelivery >= 0
               ? "#" + std::to_string(c->lastDelivery) + " " + c->lastDeliveryText
               : "none";
}

std::string ServerRecord::lastFrame(Window w) const {
    const Client* c = clientOf(w);
    return c != nullptr && c->lastFrame >= 0
               ? "#" + std::to_string(c->lastFrame) + " " + c->lastFrameText
               : "none";
}

std::string ServerRecord::log(Window w) const {
    std::string text;
    const Client* c = clientOf(w);
    if (c != nullptr) {
        for (const std::string& line : c->recent) {
            text += line + "\n";
        }
    }
    return text;
}

std::string ServerRecord::summary() const {
    std::string text;
    for (const auto& [base, c] : clients_) {
        long events = 0;
        for (const auto& [type, n] : c.deliveredByType) {
            events += n;
        }
        char line[128] = "";
        std::snprintf(line, sizeof line, "client 0x%lx: %ld events delivered, %ld frames\n", base,
                      events, c.frames);
        text += line;
    }
    return text.empty() ? "no client recorded\n" : text;
}

std::string ServerRecord::clientName(XID client) const {
    if (client != manager_ || manager_ == 0) {
        return "";
    }
    return managerName_.empty() ? " (the window manager)"
                                : " (the window manager, " + managerName_ + ")";
}

std::string ServerRecord::inputToOthers(Window w, size_t most) const {
    std::deque<std::string> lines;
    for (const Input& i : input_) {
        if (i.client == (w & ~mask_)) {
            continue;
        }
        char line[192] = "";
        std::snprintf(line, sizeof line, "#%ld client 0x%lx%s: %s\n", i.record, i.client,
                      clientName(i.client).c_str(), i.text.c_str());
        lines.emplace_back(line);
        if (lines.size() > most) {
            lines.pop_front();
        }
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

std::string ServerRecord::tookSince(Window w, long since, int eventType, unsigned detail) const {
    for (const Input& i : input_) {
        if (i.record > since && i.client != (w & ~mask_) && i.type == eventType &&
            i.detail == detail) {
            char line[192] = "";
            std::snprintf(line, sizeof line, "#%ld client 0x%lx%s: %s", i.record, i.client,
                          clientName(i.client).c_str(), i.text.c_str());
            return line;
        }
    }
    return "";
}

bool ServerRecord::createdSize(Window w, int& width, int& height) const {
    const auto c = created_.find(w);
    if (c == created_.end()) {
        return false;
    }
    width = c->second.first;
    height = c->second.second;
    return true;
}

ServerRecord::~ServerRecord() {
    if (context_ != 0) {
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
    }
    if (data_ != nullptr) {
        XCloseDisplay(data_);
    }
    if (markers_ != nullptr) {
        XCloseDisplay(markers_);
    }
}
