// X errors in the harness: collected by a scope, never fatal to the test process.
//
// Every test of a run shares one X server, and other clients' windows come and go while the
// harness asks about them. Xlib reports an error asynchronously through a process-wide
// handler whose default ends the process, and GLFW puts that default back whenever it drops
// its own handler; so the harness installs its handler around each use instead of once.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

class XErrorScope {
  public:
    explicit XErrorScope(Display* dpy);
    // Syncs if a request is still unanswered, so that the errors of the requests made in the
    // scope arrive in it, then puts back the handler that was there before.
    ~XErrorScope();
    XErrorScope(const XErrorScope&) = delete;
    XErrorScope& operator=(const XErrorScope&) = delete;

    // Syncs as the destructor does and hands over the errors collected since the last call.
    std::vector<XErrorEvent> take();

  private:
    Display* dpy_;
    XErrorScope* outer_;
    int (*previous_)(Display*, XErrorEvent*);
    std::vector<XErrorEvent> errors_;
    friend int collectXError(Display*, XErrorEvent*);
};

// "BadWindow (invalid Window parameter) from X_GetProperty on 0x1a00007".
std::string describeXError(Display* dpy, const XErrorEvent& e);
