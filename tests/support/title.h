// The program's window title, as a window manager reads it.
#pragma once

#include "app.h"

#include <string>

// The window's _NET_WM_NAME (UTF-8); empty if it has none or the window is gone.
std::string windowTitle(App& app);
// Waits until the window's title is title. False, with a failure naming the last title seen,
// on timeout or if the program ended.
bool waitForTitle(App& app, const std::string& title, double timeoutSeconds = 30.0);
