// Reading the shader file into ShaderInfoList; no OpenGL call is made here.
#include "GlShaderMgr.h"

#include <algorithm>
#include <cassert>
#include <climits>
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

// The word at or after p, which is left just past it; empty at the end of the line.
std::string_view nextWord(const char*& p, const char* end) {
    while (p < end && isSpace(*p)) {
        ++p;
    }
    const char* word = p;
    while (p < end && !isSpace(*p)) {
        ++p;
    }
    return {word, static_cast<std::size_t>(p - word)};
}

bool startsWith(std::string_view word, std::string_view keyword) {
    return word.substr(0, keyword.size()) == keyword;
}

// The name of every record in ShaderInfoList: (hash, position) pairs probed in turn, where one
// look at an 8-byte slot mostly settles a new name; std::unordered_set's nodes cost two or
// three cache misses a name (bench/README.md). Sized at twice the records there are and may
// come, the table never fills; memory runs out long before 2^32 records.
class NameSet {
  public:
    explicit NameSet(std::size_t more) {
        const std::size_t count = GlShaderMgr::ShaderInfoList.size();
        std::size_t size = 16;
        while (size < 2 * (count + more)) {
            size *= 2;
        }
        slots_.resize(size);
        for (std::size_t i = 0; i < count; ++i) {
            add(i);
        }
    }
    // Whether the last record's name is new; if it is, it is in the set from now on.
    bool add(std::size_t position = GlShaderMgr::ShaderInfoList.size() - 1) {
        const std::string& name = GlShaderMgr::ShaderInfoList[position].blockName;
        const auto hash = static_cast<uint32_t>(std::hash<std::string>{}(name));
        ++used_;
        assert(position < UINT32_MAX && 2 * used_ <= slots_.size());
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const auto [slotHash, slotPosition] = slots_[i]; // the position plus one; 0: free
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
bool appendRecord(std::string& typeName, const std::string& blockName, NameSet& names) {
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
    if (type == static_cast<int32_t>(types.size())) {
        std::cerr << "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" << typeName << "'."
                  << std::endl;
        return false;
    }
    GlShaderMgr::ShaderInfoList.push_back({type, blockName, "", 0});
    if (!names.add()) {
        GlShaderMgr::ShaderInfoList.pop_back();
        std::cerr << "GlShaderMgr::AllocateShdrInfo: Duplicated shader code block name `"
                  << blockName << "'." << std::endl;
        return false;
    }
    return true;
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

// At least the number of opening lines, each of which holds the keyword.
std::size_t countOpenings(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find('#', at)) != std::string_view::npos; ++at) {
        count += startsWith(text.substr(at), beginKeyword) ? 1 : 0;
    }
    return count;
}

// The whole file, read through a small buffer into a string reserved to the file's size (a
// pipe tells no size, and a file may grow meanwhile: then the string grows). Reading straight
// into the string would need it filled with zeros first, a pass over fresh memory that costs
// more than the small buffer's copy. A read error ends the text as the end of the file does.
std::string readWhole(std::FILE* file, std::size_t size) {
    std::string text;
    text.reserve(size);
    std::vector<char> chunk(std::size_t{1} << 16);
    for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
        text.append(chunk.data(), got);
    }
    return text;
}

// One file's text, line by line. The lines between an opening and a closing line lie together
// in it, so a block's text is copied once, when its end is found.
class SourceReader {
  public:
    SourceReader(const std::string& fileName, std::string& text)
        : fileName_(fileName), text_(text), startCount_(GlShaderMgr::ShaderInfoList.size()),
          openings_(countOpenings(text)), names_(openings_) {
        GlShaderMgr::ShaderInfoList.reserve(startCount_ + openings_); // moved once, not each time
    }

    bool read() {
        bool ok = true;
        for (std::size_t at = 0; ok && at < text_.size(); ++lineNumber_) {
            const std::size_t lineFeed = std::min(text_.find('\n', at), text_.size());
            ok = takeLine(at, lineFeed);
            at = lineFeed + 1;
        }
        if (ok && open_ != noBlock) {
            endBlock(text_.size());
            ok = fail(
                "GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.");
        } else if (ok && GlShaderMgr::ShaderInfoList.size() == startCount_) {
            ok = fail("GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!");
        }
        // Moved to the front of the file's own storage, which it then takes over.
        if (largest_.record != noBlock) {
            text_.resize(copyLines(&text_[largest_.begin], &text_[largest_.end], &text_[0]));
            GlShaderMgr::ShaderInfoList[largest_.record].sourceCode.swap(text_);
        }
        return ok;
    }

  private:
    // The line [begin, end) of the text; other lines than opening and closing ones need
    // nothing: inside a block they are part of its text, outside they are dropped.
    bool takeLine(std::size_t begin, std::size_t end) {
        const char* p = &text_[begin];
        const char* const lineEnd = p + (end - begin);
        while (p < lineEnd && isSpace(*p)) {
            ++p;
        }
        // Most lines are source lines, told by their first character. A keyword holds no white
        // space, so a line that goes on with one has a first word that begins with it.
        const std::string_view rest(p, static_cast<std::size_t>(lineEnd - p));
        if (rest.empty() || rest[0] != '#') {
            return true;
        }
        if (startsWith(rest, beginKeyword)) {
            if (open_ != noBlock) {
                endBlock(begin);
                return fail("GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading "
                            "source code.");
            }
            nextWord(p, lineEnd); // the rest of the first word is ignored
            std::string typeName(nextWord(p, lineEnd));
            const std::string blockName(nextWord(p, lineEnd));
            if (!appendRecord(typeName, blockName, names_)) {
                return fail();
            }
            open_ = GlShaderMgr::ShaderInfoList.size() - 1;
            openBegin_ = std::min(end + 1, text_.size());
        } else if (startsWith(rest, endKeyword)) {
            if (open_ == noBlock) {
                return fail("GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.");
            }
            endBlock(begin);
        }
        return true;
    }

    // A block that holds most of the file is left for last, to take the file's storage:
    // fresh memory for a copy of it would cost more than reading the file did.
    void endBlock(std::size_t end) {
        if (2 * (end - openBegin_) > text_.size()) {
            largest_ = {open_, openBegin_, end};
        } else {
            std::string& code = GlShaderMgr::ShaderInfoList[open_].sourceCode;
            code.resize(end - openBegin_ + 1);
            code.resize(copyLines(&text_[openBegin_], &text_[end], &code[0]));
        }
        open_ = noBlock;
    }

    // The message, if any, then the line report.
    bool fail(const char* message = nullptr) const {
        if (message != nullptr) {
            std::cerr << message << std::endl;
        }
        std::cerr << "     Error on line " << lineNumber_ << " of " << fileName_ << "."
                  << std::endl;
        return false;
    }

    const std::string& fileName_;
    std::string& text_;
    const std::size_t startCount_;
    const std::size_t openings_;
    NameSet names_;
    std::size_t lineNumber_ = 1;
    std::size_t open_ = noBlock; // the open block's record
    std::size_t openBegin_ = 0;  // where its text begins
    struct {
        std::size_t record = noBlock, begin = 0, end = 0; // of a block that is most of the file
    } largest_;
};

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
    const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
    std::string text = readWhole(file.get(), sized ? static_cast<std::size_t>(info.st_size) : 0);
    return SourceReader(fileName, text).read();
}

bool GlShaderMgr::AllocateShdrInfo(std::string& typeName, const std::string& blockName) {
    NameSet names(1);
    return appendRecord(typeName, blockName, names);
}
