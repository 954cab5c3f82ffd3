// Reading a window's property of 32-bit items: its process id, its icons, the window
// manager's check window.
#pragma once

#include <X11/Xlib.h>

#include <vector>

// The items of property on w if it has the type given and 32-bit items, read whole (at most
// maxItems of them); empty if it has none, another type, more items, or w is gone (the
// caller scopes X errors). Xlib hands 32-bit items over as longs.
std::vector<unsigned long> windowProperty(Display* dpy, Window w, Atom property, Atom type,
                                          long maxItems = 1);
