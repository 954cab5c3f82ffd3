// Starting, driving and observing the real program.
#include "app.h"

#include <gtest/gtest.h>

#include "x_errors.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/extensions/shmproto.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <ftw.h>
#include <map>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the system time cannot cut a wait short or stretch it.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The callback of the nftw walk in ~TempDir. remove() unlinks a file and also takes an empty
// folder; its non-zero result on failure ends the walk there.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

struct ProcStat {
    // Stays -1 when the process's stat file cannot be read or is too short, which no real count
    // can be.
    long ticks = -1;
};

// Reads a process's CPU time from /proc. The program's name stands in parentheses there and may
// itself hold spaces and parentheses, so the fields are counted from the last ')' and not from the
// start of the line.
ProcStat readProcStat(pid_t pid) {
    ProcStat st;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return st;
    }
    // Skips the ')' and the space after it, so f[0] is the state, the third field of the whole
    // line; f[11] is then the fourteenth, utime.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (fields >> field && f.size() < 14) {
        f.push_back(field);
    }
    if (f.size() < 14) {
        return st;
    }
    // Fields after the name: utime and stime are the 12th and 13th.
    st.ticks = std::stol(f[11]) + std::stol(f[12]);
    return st;
}

// The process that a window says it belongs to, or -1 when the property is missing or has another
// form. A window destroyed in the meantime raises an X error, which the caller's error scope has
// to collect.
long windowPid(Display* dpy, Window w) {
    static const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands back 32-bit property items as an array of longs, also where a long has 64
        // bits, hence the cast to unsigned long.
        if (count == 1 && format == 32) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

// Fails the current test for each error, naming the request; true when there was none.
bool noXErrors(Display* dpy, XErrorScope& scope, const char* doing) {
    const std::vector<XErrorEvent> errors = scope.take();
    for (const XErrorEvent& e : errors) {
        ADD_FAILURE() << "X error while " << doing << ": " << describeXError(dpy, e);
    }
    return errors.empty();
}

// GLFW's event wait: poll() with no timeout over the X connection and GLFW's own pipe and
// inotify descriptors. Xlib's waits for a reply poll the connection alone, and rendering
// waits on futexes, so only the event wait looks like this. The kernel shows a syscall only
// while the thread is blocked in it ("running" otherwise).
bool inEventWait(pid_t pid) {
    // The file holds the syscall's number in decimal and then its arguments in hex. The word
    // "running" fails the first extraction and so counts as not waiting.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    unsigned long fds = 0, count = 0, timeout = 0;
    if (!(in >> number >> std::hex >> fds >> count >> timeout)) {
        return false;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        // The timeout is an int argument shown as a whole register: 0xffffffff must be narrowed to
        // int to compare equal to -1. Two descriptors or more rule out Xlib's wait on the
        // connection alone.
        return count >= 2 && static_cast<int>(timeout) == -1;
    }
#endif
    // ppoll: a null timeout pointer waits for ever.
    return number == SYS_ppoll && count >= 2 && timeout == 0;
}

// Indexed by X button number, which starts at 1; the empty first entry only fills place 0.
const char* const buttonNames[] = {"", "button 1", "button 2", "button 3", "button 4", "button 5"};

} // namespace

// What the X server did, in the order it did it, for the clients that connected after an
// App began to watch: the events it delivered to each, and each one's drawing into a window.
// A marker request of our own shows when every record up to a point has arrived.
struct App::Recorder {
    // Borrowed from App::display(), so the destructor leaves it open; the other two connections
    // are the recorder's own.
    Display* control = nullptr;
    Display* data = nullptr;    // the records arrive on a connection of their own
    Display* markers = nullptr; // and markers leave on another, recorded like the program
    XRecordContext context = 0;
    // The resource base of the markers connection, by which onRecord tells our own records from a
    // program's.
    XID ownBase = 0;
    // The bits of a resource id that a client chooses for itself; the bits outside it name the
    // client.
    XID mask = 0;
    // The major opcode that the server gave MIT-SHM, or -1 without the extension, a value no
    // request byte can equal.
    int shmMajor = -1;
    bool started = false;
    // Counts the records as they come in and so serves as the clock: lastDelivery and lastFrame
    // are values of it, comparable because the records arrive in the server's order.
    long seen = 0;
    long markersSent = 0;
    long markersSeen = 0;
    // Both start at -1, so a client that has not drawn yet never passes for one that drew after
    // its last event.
    struct Client {
        long lastDelivery = -1;
        long lastFrame = -1;
    };
    std::map<XID, Client> clients;

    Recorder() = default;
    // Not copyable: the server's records are delivered through a pointer to this very object, and
    // the destructor closes its connections.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Called by XRecordProcessReplies for each piece of recorded data. It sorts the pieces into
    // three: our own markers, which are only counted, events delivered to a client, and requests
    // by which a client draws. Anything else of our own is dropped, so that it never looks like
    // the program's activity.
    static void onRecord(XPointer closure, XRecordInterceptData* d) {
        auto* r = reinterpret_cast<Recorder*>(closure);
        const bool fromClient = d->category == XRecordFromClient;
        if (d->category == XRecordStartOfData) {
            r->started = true;
        } else if ((fromClient || d->category == XRecordFromServer) && d->data_len > 0) {
            // In a request the first byte is the major opcode; for an extension's request the
            // second one is the minor opcode.
            const unsigned char* bytes = d->data;
            ++r->seen;
            if (d->id_base == r->ownBase) {
                r->markersSeen += fromClient && bytes[0] == X_NoOperation ? 1 : 0;
            } else if (!fromClient) {
                r->clients[d->id_base].lastDelivery = r->seen;
            } else if (bytes[0] == X_PutImage ||
                       (static_cast<int>(bytes[0]) == r->shmMajor && bytes[1] == X_ShmPutImage)) {
                r->clients[d->id_base].lastFrame = r->seen;
            }
        }
        // The callback owns the data in every category, so this stands outside the branches.
        XRecordFreeData(d);
    }

    // Takes in the records that have arrived, waiting for more until done() or the deadline.
    template <class Done> bool readUntil(Done done, Clock::time_point deadline) {
        for (;;) {
            // Processing comes before the poll because records may already lie in Xlib's buffer,
            // where poll() on the socket would not show them. It does not block. done() is also
            // asked before the deadline is looked at, so a condition already met succeeds even
            // when time has run out.
            XRecordProcessReplies(data);
            if (done()) {
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{ConnectionNumber(data), POLLIN, 0};
            // Sleeps for a second at most per round, then processes and looks at the deadline
            // again; the cap also keeps the count within an int.
            poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        }
    }

    // Sets up the recording in a fixed order: the context, then the two connections, then enabling
    // it, then waiting for the server's word that it has begun. Returns false on any failure,
    // which the App's constructor answers by dropping the recorder.
    bool start(Display* dpy, Clock::time_point deadline) {
        control = dpy;
        int major = 0, minor = 0;
        if (XRecordQueryVersion(control, &major, &minor) == 0) {
            ADD_FAILURE() << "the X server has no RECORD extension, which the harness needs";
            return false;
        }
        int event = 0, error = 0;
        if (XQueryExtension(control, "MIT-SHM", &shmMajor, &event, &error) == 0) {
            shmMajor = -1;
        }
        // Xlib's resource_base and resource_mask, under their public names.
        // The server records no request of the client that made the context, so the markers
        // go out on a connection of their own, made after it. Xlib's resource_base and
        // resource_mask, under their public names, tell its records from the program's.
        mask = reinterpret_cast<_XPrivDisplay>(control)->private4;
        XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
        if (ranges[0] == nullptr || ranges[1] == nullptr) {
            XFree(ranges[0]);
            XFree(ranges[1]);
            return false;
        }
        // Event codes run from KeyPress, which is 2, to 127. The codes below, 0 for errors and 1
        // for replies, are not events and stay out.
        ranges[0]->delivered_events.first = KeyPress;
        ranges[0]->delivered_events.last = 127;
        ranges[0]->core_requests.first = X_PutImage;
        ranges[0]->core_requests.last = X_PutImage;
        if (shmMajor > 0) {
            ranges[0]->ext_requests.ext_major.first = static_cast<unsigned char>(shmMajor);
            ranges[0]->ext_requests.ext_major.last = static_cast<unsigned char>(shmMajor);
            ranges[0]->ext_requests.ext_minor.first = X_ShmPutImage;
            ranges[0]->ext_requests.ext_minor.last = X_ShmPutImage;
        }
        // A second range, because one range holds a single run of core opcodes: stretching the
        // first from PutImage, 72, to NoOperation, 127, would record all the requests between them
        // too.
        ranges[1]->core_requests.first = X_NoOperation;
        ranges[1]->core_requests.last = X_NoOperation;
        XRecordClientSpec clients[1] = {XRecordFutureClients};
        context = XRecordCreateContext(control, 0, clients, 1, ranges, 2);
        XFree(ranges[0]);
        XFree(ranges[1]);
        // The server must have made the context before the next connections open. Requests on
        // different connections have no order among themselves, and only clients that come after
        // the context are recorded.
        XSync(control, False);
        markers = XOpenDisplay(nullptr);
        data = XOpenDisplay(nullptr);
        if (markers != nullptr) {
            ownBase = reinterpret_cast<_XPrivDisplay>(markers)->private3;
        }
        if (context == 0 || data == nullptr || markers == nullptr ||
            XRecordEnableContextAsync(data, context, onRecord, reinterpret_cast<XPointer>(this)) ==
                0) {
            ADD_FAILURE() << "the X server's RECORD extension could not be started";
            return false;
        }
        // Returns only once onRecord has seen the start of the data. The App's constructor forks
        // after this, so the program connects to a server that is already recording.
        return readUntil([this] { return started; }, deadline);
    }

    // Every record the server made before this call has arrived. The server hands on what
    // it recorded only when it next writes output to some client; the reply to the sync is
    // that output.
    bool catchUp(Clock::time_point deadline) {
        // Counted before it is sent, and compared as a running total: the third call waits until
        // three markers have come back. A marker left over from a call that timed out therefore
        // cannot satisfy a later one.
        ++markersSent;
        XNoOp(markers);
        XSync(markers, False);
        return readUntil([this] { return markersSeen >= markersSent; }, deadline);
    }

    // The owner of the window has drawn into a window since the last event it was given.
    bool drewSinceLastEvent(Window w) const {
        // Clearing the client's own bits leaves its resource base, the key of the map. With a mask
        // of 0x1fffff, window 0x600007 belongs to client 0x600000.
        const auto c = clients.find(w & ~mask);
        // An event at record 7 and a frame at record 8 give true; another event at record 9 makes
        // it false until the client draws again.
        return c != clients.end() && c->second.lastFrame > c->second.lastDelivery;
    }

    // Also run after a start() that failed halfway, hence the test of each member.
    ~Recorder() {
        if (context != 0) {
            // Disabling goes over the control connection, since the data connection is taken up by
            // the recording. The sync lets the server finish with the context before the data
            // connection closes.
            XRecordDisableContext(control, context);
            XRecordFreeContext(control, context);
            XSync(control, False);
        }
        if (data != nullptr) {
            XCloseDisplay(data);
        }
        if (markers != nullptr) {
            XCloseDisplay(markers);
        }
    }
};

// mkdtemp replaces the X's in the array and makes the folder. If it fails the path stays empty,
// and the destructor then removes nothing.
TempDir::TempDir() {
    char templ[] = "/tmp/stitchline-test-XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // FTW_DEPTH visits a folder after its contents, so it is empty when removeEntry reaches
        // it. FTW_PHYS does not follow symbolic links: the link goes and its target stays.
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// Replaces a file of that name. Folders in the name must exist already, for an ofstream makes
// none.
void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

// A file that cannot be opened reads as an empty string, so the result alone does not tell a
// missing file from an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string programPath() { return STITCHLINE_EXE; }
std::string shippedShaderFile() { return readFile(STITCHLINE_SHIPPED_GLSL); }

// Opened once, at the first call, and shared by every App in the process. DISPLAY must be set
// before that call, because a null from a failed opening is kept as well.
Display* App::display() {
    static Display* dpy = XOpenDisplay(nullptr);
    return dpy;
}

// Starts the recorder and then the command in a child process, whose output goes to files that
// waitExit reads back. Failures in the child show only as exit codes: 126 when its surroundings
// could not be prepared, 127 when the command could not be started. The constructor does not wait
// for a window; waitForWindow does.
App::App(const std::string& workDir, const std::vector<EnvChange>& env,
         const std::vector<std::string>& command, uid_t user) {
    const std::string outPath = logs_.file("stdout");
    const std::string errPath = logs_.file("stderr");
    std::vector<std::string> argv = command;
    if (argv.empty()) {
        argv.push_back(programPath());
    }
    // Watching begins before the program connects, so that nothing it is given goes unseen.
    if (display() != nullptr) {
        recorder_ = std::make_unique<Recorder>();
        if (!recorder_->start(display(), Clock::now() + std::chrono::seconds(10))) {
            // The program is started all the same, but without a recorder waitIdle always returns
            // false.
            recorder_.reset();
        }
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Done before the exec, so a command given as a relative path with a slash is looked up
        // from workDir.
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        for (const EnvChange& change : env) {
            if (change.second) {
                setenv(change.first.c_str(), change.second->c_str(), 1);
            } else {
                unsetenv(change.first.c_str());
            }
        }
        const int in = open("/dev/null", O_RDONLY);
        // Opened before any change of user: the new user needs no rights in the log folder, since
        // the open descriptors carry over.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The order matters: after setuid the process no longer has the privilege to change its
        // groups. The user's number serves as the group's too, and 0 means that no change is made.
        if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
            _exit(126);
        }
        // Set after any change of user, which clears it: a test killed on a timeout takes the
        // program it started with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        // execvp searches the PATH of the environment as changed above, and needs the null pointer
        // at the end of the list.
        execvp(args[0], args.data());
        // _exit and not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its buffered output a second time.
        _exit(127);
    }
}

App::~App() {
    // Keys and buttons are held down in the server, not in the program, and would stay down for
    // whatever runs next on the display.
    releaseInput();
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        // Reaps the killed child so that no zombie is left; a signal arriving during the wait only
        // makes it start over.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
}

// Not a mere question: when the program has ended, this call reaps it and keeps its status for
// waitExit. After that the pid is not waited on again, since the system may give it to another
// process. The test for a positive pid keeps the -1 of a failed fork away from waitpid, where it
// means any child.
bool App::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

// Looks through the root window's direct children until a viewable one names pid_ as its process,
// then waits for the program to come to rest. A command that wraps the program must therefore exec
// it: a program forked from it would have another pid. The callback runs between listing the
// windows and asking about them, so a caller can change the windows at just that point.
bool App::waitForWindow(double timeoutSeconds,
                        const std::function<void()>& betweenListingAndAsking) {
    Display* dpy = display();
    if (dpy == nullptr) {
        ADD_FAILURE() << "the test display cannot be opened";
        return false;
    }
    const auto start = Clock::now();
    while (secondsSince(start) < timeoutSeconds && running()) {
        XErrorScope scope(dpy);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) == 0) {
            children = nullptr;
            count = 0;
        }
        if (betweenListingAndAsking) {
            betweenListingAndAsking();
        }
        std::vector<Window> vanished;
        for (unsigned int i = 0; i < count && window_ == 0; ++i) {
            XWindowAttributes attrs;
            // The tests run from left to right: attrs is read only when the server has filled it
            // in. A window exists before it is shown, so one not yet viewable is left for a later
            // round.
            const bool ours = windowPid(dpy, children[i]) == pid_ &&
                              XGetWindowAttributes(dpy, children[i], &attrs) != 0 &&
                              attrs.map_state == IsViewable;
            // Asking about a window that another client has just destroyed draws an error:
            // the window is gone, and was not the program's.
            for (const XErrorEvent& e : scope.take()) {
                if (e.error_code == BadWindow && e.resourceid == children[i]) {
                    vanished.push_back(children[i]);
                } else {
                    ADD_FAILURE() << "X error while looking for the program's window: "
                                  << describeXError(dpy, e);
                }
            }
            if (ours) {
                window_ = children[i];
            }
        }
        passedOver_ += static_cast<int>(vanished.size());
        if (children != nullptr) {
            XFree(children);
        }
        if (window_ != 0) {
            // Only what is left of the time goes to waitIdle: with a limit of 10 seconds, a window
            // found after 4 leaves it 6.
            return waitIdle(timeoutSeconds - secondsSince(start));
        }
        sleepMs(20);
    }
    return false;
}

// A round trip: when it returns, the server has processed every request sent before it. It says
// nothing about the program having handled the events; that is for waitIdle.
void App::sync() {
    if (display() != nullptr) {
        XSync(display(), False);
    }
}

bool App::waitIdle(double timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    // The program has handled all it was given once it has drawn a frame after the last
    // event the server gave it (it draws one after every batch of events it handles) and
    // waits for events again. The server's own records say what it gave and when the program
    // drew, in the order the server did it; output it still holds back for the program
    // shows as given and not yet handled.
    while (Clock::now() < deadline && running() && recorder_ != nullptr && window_ != 0) {
        // Brings the records up to date first; drewSinceLastEvent would otherwise judge by an old
        // state and might miss an event just given.
        if (!recorder_->catchUp(deadline)) {
            return false;
        }
        if (recorder_->drewSinceLastEvent(window_) && inEventWait(pid_)) {
            return true;
        }
        sleepMs(1);
    }
    return false;
}

// Waits for the program to end by itself and kills it when the time is up. After a kill
// result.signal is SIGKILL and result.exited is left as it was; a caller can tell a timeout by
// that.
RunResult App::waitExit(double timeoutSeconds) {
    RunResult result;
    const auto start = Clock::now();
    while (running() && secondsSince(start) < timeoutSeconds) {
        sleepMs(10);
    }
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    } else {
        // Reached when running() has already reaped the program; true for a normal exit and false
        // for death by a signal.
        result.exited = WIFEXITED(status_);
    }
    if (WIFEXITED(status_)) {
        result.exitCode = WEXITSTATUS(status_);
    }
    if (WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
    }
    // Read only now that the program is gone, so everything it wrote is there.
    result.out = readFile(logs_.file("stdout"));
    result.err = readFile(logs_.file("stderr"));
    return result;
}

// Takes coordinates within the program's window and turns them into the root window's, which XTest
// expects. When the translation draws an error the pointer is not moved.
void App::moveTo(int x, int y) {
    Display* dpy = display();
    XErrorScope scope(dpy);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    if (noXErrors(dpy, scope, "placing the pointer over the program's window")) {
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
        XSync(dpy, False);
    }
}

void App::buttonDown(int button) {
    // Noted before the event is sent, so releaseInput can let the button go even if the test ends
    // before buttonUp.
    buttonsDown_.insert(static_cast<unsigned>(button));
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), True, CurrentTime);
    sync();
}

void App::buttonUp(int button) {
    buttonsDown_.erase(static_cast<unsigned>(button));
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), False, CurrentTime);
    sync();
}

// Returns waitIdle's answer: true once the program has handled the click and drawn a frame after
// it.
bool App::click(int x, int y, int button) {
    moveTo(x, y);
    buttonDown(button);
    buttonUp(button);
    return waitIdle();
}

// GLFW drops a key press stamped with the same server millisecond as the key press before
// it (its guard against duplicates from input methods), modifiers included. Each event is
// synced, so it has been stamped before the pause, and the next one is stamped after it.
void App::keyDown(unsigned long keysym) {
    sleepMs(3);
    Display* dpy = display();
    // The keysym is mapped to its key only, without the modifiers that it may need; a caller
    // passes those to key().
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    keysDown_.insert(code);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    sync();
}

void App::keyUp(unsigned long keysym) {
    sleepMs(3);
    Display* dpy = display();
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    keysDown_.erase(code);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    sync();
}

// Presses the modifiers in the order given and releases them in reverse, as a hand would. It does
// not wait for the program: follow it with waitIdle or waitExit.
void App::key(unsigned long keysym, const std::vector<unsigned long>& modifiers) {
    for (unsigned long m : modifiers) {
        keyDown(m);
    }
    keyDown(keysym);
    keyUp(keysym);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
        keyUp(*m);
    }
}

// Releases what this App pressed and has not released. The sets are emptied, so a second call,
// such as the destructor's, sends nothing.
void App::releaseInput() {
    Display* dpy = display();
    if (dpy == nullptr || (keysDown_.empty() && buttonsDown_.empty())) {
        return;
    }
    for (unsigned code : keysDown_) {
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }
    for (unsigned button : buttonsDown_) {
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
    keysDown_.clear();
    buttonsDown_.clear();
    sync();
}

// Asks the server what is down, whoever pressed it, where App::releaseInput knows only its own
// presses. Returns a name for each thing released, so an empty list means that nothing was found,
// or that there is no display.
std::vector<std::string> releaseInputLeftDown() {
    std::vector<std::string> released;
    Display* dpy = App::display();
    if (dpy == nullptr) {
        return released;
    }
    XErrorScope scope(dpy);
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    // The 32 bytes hold one bit for each of 256 keycodes, and X keycodes start at 8. Code 38 is
    // bit 6 of byte 4.
    for (unsigned code = 8; code < 256; ++code) {
        if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8) & 1U) != 0) {
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            const char* name = XKeysymToString(XkbKeycodeToKeysym(dpy, code, 0, 0));
            released.push_back(std::string("key ") +
                               (name != nullptr ? name : std::to_string(code).c_str()));
        }
    }
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &x, &y, &mask);
    for (unsigned button = 1; button <= 5; ++button) {
        // The button masks are neighbouring bits from Button1Mask, 1 << 8, so button 3 is 1 << 10.
        if ((mask & (Button1Mask << (button - 1))) != 0) {
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
            released.push_back(buttonNames[button]);
        }
    }
    XkbStateRec state{};
    // A locked modifier such as Caps Lock outlasts the release of its key, so it is asked for
    // separately.
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success && state.locked_mods != 0) {
        // The third argument picks the modifiers to change and the fourth gives their new state:
        // exactly those found locked are unlocked.
        XkbLockModifiers(dpy, XkbUseCoreKbd, state.locked_mods, 0);
        char text[48] = "";
        std::snprintf(text, sizeof text, "locked modifiers 0x%x", state.locked_mods);
        released.emplace_back(text);
    }
    noXErrors(dpy, scope, "releasing input left down");
    return released;
}

// Sends the message a window manager sends when its close button is used. It only asks: the
// program decides what to do, and waitExit shows whether it ended.
void App::requestClose() {
    Display* dpy = display();
    XErrorScope scope(dpy);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(dpy, window_, False, NoEventMask, &ev);
    noXErrors(dpy, scope, "asking the program's window to close");
}

// Does not wait for the program to redraw at the new size; waitIdle does that.
void App::resize(int width, int height) {
    Display* dpy = display();
    XErrorScope scope(dpy);
    XResizeWindow(dpy, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    noXErrors(dpy, scope, "resizing the program's window");
}

// Sends the program a press event alone, without a release. The server's own button state does not
// change, so nothing is added to buttonsDown_ and there is nothing to release later.
void App::sendButtonPress(int button) {
    Display* dpy = display();
    XErrorScope scope(dpy);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The event carries the pointer's real position and modifier state, so moveTo beforehand
    // decides where the press lands.
    XQueryPointer(dpy, window_, &root, &child, &rootX, &rootY, &x, &y, &mask);
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.window = window_;
    ev.xbutton.root = root;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.x_root = rootX;
    ev.xbutton.y_root = rootY;
    ev.xbutton.state = mask;
    ev.xbutton.button = static_cast<unsigned>(button);
    ev.xbutton.same_screen = True;
    ev.xbutton.time = CurrentTime;
    XSendEvent(dpy, window_, False, ButtonPressMask, &ev);
    noXErrors(dpy, scope, "sending a button press to the program's window");
}

namespace {
// The delay before a held key starts to repeat and the interval between repeats, both in
// milliseconds.
std::pair<unsigned, unsigned> autoRepeatRate() {
    unsigned delay = 0;
    unsigned interval = 0;
    if (XkbGetAutoRepeatRate(App::display(), XkbUseCoreKbd, &delay, &interval) == False) {
        return {660, 40}; // the X server's defaults
    }
    return {delay, interval};
}
} // namespace

std::chrono::milliseconds App::keyRepeatInterval() {
    return std::chrono::milliseconds(autoRepeatRate().second);
}

Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the " << width << " by "
                      << height << " image";
        // The failure is already noted; white lets the test run on without reading outside the
        // pixels.
        return Rgb{255, 255, 255};
    }
    // Rows lie one after another: in an image 800 wide, pixel (200, 3) is at 3 * 800 + 200 = 2600.
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

// Reads the window's pixels back from the server. Any failure is noted against the test and gives
// the image as first constructed, with no pixels filled in.
Image App::capture() {
    Image img;
    Display* dpy = display();
    if (dpy == nullptr || window_ == 0) {
        ADD_FAILURE() << "capture without the program's window";
        return img;
    }
    XErrorScope scope(dpy);
    XWindowAttributes attrs;
    XImage* x = nullptr;
    // The window's present size is asked for first, because XGetImage raises an error for a
    // rectangle that reaches beyond the window.
    if (XGetWindowAttributes(dpy, window_, &attrs) != 0) {
        x = XGetImage(dpy, window_, 0, 0, static_cast<unsigned>(attrs.width),
                      static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    }
    if (!noXErrors(dpy, scope, "capturing the program's window") || x == nullptr) {
        if (x != nullptr) {
            XDestroyImage(x);
        }
        return img;
    }
    img.width = attrs.width;
    img.height = attrs.height;
    img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        for (int xx = 0; xx < img.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: the
            // value 0x123456 becomes red 0x12, green 0x34 and blue 0x56.
            img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                       static_cast<size_t>(xx)] =
                Rgb{static_cast<int>((p & x->red_mask) >> 16),
                    static_cast<int>((p & x->green_mask) >> 8), static_cast<int>(p & x->blue_mask)};
        }
    }
    XDestroyImage(x);
    return img;
}

// User and system time together, in the kernel's clock ticks. It is -1 once the program has been
// reaped, so take both readings of a comparison while it runs.
long App::cpuTicks() const { return readProcStat(pid_).ticks; }

// Changes for App's env argument: the preloaded wrapper records the program's OpenGL calls into
// tracePath, from which tracedCalls reads them.
std::vector<EnvChange> traceEnvironment(const std::string& tracePath) {
    return {{"LD_PRELOAD", std::string(APITRACE_GLXTRACE)}, {"TRACE_FILE", tracePath}};
}

std::vector<std::string> tracedCalls(const std::string& tracePath,
                                     const std::vector<std::string>& names) {
    std::vector<std::string> calls;
    // The single quotes let the path hold spaces; it must not hold a single quote itself.
    const std::string command = "apitrace dump --color=never '" + tracePath + "' 2>/dev/null";
    FILE* dump = popen(command.c_str(), "r");
    if (dump == nullptr) {
        return calls;
    }
    std::string line;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, dump) != nullptr) {
        // fgets returns a line longer than the buffer in pieces, which are joined here until the
        // newline arrives.
        line += buffer;
        if (line.empty() || line.back() != '\n') {
            continue; // a long line, read on
        }
        line.pop_back();
        for (const std::string& name : names) {
            const size_t space = line.find(' ');
            // A dumped call starts with its number and a space, which are left out of the result.
            // The name is compared as a prefix, so glDraw would also match glDrawArrays.
            if (space != std::string::npos && line.compare(space + 1, name.size(), name) == 0) {
                calls.push_back(line.substr(space + 1));
                // A call is listed once, even when several of the names fit it.
                break;
            }
        }
        line.clear();
    }
    pclose(dump);
    return calls;
}

// Expects a blank white first frame of 800 by 600 and a normal exit on Escape. The checks are
// EXPECTs, so after a failed one the run goes on to waitExit and the caller still gets the
// program's output.
RunResult runToFirstFrameAndEscape(const std::string& workDir, const std::vector<EnvChange>& env,
                                   uid_t user, const std::vector<std::string>& command) {
    App app(workDir, env, command, user);
    EXPECT_TRUE(app.waitForWindow(60.0));
    const Image frame = app.capture();
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    EXPECT_EQ(nonWhitePixels(frame), 0);
    EXPECT_TRUE(app.running());
    app.key(XK_Escape);
    RunResult r = app.waitExit(60.0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("OpenGL ERROR"), std::string::npos) << r.out;
    return r;
}

// Two clicks must leave two dark dots and a line between them. The ASSERTs end this function only;
// a caller that must stop as well has to check for the failure itself.
void expectTwoClicksDrawAndACleanExit(const std::string& workDir,
                                      const std::vector<std::string>& command) {
    App app(workDir, {}, command);
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(app.click(200, 200));
    ASSERT_TRUE(app.click(600, 400));
    const Image img = app.capture();
    // A box of 10 pixels to each side of the first click, where a dot must have been drawn.
    EXPECT_GT(findPixels(img, 190, 190, 210, 210, isDark).count, 20);
    EXPECT_GT(findPixels(img, 590, 390, 610, 410, isDark).count, 20);
    // Halfway between the clicks: (200 + 600) / 2 = 400 and (200 + 400) / 2 = 300, well away from
    // both dots, so only the line can colour it.
    EXPECT_GT(findPixels(img, 390, 290, 410, 310, isLineColour).count, 5);
    app.key(XK_Escape);
    const RunResult r = app.waitExit();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "") << "the shader file was not found or did not build";
}
