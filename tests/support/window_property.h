// Reading a window's properties: its process id, its icons, the window manager's check window
// (32-bit items), and names and titles (8-bit text).
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

// The items of property on w if it has the type given and 32-bit items, read whole (at most
// maxItems of them); empty if it has none, another type, more items, or w is gone (the
// caller scopes X errors). Xlib hands 32-bit items over as longs.
std::vector<unsigned long> windowProperty(Display* dpy, Window w, Atom property, Atom type,
                                          long maxItems = 1);

// The text of property on w if it has the type given and 8-bit items (at most maxBytes of
// it); empty if it has none, another type, or w is gone (the caller scopes X errors).
std::string windowText(Display* dpy, Window w, Atom property, Atom type, long maxBytes = 4096);
