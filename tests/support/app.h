// The real program under test: started in a temporary working directory on the test
// display, driven by real X input (XTest), observed through its window's pixels, its
// output streams, its CPU time and its exit code. Every wait is bounded, and one that fails
// says why; a failed test keeps its evidence (see README.md beside this file).
#pragma once

#include "command.h"
#include "image.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A fresh directory under the build tree's test-tmp/, removed with everything in it at the
// end of its scope. One that a killed test process left behind is removed by the next test
// process that makes one.
class TempDir {
  public:
    // In the build tree, or in /tmp for a folder that another user must be able to enter.
    enum class Where { BuildTree, ForEveryUser };
    explicit TempDir(Where where = Where::BuildTree);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
// A file's first line, without its line end; empty if it cannot be read.
std::string firstLine(const std::string& path);
// The text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
// Its first bytes, about limit of them.
std::string readFileStart(const std::string& path, size_t limit);
// How much of a file the evidence of a failure keeps.
constexpr size_t evidenceLimit = 1 << 20;
// The shader file that ships beside the program in the build.
std::string shippedShaderFile();
std::string programPath();
// This tree's own program, whatever programPath() names: the Linux build.
std::string thisTreesProgram();
// What starts the program, with its path as its argument: empty for none (it is started
// itself), or Wine's loader when the Wine tier runs the Windows build (tests/wine/).
std::string programLauncher();
// Whether that is Wine: the program is the Windows build, whose console output ends its lines
// with CR LF (the harness compares lines: it gives the test LF alone) and whose event wait is
// a wait on the Wine server.
bool programUnderWine();
// Under Wine, the text with each CR LF made LF and without Wine's own messages (the program
// runs with Wine's errors on: README.md, "Under Wine"); as it is otherwise.
std::string programLines(std::string text);
// For a test that starts the program as a user whom a file's mode keeps out: that user's id
// ("nobody"), or -1 after a failure of the test where there is none.
uid_t nobodyUid();
// A copy of the program in dir, of mode 0755, that such a user may start: the build's own may
// lie where another user cannot go (under a home of mode 700, say). Its path, or empty after
// a failure of the test.
std::string startableCopyIn(const TempDir& dir);

// One thread of the program, as the kernel counts it.
struct ThreadState {
    std::string name;             // its comm
    char state = '?';             // as in /proc: R running, S asleep, D in uninterruptible wait
    long ticks = 0;               // utime + stime, in clock ticks
    long voluntarySwitches = 0;   // times it blocked
    long involuntarySwitches = 0; // times it was preempted
    std::string syscall;          // its /proc syscall line: a number while blocked, or "running"
};

struct RunResult {
    bool exited = false; // false: it had to be killed after the timeout
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
    // When it had to be killed: each of its threads then, with its state and system call.
    std::string threadsAtKill;
};

// What a test says of the output of a program that exits cleanly. By default: nothing on
// standard error, and standard output holds no OpenGL error.
class Streams {
  public:
    // All of standard output is text.
    Streams& out(std::string text);
    // What standard output holds after the banner's last line is text.
    Streams& afterBanner(std::string text);
    // All of standard error is text.
    Streams& err(std::string text);
    // Standard error is the test's own business (it checks the RunResult returned).
    Streams& anyErr();
    // Checks what the program printed as said, with a failure for each difference.
    void check(const RunResult& r) const;

  private:
    std::optional<std::string> out_;
    std::optional<std::string> afterBanner_;
    std::optional<std::string> err_ = std::string();
};

// What the program wrote to standard output after its banner; a failure if there is none.
std::string outputAfterBanner(const RunResult& r);

class App;
// Closes the program with Escape (unless it has ended already), waits for it to end, and
// expects it to have exited by itself with exit code 0 and printed what streams says; returns
// what it printed.
RunResult expectCleanExit(App& app, const Streams& streams = Streams(),
                          double timeoutSeconds = 15.0);
// The same for a program the test has already told to close (a key, a close request).
RunResult expectCleanExitOnceClosed(App& app, const Streams& streams = Streams(),
                                    double timeoutSeconds = 15.0);

class ServerRecord;

class App {
  public:
    // Starts the program with workDir as its working directory; command, when given, is the
    // program to start instead of the built one (an installed copy, say). A user id other
    // than 0 runs it as that user (and the same group id), which needs a root test process.
    explicit App(const std::string& workDir, const std::vector<EnvChange>& env = {},
                 const std::vector<std::string>& command = {}, uid_t user = 0);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    pid_t pid() const { return pid_; }
    bool running();

    // Finds the program's mapped window (by _NET_WM_PID, anywhere in the window tree, so
    // inside a window manager's frame too), waits for it to have the input focus and for its
    // first frame to be settled. False, with a failure that says why, on timeout or if the
    // program ended. Other clients' windows that vanish while it asks about them are passed
    // over; betweenListingAndAsking, when given, runs after each listing of the top-level
    // windows, before any is asked.
    bool waitForWindow(double timeoutSeconds = 15.0,
                       const std::function<void()>& betweenListingAndAsking = {});
    // Other clients' windows that vanished between being listed and being asked about, by the
    // search for the program's window or by a capture (which asks about each window above
    // the program's): gone, they were not the program's, and cover nothing.
    int windowsPassedOver() const { return passedOver_; }
    // Waits until the program has handled what it was sent: the X server has delivered the
    // key and button events sent to it and shows a frame drawn since the last event it gave
    // the program, which waits for events again. A failure says why.
    bool waitIdle(double timeoutSeconds = 10.0);
    // How many frames the server has recorded from the program, every record made before the
    // call counted; -1 when that cannot be told. Unchanged across input sent: the program
    // was still drawing the frame before it, and the input queued up behind.
    long framesDrawn();
    // Waits until the program's window has the input focus, so that keys reach it.
    bool waitFocus(double timeoutSeconds = 10.0);
    RunResult waitExit(double timeoutSeconds = 15.0);

    // Input, in window pixel coordinates. Each button event returns once the server has
    // delivered it to the program (a window manager may hold it up first).
    void moveTo(int x, int y);
    void moveTo(Point p) { moveTo(p.x, p.y); }
    void buttonDown(int button);
    void buttonUp(int button);
    // Press and release at (x, y), then wait until the program has handled them and drawn.
    bool click(int x, int y, int button = 1, double timeoutSeconds = 10.0);
    bool click(Point p, int button = 1, double timeoutSeconds = 10.0) {
        return click(p.x, p.y, button, timeoutSeconds);
    }
    // Press and release one key, with modifier keys (keysyms) held around it. Keys go to the
    // focused window: each press first waits for the program's window to have the focus.
    void key(unsigned long keysym, const std::vector<unsigned long>& modifiers = {});
    void keyDown(unsigned long keysym);
    void keyUp(unsigned long keysym);
    // What a window manager sends when the user closes the window.
    void requestClose();
    // Asks for a new size; a window manager may carry it out later, so waitIdle first waits
    // for the window to have the size last asked for.
    void resize(int width, int height);
    // A button press delivered to the window with no physical press behind it, so no
    // release follows: what the program sees when the window system loses a release.
    void sendButtonPress(int button);

    // The X server's keyboard auto-repeat: the time between repeats.
    static std::chrono::milliseconds keyRepeatInterval();

    // The window's pixels. A window of another client over the program's window fails the
    // test, saying whose, and gives an empty image: its pixels are not the program's.
    Image capture();
    // The program's threads by thread id. In a ThreadSanitizer build the runtime's own
    // thread is left out: it is not the program's, and it wakes ten times a second.
    std::map<pid_t, ThreadState> threads() const;
    // Waits for the threads to be quiet (every one asleep), then watches them for a span of
    // seconds and names each one that ran in it (gained CPU time or a context switch),
    // started or ended; empty if every one stayed asleep.
    std::vector<std::string> threadsAwakeDuring(double seconds);
    // Waits until the thread of that name has blocked again since it had voluntarySwitches,
    // and is now blocked in the system call of that number: it has handled what woke it.
    // Under Wine, blocked in a wait on the Wine server, whatever the number.
    bool waitThreadSleepsAgain(const std::string& name, long voluntarySwitches, long syscallNumber,
                               double timeoutSeconds = 10.0);
    // Waits until the thread of that name is blocked in poll or ppoll with no timeout: it has
    // nothing under way that would wake it. Under Wine, in a wait on the Wine server, whose
    // timeout does not show.
    bool waitThreadWaitsWithoutTimeout(const std::string& name, double timeoutSeconds = 10.0);

    unsigned long window() const { return window_; }
    // The test process's own connection to the display (Xlib's Display).
    static struct _XDisplay* display(); // NOLINT(bugprone-reserved-identifier): Xlib's name

    // What a failed wait reports: what it waited for and how long, the program's state, the
    // X server's last records of it, and where the evidence of the test is kept. A wait for
    // input to arrive also says whether another client holds pointer or keyboard.
    std::string report(const std::string& waitedFor, double seconds, bool aboutInput = false);

    // Under Wine, moves the pointer off the window and waits until Wine has stopped tracking
    // it: while the pointer is over the window Wine wakes the program every 400 ms to look
    // where it is (idle_rule.cpp), which Windows does not do. An idle span measured after
    // it shows the program's own wakes; threadsAwakeDuring calls it itself, and a test that
    // counts a thread's switches over a longer stretch calls it first. Elsewhere it does
    // nothing: X tells the program nothing while the pointer rests. False, with a failure
    // that says why, if the program did not handle the pointer's leaving.
    bool stopWineTrackingThePointer(double timeoutSeconds = 10.0);
    // Under Wine, whether a thread's /proc syscall line is a wait on the Wine server (every
    // blocking wait of a Windows thread: WaitForMultipleObjects, WaitMessage, Sleep).
    static bool inWineWait(const std::string& syscallLine);

  private:
    void sync();
    // Under Wine, the Wine server has relayed to the program every event it was given: see
    // idle_rule.cpp.
    bool wineRelayedAll();
    void releaseInput();
    void sent(int eventType);
    bool sentInputDelivered() const;
    // Sends one key or button event through XTest (a keycode or a button number), then waits
    // until the server has delivered it to the program. It fails at once, naming the client,
    // when another client took it for good; the App then sends no more input.
    bool sendAndWait(int eventType, unsigned detail, const char* what);
    bool waitDelivered(int eventType, unsigned detail, long mark, const char* what);
    std::string takenForGood(int eventType, unsigned detail, long mark);
    std::string movedSincePlaced();
    bool windowViewable();
    bool hasRequestedSize();
    // Why the window's size is not the one asked for: the window manager's doing, by name.
    std::string sizeRefused();
    bool findWindow(const std::function<void()>& betweenListingAndAsking);
    bool focused();
    std::string processState();
    void leaveEvidence();
    // The window's pixels; an empty image, and the reason in problem, if they cannot be had.
    Image grab(std::string& problem);
    std::unique_ptr<ServerRecord> record_;
    std::string recordProblem_;
    std::string workDir_;
    std::string shaderAtStart_;
    Image lastCapture_;
    std::map<int, long> sent_; // key and button events sent to the window, by type
    int requestedWidth_ = 0;   // 0: no resize asked for
    int requestedHeight_ = 0;
    bool sizeFromCreation_ = false; // the size asked for is the one the program made it with
    pid_t pid_ = -1;
    bool wine_ = false;     // started through Wine's loader (programLauncher())
    pid_t wineServer_ = -1; // under Wine, the prefix's server, once found
    bool reaped_ = false;
    int status_ = 0;
    unsigned long window_ = 0; // an X Window id; Xlib stays out of this header, its macros clash
    int passedOver_ = 0;
    // An event sent never reached the program: what was sent after it went to whoever took
    // it (a window manager's menu, which a Return would have answered), so no more is sent.
    std::string inputLost_;
    bool pointerOff_ = false; // under Wine: the pointer has left the window since it last moved
    bool placed_ = false;     // where the window was when the pointer was last placed over it
    int placedX_ = 0;
    int placedY_ = 0;
    // What this App pressed and has not released: released when it ends, whatever ends it.
    std::set<unsigned> keysDown_;
    std::set<unsigned> buttonsDown_;

    TempDir logs_;
};

// Releases every key and button the X server holds down, and any locked modifier, and
// says what it released ("key f", "button 3", "locked modifiers 0x2"). Input pressed
// through XTest stays down after the process that pressed it has gone.
std::vector<std::string> releaseInputLeftDown();
// Which of "pointer" and "keyboard" another client holds under an active grab ("pointer and
// keyboard", or "" for neither): input sent through XTest then goes to that client, over
// whatever window it is sent. Told by grabbing each for a moment from the test's connection,
// so the window under the pointer and the focused window see a grab come and go.
std::string inputHeldByAnotherClient();
// Before and after each end-to-end test: a window manager's menu or popup left open holds
// pointer or keyboard, and would take the test's input (icewm's menu starts a terminal on
// Return). Escape closes it; what was done is returned ("" if nothing was open). If it stays
// open, problem says so.
std::string closeMenuLeftOpen(std::string& problem);
// Empty if the test display's screen is at least width by height; else what a skipped test
// says: "needs a screen of at least 800x600; this one is 640x480".
std::string screenSmallerThan(int width, int height);
// What the end-to-end test main released before the current test started.
std::vector<std::string>& releasedAtTestStart();

// Environment that makes the program record its OpenGL calls into tracePath (apitrace's
// wrapper, preloaded so that the window still belongs to the program's own process).
std::vector<EnvChange> traceEnvironment(const std::string& tracePath);
// The recorded calls whose text contains one of the names, in call order, each without
// its call number.
std::vector<std::string> tracedCalls(const std::string& tracePath,
                                     const std::vector<std::string>& names);

// The window manager, as the root's _NET_SUPPORTING_WM_CHECK names it: the window it keeps
// for that (0 when none is named) and that window's _NET_WM_NAME.
struct WindowManager {
    unsigned long window = 0;
    std::string name;
    // "icewm", or "window 0x400001, which gives no _NET_WM_NAME"; "none" without one.
    std::string describe() const;
};
WindowManager windowManager(struct _XDisplay* dpy); // NOLINT(bugprone-reserved-identifier)

// What a window manager sends a window when the user closes it; the caller scopes X errors.
void sendCloseRequest(struct _XDisplay* dpy,
                      unsigned long window); // NOLINT(bugprone-reserved-identifier): Xlib's name
