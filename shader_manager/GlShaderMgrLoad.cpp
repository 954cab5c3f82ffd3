// Reading the shader file into ShaderInfoList; no OpenGL call is made here.
#include "GlShaderMgr.h"

#include "BlockNameIndex.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/mman.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>

std::vector<GlShaderMgr::ShdrInfo> GlShaderMgr::ShaderInfoList;

namespace {

using ShdrInfo = GlShaderMgr::ShdrInfo;

// Large reads keep the cost per byte near that of copying the file once.
constexpr std::size_t defaultChunkBytes = std::size_t{1} << 20;
// A block text beyond this is sized from what is left of the file rather than doubled.
constexpr std::size_t largeTextBytes = std::size_t{1} << 20;
constexpr std::size_t noBlock = static_cast<std::size_t>(-1);
constexpr std::string_view beginKeyword = "#beginglsl";
constexpr std::string_view endKeyword = "#endglsl";

// Space, tab, line feed, vertical tab, form feed and carriage return: one test, not six.
bool isSpace(char c) {
    constexpr uint64_t spaces = (uint64_t{1} << ' ') | (uint64_t{1} << '\t') |
                                (uint64_t{1} << '\n') | (uint64_t{1} << '\v') |
                                (uint64_t{1} << '\f') | (uint64_t{1} << '\r');
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((spaces >> byte) & 1) != 0;
}

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) {
        ++p;
    }
    return p;
}

const char* skipWord(const char* p, const char* end) {
    while (p < end && !isSpace(*p)) {
        ++p;
    }
    return p;
}

// Most lines are short: a look at the next 32 bytes finds their end without a call.
const char* findLineFeed(const char* p, const char* end) {
#ifdef __SSE2__
    if (end - p >= 32) {
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, lf))) |
                          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, lf))) << 16;
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 32;
    }
#endif
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

enum class LineKind { Source, Opening, Closing, Unknown };

bool startsWith(const char* word, std::size_t have, std::string_view keyword) {
    return have >= keyword.size() && std::memcmp(word, keyword.data(), keyword.size()) == 0;
}

bool mayBecome(const char* word, std::size_t have, std::string_view keyword) {
    return have < keyword.size() && std::memcmp(word, keyword.data(), have) == 0;
}

// What a line's first word makes of it, given where that word starts (end when only
// white space has been read). When only the line's start has been read (complete false),
// Unknown means that the bytes still to come decide.
LineKind classifyFrom(const char* word, const char* end, bool complete) {
    const auto have = static_cast<std::size_t>(end - word);
    if (have > 0 && *word != '#') {
        return LineKind::Source;
    }
    if (startsWith(word, have, beginKeyword)) {
        return LineKind::Opening;
    }
    if (startsWith(word, have, endKeyword)) {
        return LineKind::Closing;
    }
    if (!complete &&
        (have == 0 || mayBecome(word, have, beginKeyword) || mayBecome(word, have, endKeyword))) {
        return LineKind::Unknown;
    }
    return LineKind::Source;
}

LineKind classify(const char* begin, const char* end, bool complete) {
    return classifyFrom(skipSpace(begin, end), end, complete);
}

void adviseHugePages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Faulting in fresh memory 4 KiB at a time costs more than reading the file; a large
    // text gets large pages where the system lends them. Only a hint: failure changes nothing.
    // The whole large pages inside the buffer, found by offset so the pointer stays a pointer.
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t skip = (huge - reinterpret_cast<std::uintptr_t>(data) % huge) % huge;
    if (size >= skip + huge) {
        madvise(data + skip, (size - skip) & ~(huge - 1), MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

// Moves text into a buffer of the given capacity (not below its size).
void reallocate(std::string& text, std::size_t capacity) {
    std::string moved;
    moved.reserve(capacity);
    if (moved.capacity() >= largeTextBytes) {
        adviseHugePages(moved.data(), moved.capacity());
    }
    moved.append(text);
    text.swap(moved);
}

// Room for extra more bytes. Small texts double; a large one is sized to hold everything
// that the rest of the file could add to it (bytesAhead), so it is copied about once.
void reserveMore(std::string& text, std::size_t extra, std::size_t bytesAhead) {
    const std::size_t needed = text.size() + extra;
    if (needed <= text.capacity()) {
        return;
    }
    const std::size_t bound = text.size() + bytesAhead + 1;
    if (needed > largeTextBytes && bound >= needed) {
        reallocate(text, bound);
    } else {
        text.reserve(needed > 2 * text.capacity() ? needed : 2 * text.capacity());
    }
}

// A large text that was sized for more than it got gives the rest back.
void trimLargeText(std::string& text) {
    if (text.capacity() > largeTextBytes && text.capacity() - text.size() > text.size()) {
        reallocate(text, text.size());
    }
}

// Rebuilt from ShaderInfoList at the start of every load and before every check that does
// not come from a load, so whatever code changed the list meanwhile is seen. During a load
// only the loader appends, and it keeps the index in step.
BlockNameIndex& blockNames() {
    static BlockNameIndex index;
    return index;
}

bool loadInProgress = false;

struct LoadInProgress {
    LoadInProgress() {
        blockNames().rebuild(GlShaderMgr::ShaderInfoList);
        loadInProgress = true;
    }
    ~LoadInProgress() { loadInProgress = false; }
    LoadInProgress(const LoadInProgress&) = delete;
    LoadInProgress& operator=(const LoadInProgress&) = delete;
};

void printLineReport(uint64_t lineNumber, const std::string& fileName) {
    std::cerr << "     Error on line " << lineNumber << " of " << fileName << "." << std::endl;
}

// One pass over the file's bytes, fed in chunks of any size. Runs of source lines that
// lie together in a chunk go into the open block in one piece; a line that a chunk
// boundary cuts is kept aside only until its first word tells what it is.
class SourceReader {
  public:
    SourceReader(const std::string& fileName, std::size_t expectedBytes)
        : fileName_(fileName), startCount_(GlShaderMgr::ShaderInfoList.size()),
          expectedBytes_(expectedBytes) {}

    // False once a format error has been reported; nothing more may be fed then.
    bool feed(const char* data, std::size_t size);
    // The end of the file: the last line, if it had no line feed, and the final checks.
    bool finish();

  private:
    // How the line that the last chunk cut short goes on.
    enum class Carry { None, Held, IntoBlock, Dropped };

    bool takeLine(const char* begin, const char* end);
    bool openBlock(const char* afterKeyword, const char* end);
    void startCarry(const char* begin, const char* end);
    void carrySource(const char* begin, const char* end);
    bool continueCarry(const char*& p, const char* end);
    void reclassifyHeld();
    void endCarriedSourceLine();
    std::string& blockText() { return GlShaderMgr::ShaderInfoList[open_].sourceCode; }
    void appendText(const char* begin, const char* end, bool lineFeedAfter = false);
    void flushRun();
    bool fail(const char* message) {
        std::cerr << message << std::endl;
        printLineReport(lineNumber_, fileName_);
        return false;
    }

    const std::string& fileName_;
    const std::size_t startCount_;
    const std::size_t expectedBytes_; // the file's size when opened, 0 when not known
    std::size_t fedBytes_ = 0;        // before the chunk being read
    std::size_t open_ = noBlock;
    uint64_t lineNumber_ = 1;
    Carry carry_ = Carry::None;
    std::string held_; // a cut line whose kind is not known yet, or a keyword line
    LineKind heldKind_ = LineKind::Unknown;
    std::size_t heldWord_ = 0;        // where held_'s first word starts, as far as it has been read
    std::size_t lineStartInText_ = 0; // where a carried source line began in the block's text
    const char* runBegin_ = nullptr;
    const char* runEnd_ = nullptr;
};

bool SourceReader::feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    bool ok = carry_ == Carry::None || continueCarry(p, end);
    while (ok && p < end) {
        const char* lf = findLineFeed(p, end);
        if (lf == nullptr) {
            flushRun();
            startCarry(p, end);
            break;
        }
        const bool cr = lf > p && lf[-1] == '\r';
        if (open_ != noBlock && !cr && classify(p, lf, true) == LineKind::Source) {
            if (runEnd_ != p) {
                flushRun();
                runBegin_ = p;
            }
            runEnd_ = lf + 1;
            ++lineNumber_;
        } else {
            flushRun();
            ok = takeLine(p, cr ? lf - 1 : lf);
        }
        p = lf + 1;
    }
    flushRun();
    fedBytes_ += size;
    return ok;
}

void SourceReader::startCarry(const char* begin, const char* end) {
    const char* word = skipSpace(begin, end);
    heldKind_ = classifyFrom(word, end, false);
    if (heldKind_ != LineKind::Source) {
        held_.assign(begin, end);
        heldWord_ = static_cast<std::size_t>(word - begin);
        carry_ = Carry::Held;
    } else {
        carrySource(begin, end);
    }
}

// The start of a source line: into the open block, or dropped outside one.
void SourceReader::carrySource(const char* begin, const char* end) {
    if (open_ != noBlock) {
        lineStartInText_ = blockText().size();
        appendText(begin, end);
        carry_ = Carry::IntoBlock;
    } else {
        carry_ = Carry::Dropped;
    }
}

bool SourceReader::continueCarry(const char*& p, const char* end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = lf != nullptr ? lf : end;
    const Carry carry = carry_;
    if (carry == Carry::Held) {
        held_.append(p, stop);
    } else if (carry == Carry::IntoBlock) {
        appendText(p, stop);
    }
    p = lf != nullptr ? lf + 1 : end;
    if (lf == nullptr) {
        if (carry == Carry::Held && heldKind_ == LineKind::Unknown) {
            reclassifyHeld();
        }
        return true;
    }
    carry_ = Carry::None;
    if (carry == Carry::IntoBlock) {
        endCarriedSourceLine();
    } else if (carry == Carry::Dropped) {
        ++lineNumber_;
    } else {
        const std::size_t length = held_.size() - (!held_.empty() && held_.back() == '\r' ? 1 : 0);
        const bool ok = takeLine(held_.data(), held_.data() + length);
        held_.clear();
        return ok;
    }
    return true;
}

// The white space already skipped is not scanned again, so a long line stays linear. A held
// line that has turned out to be source need not be held any longer.
void SourceReader::reclassifyHeld() {
    const char* begin = held_.data();
    const char* end = begin + held_.size();
    const char* word = skipSpace(begin + heldWord_, end);
    heldWord_ = static_cast<std::size_t>(word - begin);
    heldKind_ = classifyFrom(word, end, false);
    if (heldKind_ == LineKind::Source) {
        carrySource(begin, end);
        std::string().swap(held_);
    }
}

// The line feed has come: a CR right before it is not part of the line.
void SourceReader::endCarriedSourceLine() {
    std::string& text = blockText();
    if (text.size() > lineStartInText_ && text.back() == '\r') {
        text.pop_back();
    }
    appendText(nullptr, nullptr, true);
    ++lineNumber_;
}

bool SourceReader::finish() {
    const Carry carry = carry_;
    carry_ = Carry::None;
    if (carry == Carry::Held) {
        if (!takeLine(held_.data(), held_.data() + held_.size())) {
            return false;
        }
    } else if (carry == Carry::IntoBlock) {
        appendText(nullptr, nullptr, true);
        ++lineNumber_;
    } else if (carry == Carry::Dropped) {
        ++lineNumber_;
    }
    if (open_ != noBlock) {
        trimLargeText(blockText());
        return fail("GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.");
    }
    if (GlShaderMgr::ShaderInfoList.size() == startCount_) {
        return fail("GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!");
    }
    return true;
}

bool SourceReader::takeLine(const char* begin, const char* end) {
    const char* word = skipSpace(begin, end);
    switch (classifyFrom(word, end, true)) {
    case LineKind::Opening:
        if (open_ != noBlock) {
            trimLargeText(blockText());
            return fail(
                "GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading source code.");
        }
        if (!openBlock(word + beginKeyword.size(), end)) {
            printLineReport(lineNumber_, fileName_);
            return false;
        }
        break;
    case LineKind::Closing:
        if (open_ == noBlock) {
            return fail("GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.");
        }
        trimLargeText(blockText());
        open_ = noBlock;
        break;
    default:
        if (open_ != noBlock) {
            appendText(begin, end, true);
        }
        break;
    }
    ++lineNumber_;
    return true;
}

// From the end of the keyword on, which the first word begins with; that word may go on.
bool SourceReader::openBlock(const char* afterKeyword, const char* end) {
    const char* typeBegin = skipSpace(skipWord(afterKeyword, end), end);
    const char* typeEnd = skipWord(typeBegin, end);
    const char* nameBegin = skipSpace(typeEnd, end);
    const char* nameEnd = skipWord(nameBegin, end);
    std::string typeName(typeBegin, typeEnd);
    const std::string blockName(nameBegin, nameEnd);
    open_ = GlShaderMgr::ShaderInfoList.size();
    return GlShaderMgr::AllocateShdrInfo(typeName, blockName);
}

// Room for the line feed is made with the rest, so a huge line is not moved again for it.
void SourceReader::appendText(const char* begin, const char* end, bool lineFeedAfter) {
    std::string& text = blockText();
    const auto size = static_cast<std::size_t>(end - begin);
    const std::size_t ahead = expectedBytes_ > fedBytes_ ? expectedBytes_ - fedBytes_ : 0;
    reserveMore(text, size + (lineFeedAfter ? 1 : 0), ahead);
    if (size > 0) {
        text.append(begin, size);
    }
    if (lineFeedAfter) {
        text.push_back('\n');
    }
}

// The run's lines keep their own line feeds.
void SourceReader::flushRun() {
    if (runBegin_ != runEnd_) {
        appendText(runBegin_, runEnd_);
    }
    runBegin_ = runEnd_ = nullptr;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::size_t regularFileSize(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return 0;
    }
    return static_cast<std::size_t>(info.st_size);
}

bool isDirectory(std::FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool GlShaderMgr::LoadShaderSource(const std::string& fileName) {
    return LoadShaderSource(fileName, defaultChunkBytes);
}

bool GlShaderMgr::LoadShaderSource(const std::string& fileName, std::size_t chunkBytes) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "r"));
    // A directory opens on this system but cannot be read: for the user it is no file.
    if (file == nullptr || isDirectory(file.get())) {
        std::cerr << "GlShaderMgr::LoadShaderSource: Failed to open shader source file " << fileName
                  << "." << std::endl;
        return false;
    }
    const std::size_t capacity = chunkBytes > 0 ? chunkBytes : 1;
    const std::unique_ptr<char[]> chunk(new char[capacity]);
    const LoadInProgress loading;
    SourceReader reader(fileName, regularFileSize(file.get()));
    // A read error ends the reading as the end of the file does.
    for (;;) {
        const std::size_t got = std::fread(chunk.get(), 1, capacity, file.get());
        if (got == 0) {
            return reader.finish();
        }
        if (!reader.feed(chunk.get(), got)) {
            return false;
        }
    }
}

bool GlShaderMgr::AllocateShdrInfo(std::string& typeName, const std::string& blockName) {
    // The letters A to Z alone, not tolower: glfwInit takes LC_CTYPE from the environment,
    // and a user's locale must not change what a type name reads as ("PIXELSHADER" is
    // "pIxelshader" to tolower under tr_TR). Every other byte stays as it is.
    for (char& c : typeName) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    int32_t type = -1;
    for (std::size_t i = 0; i < ShaderTypeNames.size(); ++i) {
        if (typeName == ShaderTypeNames[i]) {
            type = static_cast<int32_t>(i);
        }
    }
    if (type < 0) {
        std::cerr << "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" << typeName << "'."
                  << std::endl;
        return false;
    }
    if (!loadInProgress) {
        blockNames().rebuild(ShaderInfoList);
    }
    if (!blockNames().claim(ShaderInfoList, blockName)) {
        std::cerr << "GlShaderMgr::AllocateShdrInfo: Duplicated shader code block name `"
                  << blockName << "'." << std::endl;
        return false;
    }
    ShdrInfo& record = ShaderInfoList.emplace_back();
    record.shaderType = type;
    record.blockName = blockName;
    blockNames().recorded(ShaderInfoList);
    return true;
}
