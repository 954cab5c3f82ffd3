// A weston compositor for the Wayland tests, on the tests' display: its X11 backend shows the
// compositor's one output as a window there, so that XTest input reaches weston as a user's
// would, and XGetImage reads what weston shows. The program runs as weston's client, natively
// (Wayland) or through weston's Xwayland, and is seen only through weston's output.
#pragma once

#include "app.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class ServerRecord;

// Why weston cannot run here ("" if it can): "weston is not installed (Debian package
// weston)"; with withXwayland, also why it cannot run X clients.
std::string westonMissing(bool withXwayland);

class Weston {
  public:
    // Starts weston in a runtime folder of its own (mode 0700) and waits for its Wayland
    // socket, its output window mapped on the tests' display and, withXwayland, the X display
    // it listens on; started() says whether it got there, problem() why not.
    explicit Weston(bool withXwayland, double timeoutSeconds = 20.0);
    // Ends weston and waits for it and for every process it started (Xwayland, its shell):
    // a failure of the test names any that outlives it, which is then killed.
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool started() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // What a client's environment needs: weston's Wayland socket and no X display; or
    // weston's Xwayland display and no Wayland socket. The program's X window on that display
    // is watched from before it connects (RECORD), so that a click can wait for it.
    std::vector<EnvChange> waylandClient() const;
    std::vector<EnvChange> xwaylandClient();

    // Waits for the program's first frame: an 800 by 600 window all white in weston's output,
    // found wherever weston placed it. False, with a failure that says what weston showed, on
    // timeout or if the program ended.
    bool waitForProgram(App& app, double timeoutSeconds = 20.0);
    // The program's window as weston shows it now, in window pixels (what dotAt checks).
    Image capture();
    // Waits until check holds of the program's window; false, with a failure that says what
    // was waited for and what the check last said, on timeout or if the program ended.
    bool waitFor(App& app, const std::string& what,
                 const std::function<::testing::AssertionResult(const Image&)>& check,
                 double timeoutSeconds = 20.0);

    // A left click at p (window pixels): the pointer moved over it, pressed and released, and
    // then taken off the window (weston draws the pointer into its output) once the program
    // has taken the press: an X client asks the server where the pointer is as it handles it.
    bool click(App& app, Point p, double timeoutSeconds = 20.0);
    // A key pressed and released: weston's window has the X input focus, and weston hands the
    // key to the window it has focused.
    void key(unsigned long keysym);

    // Kept beside the test's evidence if it fails: weston's log and its output.
    void keepEvidence();

  private:
    bool startProcess(bool withXwayland);
    bool waitForStart(bool withXwayland, double timeoutSeconds);
    bool enterOutput();
    bool leaveOutput();
    void moveTo(int x, int y); // output pixels
    void park();
    Image captureOutput(std::string& problem);
    bool waitForXClientHandled(App& app, long clicks, double timeoutSeconds);
    std::vector<pid_t> children() const;

    TempDir dir_;
    std::string runtimeDir_;
    std::string socketName_ = "wayland-stitchline";
    std::string log_;
    pid_t pid_ = -1;
    unsigned long outputWindow_ = 0; // weston's X window on the tests' display
    int outputWidth_ = 1024;
    int outputHeight_ = 768;
    std::string xDisplay_;                 // ":N", weston's Xwayland
    struct _XDisplay* xwayland_ = nullptr; // NOLINT(bugprone-reserved-identifier): Xlib's name
    std::unique_ptr<ServerRecord> xRecord_;
    unsigned long programXWindow_ = 0;
    long clicks_ = 0;
    Point origin_{-1, -1}; // the program's window in the output, once found
    Image lastOutput_;
    std::string problem_;
};
