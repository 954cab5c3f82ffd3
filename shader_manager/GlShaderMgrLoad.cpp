// Reading the shader file into ShaderInfoList; no OpenGL call is made here.
#include "GlShaderMgr.h"

#include "shader_file_read.h"

#include <algorithm>
#include <iostream>
#include <memory_resource>
#include <new>
#include <unordered_set>

std::vector<GlShaderMgr::ShdrInfo> GlShaderMgr::ShaderInfoList;
GlShaderMgr::Problem GlShaderMgr::FirstProblem;

namespace {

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

// The whole file into text, or why not: why it could not be opened, or why it is refused.
std::string readFile(const std::string& fileName, std::string& text) {
    try {
        return readShaderFileBytes(fileName, text);
    } catch (const std::bad_alloc&) { // what is read is bounded, the memory left may be less
        return std::string(outOfMemory);
    }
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
