// Reading the shader file into ShaderInfoList; no OpenGL call is made here.
#include "GlShaderMgr.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sys/stat.h>

std::vector<GlShaderMgr::ShdrInfo> GlShaderMgr::ShaderInfoList;
GlShaderMgr::Problem GlShaderMgr::FirstProblem;

namespace {

constexpr std::size_t noBlock = static_cast<std::size_t>(-1);
constexpr std::string_view beginKeyword = "#beginglsl";
constexpr std::string_view endKeyword = "#endglsl";

// Space, and tab, line feed, vertical tab, form feed, carriage return (9 to 13). A lambda,
// so that the standard algorithms given it have it inlined, as a function pointer is not.
constexpr auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };

// The first word of rest, which is left just past it; empty at the end of the line.
std::string_view nextWord(std::string_view& rest) {
    const auto begin = std::find_if_not(rest.begin(), rest.end(), isSpace);
    const auto end = std::find_if(begin, rest.end(), isSpace);
    const std::string_view word = rest.substr(begin - rest.begin(), end - begin);
    rest.remove_prefix(end - rest.begin());
    return word;
}

// The position of the first record from start on whose name an earlier record holds, or the
// list's size. (hash, position + 1) slots, at most half used, 0 marking a free one: a look at
// one mostly settles a name, where std::unordered_set costs more (bench/README.md).
std::size_t firstTakenName(std::size_t start) {
    const auto& list = GlShaderMgr::ShaderInfoList;
    assert(list.size() < UINT32_MAX);
    std::size_t mask = 15;
    while (mask < 2 * list.size()) {
        mask = 2 * mask + 1;
    }
    std::vector<std::pair<uint32_t, uint32_t>> slots(mask + 1);
    for (std::size_t position = 0; position < list.size(); ++position) {
        const std::string& name = list[position].blockName;
        const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
        std::size_t i = hash & mask; // on to a free slot or one of the same name
        while (slots[i].second != 0 &&
               (slots[i].first != hash || list[slots[i].second - 1].blockName != name)) {
            i = (i + 1) & mask;
        }
        if (slots[i].second == 0) {
            slots[i] = {hash, static_cast<uint32_t>(position + 1)};
        } else if (position >= start) { // two of other code's records may share a name
            return position;
        }
    }
    return list.size();
}

// The type index of typeName once it is lower-cased in place; -1 for a name not in the table.
int32_t typeIndex(std::string& typeName) {
    // A to Z alone, not tolower: glfwInit takes LC_CTYPE from the environment, and a locale
    // must not change a type name ("PIXELSHADER" is "pIxelshader" to tolower under tr_TR).
    for (char& c : typeName) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto& types = GlShaderMgr::ShaderTypeNames;
    const auto found = std::find(types.begin(), types.end(), typeName);
    return found == types.end() ? -1 : static_cast<int32_t>(found - types.begin());
}

// AllocateShdrInfo's refusal of a block: its type name unknown, or else its name taken.
std::string refusal(bool knownType, const std::string& typeName, const std::string& blockName) {
    if (!knownType) {
        return "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" + typeName + "'.";
    }
    return "GlShaderMgr::AllocateShdrInfo: Duplicated shader code block name `" + blockName + "'.";
}

// Every CR LF made a LF, as reading in text mode does (a lone CR stays), and a line feed put
// after a last line that has none: then every line of the text ends in a line feed.
void normaliseLineEnds(std::string& text) {
    std::size_t out = text.find("\r\n");
    for (std::size_t in = out; in < text.size(); ++in) {
        if (text[in] != '\r' || in + 1 == text.size() || text[in + 1] != '\n') {
            text[out++] = text[in];
        }
    }
    text.resize(std::min(out, text.size()));
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
}

// The blocks of a file's whole text, in order. A block's lines lie together, so its record
// takes them in one copy at its end; but a block that is most of the file takes the file's
// storage, as fresh memory for a copy costs more than the read. Names are checked after the
// reading, in one pass (bench/README.md); the records read past a taken name then go again.
bool readBlocks(const std::string& fileName, std::string& text) {
    normaliseLineEnds(text);
    auto& list = GlShaderMgr::ShaderInfoList;
    const std::size_t startCount = list.size();
    std::size_t openings = 0; // at least the number of opening lines, to size things once
    for (std::size_t at = 0; (at = text.find(beginKeyword, at)) != std::string::npos; ++at) {
        ++openings;
    }
    list.reserve(startCount + openings);
    std::vector<std::size_t> openingLines; // the line of each record of this call
    openingLines.reserve(openings);
    std::size_t open = noBlock, begin = 0, largest = noBlock, largestBegin = 0, largestEnd = 0;
    const auto endBlock = [&](std::size_t end) {
        if (2 * (end - begin) > text.size()) {
            largest = open, largestBegin = begin, largestEnd = end;
        } else {
            list[open].sourceCode.assign(text, begin, end - begin);
        }
        open = noBlock;
    };
    std::string failure; // the message that ends the reading
    std::size_t lineNumber = 1, at = 0;
    for (std::size_t next = 0; at < text.size(); ++lineNumber, at = next) {
        next = std::string_view(text).find('\n', at) + 1;
        std::string_view rest(&text[at], next - at);
        rest.remove_prefix(std::find_if_not(rest.begin(), rest.end(), isSpace) - rest.begin());
        // A keyword holds no white space, so a line that begins with one has a first word
        // that begins with it. Other lines are the open block's text, or dropped.
        if (rest.substr(0, beginKeyword.size()) == beginKeyword) {
            if (open != noBlock) {
                failure = "GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading "
                          "source code.";
                break;
            }
            nextWord(rest); // the rest of the first word is ignored
            std::string typeName(nextWord(rest));
            const int32_t type = typeIndex(typeName);
            if (type < 0) {
                failure = refusal(false, typeName, {});
                break;
            }
            list.push_back({type, std::string(nextWord(rest)), {}, 0});
            openingLines.push_back(lineNumber);
            open = list.size() - 1;
            begin = next;
        } else if (rest.substr(0, endKeyword.size()) == endKeyword) {
            if (open == noBlock) {
                failure = "GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.";
                break;
            }
            endBlock(at);
        }
    }
    if (failure.empty() && open != noBlock) {
        failure = "GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.";
    } else if (failure.empty() && list.size() == startCount) {
        failure = "GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!";
    }
    if (open != noBlock) { // its text so far, up to the line that ended the reading
        endBlock(at);
    }
    const std::size_t taken = firstTakenName(startCount);
    if (taken < list.size()) {
        failure = refusal(true, {}, list[taken].blockName);
        lineNumber = openingLines[taken - startCount];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(taken), list.end());
        largest = largest < taken ? largest : noBlock;
    }
    if (largest != noBlock) {
        assert(largest < list.size());
        text.resize(largestEnd);
        text.erase(0, largestBegin);
        list[largest].sourceCode.swap(text);
    }
    if (!failure.empty()) {
        std::cerr << failure << std::endl;
        std::cerr << "     Error on line " << lineNumber << " of " << fileName << "." << std::endl;
    }
    return failure.empty();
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
    // The whole file, through a small buffer into a string reserved to its size and a line
    // feed (a pipe tells none; a file that grows meanwhile grows the string). Read straight
    // into, the string would be filled with zeros first, a pass over fresh memory that costs
    // more than the buffer's copy. A read error ends the text as the end of the file does.
    std::string text;
    text.reserve(S_ISREG(info.st_mode) ? static_cast<std::size_t>(std::max(info.st_size, {})) + 1
                                       : 0);
    std::vector<char> chunk(std::size_t{1} << 16);
    for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0;) {
        text.append(chunk.data(), got);
    }
    return readBlocks(fileName, text);
}

bool GlShaderMgr::AllocateShdrInfo(std::string& typeName, const std::string& blockName) {
    const int32_t type = typeIndex(typeName);
    const auto sameName = [&](const ShdrInfo& record) { return record.blockName == blockName; };
    if (type < 0 || std::any_of(ShaderInfoList.begin(), ShaderInfoList.end(), sameName)) {
        std::cerr << refusal(type >= 0, typeName, blockName) << std::endl;
        return false;
    }
    ShaderInfoList.push_back({type, blockName, {}, 0});
    return true;
}
