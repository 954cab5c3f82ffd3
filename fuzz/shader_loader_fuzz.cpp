// libFuzzer target: arbitrary bytes as a shader file, loaded by the loader and by a model of
// the file format written the simplest way, line by line; both must agree in every byte.
#include "GlShaderMgr.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ShdrInfo = GlShaderMgr::ShdrInfo;

struct Outcome {
    bool result = false;
    std::string err;
    std::vector<ShdrInfo> records;
};

bool same(const Outcome& a, const Outcome& b) {
    if (a.result != b.result || a.err != b.err || a.records.size() != b.records.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const ShdrInfo& x = a.records[i];
        const ShdrInfo& y = b.records[i];
        if (x.shaderType != y.shaderType || x.blockName != y.blockName ||
            x.sourceCode != y.sourceCode || x.shaderObject != y.shaderObject ||
            x.openingLine != y.openingLine) {
            return false;
        }
    }
    return true;
}

// The file format as the program's documentation tells it, one rule at a time: the file's
// lines, each line's words, and what the first word makes of the line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words(1);
    for (const char c : line) {
        if (std::string(" \t\n\v\f\r").find(c) != std::string::npos) {
            if (!words.back().empty()) {
                words.emplace_back();
            }
        } else {
            words.back() += c;
        }
    }
    words.resize(words.size() + 2); // a missing word is an empty one
    return words;
}

bool modelLoad(Outcome& o, const std::string& text, const std::string& fileName) {
    // A UTF-8 byte-order mark before the first line is not part of it.
    const bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const std::vector<std::string> lines = linesOf(marked ? text.substr(3) : text);
    const std::size_t start = o.records.size();
    long open = -1;
    std::size_t number = 1;
    const auto fail = [&](const std::string& message) {
        o.err +=
            message + "\n     Error on line " + std::to_string(number) + " of " + fileName + ".\n";
        return false;
    };
    for (const std::string& line : lines) {
        std::vector<std::string> words = wordsOf(line);
        if (words[0].compare(0, 10, "#beginglsl") == 0) {
            if (open >= 0) {
                return fail("GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading "
                            "source code.");
            }
            std::string& type = words[1];
            for (char& c : type) {
                c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            }
            int32_t index = 0;
            while (index < 4 && type != GlShaderMgr::ShaderTypeNames[index]) {
                ++index;
            }
            if (index == 4) {
                return fail("GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" + type +
                            "'.");
            }
            for (const ShdrInfo& r : o.records) {
                if (r.blockName == words[2]) {
                    return fail("GlShaderMgr::AllocateShdrInfo: Duplicated shader code block "
                                "name `" +
                                words[2] + "'.");
                }
            }
            o.records.push_back(ShdrInfo{index, words[2], "", 0, number});
            open = static_cast<long>(o.records.size()) - 1;
        } else if (words[0].compare(0, 8, "#endglsl") == 0) {
            if (open < 0) {
                return fail("GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.");
            }
            open = -1;
        } else if (open >= 0) {
            o.records[open].sourceCode += line + "\n";
        }
        ++number;
    }
    if (open >= 0) {
        return fail("GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.");
    }
    if (o.records.size() == start) {
        return fail("GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!");
    }
    return true;
}

// The input lives in an unlinked file reached through /proc, so nothing is left behind.
int inputFd = -1;
std::string inputPath;

// The loader on the input, with the list as it stands; the list is left as the load made it.
Outcome load() {
    std::ostringstream err;
    std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
    Outcome o;
    o.result = GlShaderMgr::LoadShaderSource(inputPath);
    std::cerr.rdbuf(saved);
    o.err = err.str();
    o.records = GlShaderMgr::ShaderInfoList;
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs keeps the rewrite of the file per input cheap; /tmp will do without it.
    for (const char* dir : {"/dev/shm", "/tmp"}) {
        std::string path = std::string(dir) + "/stitchline-fuzz-XXXXXX";
        inputFd = mkstemp(path.data());
        if (inputFd >= 0) {
            unlink(path.c_str());
            break;
        }
    }
    if (inputFd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    inputPath = "/proc/self/fd/" + std::to_string(inputFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (ftruncate(inputFd, 0) != 0 ||
        (size > 0 && pwrite(inputFd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Twice in a row: the second load meets the first one's records in the list.
    GlShaderMgr::ShaderInfoList.clear();
    Outcome model;
    for (int pass = 0; pass < 2; ++pass) {
        model.err.clear();
        model.result = modelLoad(model, text, inputPath);
        if (!same(load(), model)) {
            std::abort();
        }
    }
    GlShaderMgr::ShaderInfoList.clear();
    return 0;
}
