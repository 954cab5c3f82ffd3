// Titles made from the shader manager's first problem.
#include "window_title.h"

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when it is not a valid one
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF or cut short).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's bounds, which rule out the invalid forms
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// One line that a window manager can show: control characters (line ends, tabs) become
// spaces and bytes that are no UTF-8 become '?'. Past limit bytes it ends in "...", never
// inside a character.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        if (out.size() + (length == 0 ? 1 : length) > limit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (length == 0) {
            out += '?';
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            out += ' ';
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

} // namespace

std::string windowTitle(std::string_view fileName, const GlShaderMgr::Problem& problem) {
    if (problem.text.empty()) {
        return "Stitchline";
    }
    std::string title = "Stitchline - " + printable(fileName, titleProblemLimit);
    if (problem.line != 0) {
        title += ":" + std::to_string(problem.line);
    }
    return title + ": " + printable(problem.text, titleProblemLimit);
}

std::string goneDirectoryTitle(std::string_view directory) {
    return "Stitchline - working directory gone: " + printable(directory, titleProblemLimit);
}
