// XGetWindowProperty, with its out-parameters and its XFree in one place.
#include "window_property.h"

// Reads a list whole or not at all: a missing property, another type or format, or more than
// maxItems items gives an empty vector.
std::vector<unsigned long> windowProperty(Display* dpy, Window w, Atom property, Atom type,
                                          long maxItems) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(dpy, w, property, 0, maxItems, False, type, &actualType, &format, &count,
                           &after, &data) != Success) {
        return items;
    }
    if (data != nullptr && actualType == type && format == 32 && after == 0) {
        // Xlib hands over format 32 items as C longs, even where a long has 64 bits.
        const auto* first = reinterpret_cast<const unsigned long*>(data);
        items.assign(first, first + count);
    }
    // Outside the check above, as a property of another type can still come with a buffer to free.
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

// Unlike windowProperty, keeps the start of a text that is too long. The limit rounds up: maxBytes
// 5 asks for 2 units, so up to 8 bytes.
std::string windowText(Display* dpy, Window w, Atom property, Atom type, long maxBytes) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length is counted in 32-bit units.
    if (XGetWindowProperty(dpy, w, property, 0, (maxBytes + 3) / 4, False, type, &actualType,
                           &format, &count, &after, &data) != Success) {
        return text;
    }
    if (data != nullptr && actualType == type && format == 8) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}
