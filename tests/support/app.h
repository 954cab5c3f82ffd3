// The real program under test: started in a temporary working directory on the test
// display, driven by real X input (XTest), observed through its window's pixels, its
// output streams, its CPU time and its exit code. Every wait is bounded.
#pragma once

#include "command.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A fresh directory under /tmp, removed with everything in it at the end of its scope.
class TempDir {
  public:
    TempDir();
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
// The shader file that ships beside the program in the build.
std::string shippedShaderFile();
std::string programPath();

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    // Outside the image (an empty one included): a failure, and white.
    Rgb at(int x, int y) const;
    bool empty() const { return pixels.empty(); }
};

struct RunResult {
    bool exited = false; // false: it had to be killed after the timeout
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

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

    // Finds the program's mapped top-level window (by _NET_WM_PID) and waits for its
    // first frame to be settled. False on timeout or if the program ended. Other clients'
    // windows that vanish while it asks about them are passed over; betweenListingAndAsking,
    // when given, runs after each listing of the top-level windows, before any is asked.
    bool waitForWindow(double timeoutSeconds = 15.0,
                       const std::function<void()>& betweenListingAndAsking = {});
    // Top-level windows that vanished between being listed and being asked about.
    int windowsPassedOver() const { return passedOver_; }
    // Waits until the program has handled what it was sent: the X server's own records show
    // a frame drawn since the last event it gave the program, which waits for events again.
    bool waitIdle(double timeoutSeconds = 10.0);
    RunResult waitExit(double timeoutSeconds = 15.0);

    // Input, in window pixel coordinates.
    void moveTo(int x, int y);
    void buttonDown(int button);
    void buttonUp(int button);
    // Press and release at (x, y), then wait until the program has handled them: it asks
    // where the pointer is when it handles a press, so the pointer may not move on before.
    bool click(int x, int y, int button = 1);
    // Press and release one key, with modifier keys (keysyms) held around it.
    void key(unsigned long keysym, const std::vector<unsigned long>& modifiers = {});
    void keyDown(unsigned long keysym);
    void keyUp(unsigned long keysym);
    // What a window manager sends when the user closes the window.
    void requestClose();
    void resize(int width, int height);
    // A button press delivered to the window with no physical press behind it, so no
    // release follows: what the program sees when the window system loses a release.
    void sendButtonPress(int button);

    // The X server's keyboard auto-repeat: the time between repeats.
    static std::chrono::milliseconds keyRepeatInterval();

    Image capture();
    // utime + stime of the whole process, in clock ticks.
    long cpuTicks() const;

    unsigned long window() const { return window_; }
    // The test process's own connection to the display (Xlib's Display).
    static struct _XDisplay* display(); // NOLINT(bugprone-reserved-identifier): Xlib's name

  private:
    struct Recorder;
    void sync();
    void releaseInput();
    std::unique_ptr<Recorder> recorder_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    unsigned long window_ = 0; // an X Window id; Xlib stays out of this header, its macros clash
    int passedOver_ = 0;
    // What this App pressed and has not released: released when it ends, whatever ends it.
    std::set<unsigned> keysDown_;
    std::set<unsigned> buttonsDown_;

    TempDir logs_;
};

// Releases every key and button the X server holds down, and any locked modifier, and
// says what it released ("key f", "button 3", "locked modifiers 0x2"). Input pressed
// through XTest stays down after the process that pressed it has gone.
std::vector<std::string> releaseInputLeftDown();
// What the end-to-end test main released before the current test started.
std::vector<std::string>& releasedAtTestStart();

// Environment that makes the program record its OpenGL calls into tracePath (apitrace's
// wrapper, preloaded so that the window still belongs to the program's own process).
std::vector<EnvChange> traceEnvironment(const std::string& tracePath);
// The recorded calls whose text contains one of the names, in call order, each without
// its call number.
std::vector<std::string> tracedCalls(const std::string& tracePath,
                                     const std::vector<std::string>& names);

// Starts the program in workDir, checks that its first frame is an all-white 800 by 600 and
// that it keeps running, closes it with Escape, checks it exited with 0 and printed no
// OpenGL error, and returns what it printed.
RunResult runToFirstFrameAndEscape(const std::string& workDir,
                                   const std::vector<EnvChange>& env = {}, uid_t user = 0,
                                   const std::vector<std::string>& command = {});

// Starts command in workDir (an installed or unpacked copy of the program), clicks at (200,
// 200) and (600, 400), checks that both dots and the line between them are drawn, closes it
// with Escape, and checks that it exited with 0 and printed nothing on standard error.
void expectTwoClicksDrawAndACleanExit(const std::string& workDir,
                                      const std::vector<std::string>& command);

// Pixels of an image that are not white (the background), as counted in a rectangle.
struct Blob {
    long count = 0;
    double cx = 0.0, cy = 0.0; // centroid, in pixel centres (x + 0.5)
};
// Pixels for which pred holds, inside the rectangle [x0, x1) x [y0, y1).
template <class Pred> Blob findPixels(const Image& img, int x0, int y0, int x1, int y1, Pred pred) {
    Blob b;
    double sx = 0.0, sy = 0.0;
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < img.height; ++y) {
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < img.width; ++x) {
            if (pred(img.at(x, y))) {
                ++b.count;
                sx += x + 0.5;
                sy += y + 0.5;
            }
        }
    }
    if (b.count > 0) {
        b.cx = sx / static_cast<double>(b.count);
        b.cy = sy / static_cast<double>(b.count);
    }
    return b;
}

inline bool isWhite(const Rgb& p) { return p.r == 255 && p.g == 255 && p.b == 255; }
inline long nonWhitePixels(const Image& img) {
    return findPixels(img, 0, 0, img.width, img.height, [](const Rgb& p) { return !isWhite(p); })
        .count;
}
// The dots are black; anti-aliased edges blend towards the background.
inline bool isDark(const Rgb& p) { return p.r < 60 && p.g < 60 && p.b < 60; }
// The polyline's colour, (1.0, 0.0, 0.8), where it is drawn solid.
inline bool isLineColour(const Rgb& p) { return p.r > 230 && p.g < 40 && p.b > 180 && p.b < 230; }
