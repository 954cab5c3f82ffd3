// Reading the shader file into ShaderInfoList; no OpenGL call is made here.
#include "GlShaderMgr.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory_resource>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

std::vector<GlShaderMgr::ShdrInfo> GlShaderMgr::ShaderInfoList;
GlShaderMgr::Problem GlShaderMgr::FirstProblem;

namespace {

// Far above any real shader file (a few kilobytes), and still a bound on what a device, a
// pipe fed without end or a sparse file can make the program hold.
constexpr std::size_t maxFileBytes = std::size_t{256} << 20;
constexpr std::string_view tooLarge = "larger than 256 MiB";
// How long, in all, a load waits for a pipe that has begun to give text to give the rest
// (saves are loaded on the build thread: the window does not wait). Reading what it gives is
// bounded by maxFileBytes.
constexpr std::chrono::milliseconds pipeWait{2000};
constexpr std::string_view outOfMemory = "too large for the memory left";

// A failure's message on standard error, kept as the load's first problem unless an earlier
// step has kept one: for the window's title, without the "GlShaderMgr::...: " of its source.
void report(const std::string& message, std::size_t line) {
    std::cerr << message << std::endl;
    if (GlShaderMgr::FirstProblem.text.empty()) {
        GlShaderMgr::FirstProblem = {line, message.substr(message.find(": ") + 2)};
    }
}

// The first word of rest, which is left just past it; empty at the end of the line.
std::string_view nextWord(std::string_view& rest) {
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto begin = std::find_if_not(rest.begin(), rest.end(), isSpace);
    const auto end = std::find_if(begin, rest.end(), isSpace);
    const std::string_view word = rest.substr(begin - rest.begin(), end - begin);
    rest.remove_prefix(end - rest.begin());
    return word;
}

// The names the list holds, each new one checked in one look. The set's nodes come from one
// arena, given back at once: with a node each from the heap, 100,000 blocks cost 2.2 times as
// much per byte as 10,000 of the same bytes; 1.6 so, and 1.25 with no check (bench/README.md).
struct TakenNames {
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_set<std::string> names{&arena};
    TakenNames() {
        for (const GlShaderMgr::ShdrInfo& record : GlShaderMgr::ShaderInfoList) {
            names.insert(record.blockName);
        }
    }
};

// The one rule for a new record, AllocateShdrInfo's and the loader's: a known type and a name
// no record holds (taken holds the list's names, and gains this one). Empty when appended;
// otherwise why not, as AllocateShdrInfo's message tells it.
std::string appendRecord(std::string& typeName, const std::string& blockName, std::size_t line,
                         TakenNames& taken) {
    // A to Z alone, not tolower: glfwInit takes LC_CTYPE from the environment, and a locale
    // must not change a type name ("PIXELSHADER" is "pIxelshader" to tolower under tr_TR).
    for (char& c : typeName) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto& types = GlShaderMgr::ShaderTypeNames;
    const auto type = std::find(types.begin(), types.end(), typeName);
    if (type == types.end()) {
        return "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" + typeName + "'.";
    }
    if (!taken.names.insert(blockName).second) {
        return "GlShaderMgr::AllocateShdrInfo: Duplicated shader code block name `" + blockName +
               "'.";
    }
    GlShaderMgr::ShaderInfoList.push_back(
        {static_cast<int32_t>(type - types.begin()), blockName, {}, 0, line});
    return {};
}

// The file's lines into records, as the format has it. False after the failure's messages.
bool readBlocks(const std::string& fileName, std::string_view text) {
    auto& list = GlShaderMgr::ShaderInfoList;
    const std::size_t startCount = list.size();
    TakenNames taken;
    bool open = false; // the last record is the block being read
    std::string block; // its text so far: stored in one copy when it ends, and kept for the next
    std::string failure;
    std::size_t lineNumber = 1;
    for (; !text.empty() && failure.empty(); ++lineNumber) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end, text.size() - 1) + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string_view rest = line;
        const std::string_view first = nextWord(rest);
        if (first.substr(0, 10) == "#beginglsl") {
            if (open) {
                failure = "GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading "
                          "source code.";
            } else {
                std::string typeName(nextWord(rest));
                failure = appendRecord(typeName, std::string(nextWord(rest)), lineNumber, taken);
                open = failure.empty();
                block.clear();
            }
        } else if (first.substr(0, 8) == "#endglsl") {
            if (!open) {
                failure = "GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.";
            } else {
                list.back().sourceCode = block;
                open = false;
            }
        } else if (open) {
            block.append(line).push_back('\n');
        }
    }
    if (open) { // what was read of it, up to the end of the file or the line at fault
        list.back().sourceCode = block;
    }
    if (!failure.empty()) {
        --lineNumber; // the loop has counted the line at fault
    } else if (open) {
        failure = "GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.";
    } else if (list.size() == startCount) {
        failure = "GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!";
    } else {
        return true;
    }
    report(failure, lineNumber);
    std::cerr << "     Error on line " << lineNumber << " of " << fileName << "." << std::endl;
    return false;
}

// readFile once the file is open: its kind, its size, then its bytes.
std::string readOpen(int fd, std::string& text) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) { // it opens, but cannot be read
        return std::strerror(EISDIR);
    }
    const bool pipe = S_ISFIFO(info.st_mode);
    if (!pipe && !S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (info.st_size > static_cast<off_t>(maxFileBytes)) {
        return std::string(tooLarge);
    }
    text.reserve(static_cast<std::size_t>(info.st_size));
    auto waitLeft = pipeWait;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (text.size() + static_cast<std::size_t>(got) > maxFileBytes) {
                return std::string(tooLarge);
            }
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EAGAIN && !text.empty()) { // its writer is not done
            const auto start = std::chrono::steady_clock::now();
            pollfd wait{fd, POLLIN, 0};
            if (waitLeft.count() <= 0 || poll(&wait, 1, static_cast<int>(waitLeft.count())) == 0) {
                return "a pipe that did not end within 2 s";
            }
            waitLeft -= std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (pipe && text.empty()) { // no writer, or one that has written nothing yet
            return "a pipe with nothing to read";
        } else { // the end, or a read error, which ends the text as the end does
            return {};
        }
    }
}

// The whole file into text, or why not: why it could not be opened, or why it is refused.
// Nothing here waits without bound or holds more than maxFileBytes, since the name may stand
// for a pipe with no writer, a device without end or a sparse file of terabytes.
std::string readFile(const std::string& fileName, std::string& text) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    std::string why;
    try {
        why = readOpen(fd, text);
    } catch (const std::bad_alloc&) { // what is read is bounded, the memory left may be less
        why = outOfMemory;
    }
    close(fd);
    return why;
}

} // namespace

bool GlShaderMgr::LoadShaderSource(const std::string& fileName) {
    FirstProblem = {};
    std::string text;
    std::string why = readFile(fileName, text);
    if (why.empty()) {
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        std::string_view rest = text;
        if (rest.substr(0, byteOrderMark.size()) == byteOrderMark) {
            rest.remove_prefix(byteOrderMark.size());
        }
        try {
            return readBlocks(fileName, rest);
        } catch (const std::bad_alloc&) {
            why = outOfMemory;
        }
    }
    std::cerr << "GlShaderMgr::LoadShaderSource: Failed to open shader source file " << fileName
              << "." << std::endl;
    if (FirstProblem.text.empty()) {
        FirstProblem = {0, why};
    }
    return false;
}

bool GlShaderMgr::AllocateShdrInfo(std::string& typeName, const std::string& blockName) {
    TakenNames taken;
    const std::string why = appendRecord(typeName, blockName, 0, taken);
    if (!why.empty()) {
        report(why, 0);
    }
    return why.empty();
}
