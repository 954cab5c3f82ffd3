// Reading the shader file into ShaderInfoList; no OpenGL call is made here.
#include "GlShaderMgr.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/stat.h>

std::vector<GlShaderMgr::ShdrInfo> GlShaderMgr::ShaderInfoList;

namespace {

constexpr std::size_t noBlock = static_cast<std::size_t>(-1);
constexpr std::string_view beginKeyword = "#beginglsl";
constexpr std::string_view endKeyword = "#endglsl";

// Space, and tab, line feed, vertical tab, form feed, carriage return (9 to 13).
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool startsWith(std::string_view word, std::string_view keyword) {
    return word.substr(0, keyword.size()) == keyword;
}

// The first word of rest, which is left just past it; empty at the end of the line.
std::string_view nextWord(std::string_view& rest) {
    std::size_t begin = 0;
    while (begin < rest.size() && isSpace(rest[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < rest.size() && !isSpace(rest[end])) {
        ++end;
    }
    const std::string_view word = rest.substr(begin, end - begin);
    rest.remove_prefix(end);
    return word;
}

// The name of every record in ShaderInfoList, as (hash, position + 1) pairs in slots probed
// in turn, 0 marking a free slot. One look at an 8-byte slot mostly settles a new name, where
// std::unordered_set costs an allocation and about three cache misses a name (bench/README.md).
// Sized at twice the records there are and may come, the table never fills.
class NameSet {
  public:
    explicit NameSet(std::size_t more) {
        const auto& list = GlShaderMgr::ShaderInfoList;
        std::size_t size = 16;
        while (size < 2 * (list.size() + more)) {
            size *= 2;
        }
        slots_.resize(size);
        for (std::size_t i = 0; i < list.size(); ++i) {
            insert(list[i].blockName, i);
        }
    }
    // Whether no record holds name; if none does, the record at position holds it from now on.
    bool insert(std::string_view name, std::size_t position) {
        const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
        ++used_;
        assert(position < UINT32_MAX && 2 * used_ <= slots_.size());
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const auto [slotHash, slotPosition] = slots_[i];
            if (slotPosition == 0) {
                slots_[i] = {hash, static_cast<uint32_t>(position + 1)};
                return true;
            }
            if (slotHash == hash &&
                GlShaderMgr::ShaderInfoList[slotPosition - 1].blockName == name) {
                return false;
            }
        }
    }

  private:
    std::vector<std::pair<uint32_t, uint32_t>> slots_;
    std::size_t used_ = 0;
};

// AllocateShdrInfo's work, given the names of every record in ShaderInfoList.
bool appendRecord(std::string& typeName, std::string_view blockName, NameSet& names) {
    // The letters A to Z alone, not tolower: glfwInit takes LC_CTYPE from the environment,
    // and a user's locale must not change what a type name reads as ("PIXELSHADER" is
    // "pIxelshader" to tolower under tr_TR). Every other byte stays as it is.
    for (char& c : typeName) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto& types = GlShaderMgr::ShaderTypeNames;
    const auto type =
        static_cast<int32_t>(std::find(types.begin(), types.end(), typeName) - types.begin());
    auto& list = GlShaderMgr::ShaderInfoList;
    if (type == static_cast<int32_t>(types.size())) {
        std::cerr << "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" << typeName << "'."
                  << std::endl;
    } else if (!names.insert(blockName, list.size())) {
        std::cerr << "GlShaderMgr::AllocateShdrInfo: Duplicated shader code block name `"
                  << blockName << "'." << std::endl;
    } else {
        list.push_back({type, std::string(blockName), "", 0});
        return true;
    }
    return false;
}

// Writes the lines of [from, end) as a block holds them: without the CR before each line
// feed, and with a line feed after a last line that has none. out may be from itself or lie
// before it, since the text only shrinks on the way. Returns the bytes written.
std::size_t copyLines(const char* from, const char* end, char* out) {
    char* const start = out;
    while (from < end) {
        const auto rest = static_cast<std::size_t>(end - from);
        const std::size_t cr = std::min(std::string_view(from, rest).find('\r'), rest);
        const std::size_t through = std::min(cr + 1, rest);
        const bool dropCr = cr + 1 < rest && from[cr + 1] == '\n';
        std::memmove(out, from, dropCr ? cr : through);
        out += dropCr ? cr : through;
        from += through;
    }
    if (out > start && out[-1] != '\n') {
        *out++ = '\n';
    }
    return static_cast<std::size_t>(out - start);
}

// The blocks of a file's whole text, in order. A block's lines lie together in the text, so
// they are copied once, when its end is found; but a block that is most of the file takes
// over the file's storage, since fresh memory for a copy costs more than the read did.
bool readBlocks(const std::string& fileName, std::string& text) {
    auto& list = GlShaderMgr::ShaderInfoList;
    const std::size_t startCount = list.size();
    std::size_t openings = 0; // at least the number of opening lines, to size things once
    for (std::size_t at = 0; (at = text.find(beginKeyword, at)) != std::string::npos; ++at) {
        ++openings;
    }
    list.reserve(startCount + openings);
    NameSet names(openings);
    struct Span {
        std::size_t record = noBlock, begin = 0, end = 0;
    } open, largest;
    const auto endBlock = [&](std::size_t end) {
        open.end = end;
        if (2 * (end - open.begin) > text.size()) {
            largest = open;
        } else {
            std::string& code = list[open.record].sourceCode;
            code.resize(end - open.begin + 1);
            code.resize(copyLines(&text[open.begin], &text[end], &code[0]));
        }
        open.record = noBlock;
    };
    const char* failure = nullptr; // a message, or "" after AllocateShdrInfo's own
    std::size_t lineNumber = 1;
    std::size_t at = 0;
    for (std::size_t lineEnd = 0; at < text.size(); ++lineNumber, at = lineEnd + 1) {
        lineEnd = std::min(text.find('\n', at), text.size());
        std::string_view rest(&text[at], lineEnd - at);
        while (!rest.empty() && isSpace(rest[0])) {
            rest.remove_prefix(1);
        }
        // A keyword holds no white space, so a line that begins with one has a first word
        // that begins with it. Other lines are the open block's text, or dropped.
        if (startsWith(rest, beginKeyword)) {
            if (open.record != noBlock) {
                failure = "GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading "
                          "source code.";
                break;
            }
            nextWord(rest); // the rest of the first word is ignored
            std::string typeName(nextWord(rest));
            if (!appendRecord(typeName, nextWord(rest), names)) {
                failure = "";
                break;
            }
            open = {list.size() - 1, std::min(lineEnd + 1, text.size())};
        } else if (startsWith(rest, endKeyword)) {
            if (open.record == noBlock) {
                failure = "GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.";
                break;
            }
            endBlock(at);
        }
    }
    if (failure == nullptr && open.record != noBlock) {
        failure = "GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.";
    } else if (failure == nullptr && list.size() == startCount) {
        failure = "GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!";
    }
    if (open.record != noBlock) { // its text so far, up to the line that ended the reading
        endBlock(std::min(at, text.size()));
    }
    if (largest.record != noBlock) {
        text.resize(copyLines(&text[largest.begin], &text[largest.end], &text[0]));
        list[largest.record].sourceCode.swap(text);
    }
    if (failure != nullptr) {
        if (*failure != '\0') {
            std::cerr << failure << std::endl;
        }
        std::cerr << "     Error on line " << lineNumber << " of " << fileName << "." << std::endl;
    }
    return failure == nullptr;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool GlShaderMgr::LoadShaderSource(const std::string& fileName) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "r"));
    struct stat info {};
    // A directory opens on this system but cannot be read: for the user it is no file.
    if (file == nullptr || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode))) {
        std::cerr << "GlShaderMgr::LoadShaderSource: Failed to open shader source file " << fileName
                  << "." << std::endl;
        return false;
    }
    // The whole file, through a small buffer into a string reserved to its size (a pipe tells
    // none, and a file may grow meanwhile: then the string grows). Reading straight into the
    // string would need it filled with zeros first, a pass over fresh memory that costs more
    // than the small buffer's copy. A read error ends the text as the end of the file does.
    std::string text;
    text.reserve(S_ISREG(info.st_mode) ? static_cast<std::size_t>(std::max(info.st_size, {})) : 0);
    std::vector<char> chunk(std::size_t{1} << 16);
    for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0;) {
        text.append(chunk.data(), got);
    }
    return readBlocks(fileName, text);
}

bool GlShaderMgr::AllocateShdrInfo(std::string& typeName, const std::string& blockName) {
    NameSet names(1);
    return appendRecord(typeName, blockName, names);
}
