// Scoped collection of X errors.
// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "x_errors.h"

#include <cstdio>

namespace {
XErrorScope* innermost = nullptr;
}

int collectXError(Display* dpy, XErrorEvent* e) {
    // Only our own connection's errors are ours; GLFW keeps a connection of its own.
    for (XErrorScope* s = innermost; s != nullptr; s = s->outer_) {
        if (s->dpy_ == dpy) {
            s->errors_.push_back(*e);
            return 0;
        }
    }
    ADD_FAILURE() << "X error outside any harness request: " << describeXError(dpy, *e);
    return 0;
}

XErrorScope::XErrorScope(Display* dpy)
    : dpy_(dpy), outer_(innermost), previous_(XSetErrorHandler(collectXError)) {
    innermost = this;
}

namespace {
// A round trip only when a request is still out whose error could be on its way.
void syncIfOutstanding(Display* dpy) {
    if (XNextRequest(dpy) - 1 > XLastKnownRequestProcessed(dpy)) {
        XSync(dpy, False);
    }
}
} // namespace

XErrorScope::~XErrorScope() {
    syncIfOutstanding(dpy_);
    innermost = outer_;
    XSetErrorHandler(previous_);
}

std::vector<XErrorEvent> XErrorScope::take() {
    syncIfOutstanding(dpy_);
    std::vector<XErrorEvent> errors;
    errors.swap(errors_);
    return errors;
}

std::string describeXError(Display* dpy, const XErrorEvent& e) {
    char what[256] = "";
    XGetErrorText(dpy, e.error_code, what, sizeof what);
    char request[256] = "";
    const std::string code = std::to_string(e.request_code);
    XGetErrorDatabaseText(dpy, "XRequest", code.c_str(), ("request " + code).c_str(), request,
                          sizeof request);
    char id[32] = "";
    std::snprintf(id, sizeof id, "0x%lx", e.resourceid);
    return std::string(what) + " from " + request + " on " + id;
}
