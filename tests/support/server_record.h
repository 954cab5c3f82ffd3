// The X server's record of the program (RECORD): what the server delivered to each client
// and what each drew, in the server's own order; the idle rule reads it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>

class ServerRecord {
  public:
    using Clock = std::chrono::steady_clock;

    ServerRecord() = default;
    ~ServerRecord();
    ServerRecord(const ServerRecord&) = delete;
    ServerRecord& operator=(const ServerRecord&) = delete;

    // Records the clients that connect from now on. False, with the reason in problem(), when
    // the server has no RECORD extension or it would not start.
    bool start(Display* dpy, Clock::time_point deadline);
    const std::string& problem() const { return problem_; }

    // Every record the server made before this call has arrived; false, with the reason in
    // problem(), if they had not by the deadline.
    bool catchUp(Clock::time_point deadline);

    // About the client that owns window w:
    // it has drawn into a window since the last event it was given;
    bool drewSinceLastEvent(Window w) const;
    // it has drawn at all;
    bool hasDrawn(Window w) const;
    // how many frames it has drawn;
    long frames(Window w) const;
    // how many events of this core type the server has delivered to it;
    long delivered(Window w, int eventType) const;
    // the last event delivered and the last frame, as log lines ("none" if there was none);
    std::string lastEvent(Window w) const;
    std::string lastFrame(Window w) const;
    // and its last records, one a line, oldest first.
    std::string log(Window w) const;
    // Every client recorded, with how many events it was given and frames it drew.
    std::string summary() const;
    // How many records have arrived: a mark for tookSince.
    long position() const { return seen_; }
    // The first event of this core type and detail (keycode or button) that the server gave a
    // client other than the one that owns window w after record number `since`, as
    // inputToOthers writes it; empty if none.
    std::string tookSince(Window w, long since, int eventType, unsigned detail) const;
    // The size the client that owns window w made it with (CreateWindow); false if unknown.
    bool createdSize(Window w, int& width, int& height) const;
    // The last key and button events (at most `most`) the server gave clients other than the
    // one that owns window w, those that were there before recording began included: one a
    // line, "#812 client 0x200000 (the window manager): ButtonPress (button 1)"; empty if none.
    std::string inputToOthers(Window w, size_t most) const;

  private:
    struct Client {
        long lastDelivery = -1;
        long lastFrame = -1;
        std::string lastDeliveryText = "none";
        std::string lastFrameText = "none";
        std::map<int, long> deliveredByType;
        long frames = 0;
        std::deque<std::string> recent;
    };
    static void onRecord(XPointer closure, XRecordInterceptData* d);
    void note(Client& c, const std::string& what);
    template <class Done> bool readUntil(Done done, Clock::time_point deadline);
    const Client* clientOf(Window w) const;

    Display* control_ = nullptr;
    Display* data_ = nullptr;    // the records arrive on a connection of their own
    Display* markers_ = nullptr; // and markers leave on another, recorded like the program
    XRecordContext context_ = 0;
    XID ownBase_ = 0;
    XID mask_ = 0;
    int shmMajor_ = -1;
    XID manager_ = 0; // the window manager's client, by its resource base (0: none named)
    std::string managerName_;
    int presentMajor_ = -1;
    bool started_ = false;
    long seen_ = 0;
    long markersSent_ = 0;
    long markersSeen_ = 0;
    Clock::time_point since_ = Clock::now();
    std::map<XID, Client> clients_;
    struct Input {
        long record;
        XID client;
        int type;
        unsigned detail;
        std::string text;
    };
    std::string clientName(XID client) const;
    // Windows made by recorded clients, with the last size their maker gave them before it
    // mapped them, and the windows mapped.
    std::map<Window, std::pair<int, int>> created_;
    std::set<Window> mapped_;
    // Clients that made a window inside another client's, by that other client: their frames
    // are its frames.
    std::map<XID, XID> drawsFor_;
    std::set<XID> drawnFor_;  // the clients they draw for
    std::deque<Input> input_; // the last key and button events delivered, to any client
    std::string problem_;
};
