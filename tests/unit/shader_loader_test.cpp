// The shader file loader: file text in, records, result and standard-error lines out.
#include "GlShaderMgr.h"
#include "capture.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::string_literals;
using ShdrInfo = GlShaderMgr::ShdrInfo;

// Writes shader text to a scratch file, runs GlShaderMgr::LoadShaderSource on it and compares the
// return value, the records left in ShaderInfoList and the exact bytes sent to standard error. A
// table of cases is run as it stands, again under a Turkish locale and, for rows without a CR,
// with CR LF line ends; single tests after it cover repeated loads, direct calls, pipes and large
// input. ShaderInfoList is shared by the whole process: loadText empties it before loading, while
// load on its own adds to what is there, and tests of repeated loads depend on that difference.
struct Record {
    int32_t type;
    std::string name;
    std::string source;
    // Comparing two vectors of records uses this element by element, so the order of the records
    // in the list is tested along with their contents.
    bool operator==(const Record& o) const {
        return type == o.type && name == o.name && source == o.source;
    }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. PrintToString quotes
// and escapes the text, so that a CR or a NUL byte can be seen in the failure message.
void PrintTo(const Record& r, std::ostream* os) {
    *os << "{" << r.type << ", " << ::testing::PrintToString(r.name) << ", "
        << ::testing::PrintToString(r.source) << "}";
}

// What one call of load left behind. The records are the whole list after the call, earlier loads
// included, and err is everything captured from standard error during it.
struct Outcome {
    bool result = false;
    std::vector<Record> records;
    std::string err;
};

// A scratch directory for the files under test, removed afterwards.
class ScratchFile {
  public:
    ScratchFile() {
        // mkdtemp writes the name it chose over the six X's, so the template has to be a writable
        // array and not a string literal. dir_ takes its own copy before the array goes out of
        // scope.
        char templ[] = "/tmp/stitchline-loader-XXXXXX";
        const char* made = mkdtemp(templ);
        dir_ = made != nullptr ? made : "";
        path_ = dir_ + "/case.glsl";
    }
    ~ScratchFile() {
        // rmdir removes only an empty directory, so the file goes first. The results are ignored
        // because a test may have removed the file already or never have written one.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // A copy would name the same directory, and the first of the two to be destroyed would delete
    // it while the other still used it.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const std::string& text) const {
        // Truncating lets one test write a second text to the same path with nothing left of the
        // first. The stream closes when the function returns, so the text is complete before a
        // load opens the file.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }
    void remove() const { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

// Copies the shared list into records that can be compared and printed. openingLine is left out
// and has a test of its own. The check inside is an EXPECT, so a stored shader object fails the
// test but the copying goes on.
std::vector<Record> recordsNow() {
    std::vector<Record> out;
    for (const ShdrInfo& r : GlShaderMgr::ShaderInfoList) {
        EXPECT_EQ(r.shaderObject, 0u) << "the loader never stores a shader object";
        out.push_back(Record{r.shaderType, r.blockName, r.sourceCode});
    }
    return out;
}

// Clears nothing first: names from earlier loads are still taken, and their records come back in
// front of the new ones. Tests that need an empty list go through loadText or rely on SetUp.
Outcome load(const std::string& path) {
    Outcome o;
    CapturedStream err(2);
    o.result = GlShaderMgr::LoadShaderSource(path);
    o.err = err.text();
    o.records = recordsNow();
    return o;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. With "\n" to "\r\n", "a\nb" is found at 1, becomes "a\r\nb", and the next
// search starts at 3; starting at 2 would find the same line feed without end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// "{file}" in an expected message stands for the path of the file under test.
std::string lineReport(int line) {
    return "     Error on line " + std::to_string(line) + " of {file}.\n";
}

const std::string nestedBegin =
    "GlShaderMgr::LoadShaderSource: Unexpected #beginglsl while reading source code.\n";
const std::string strayEnd = "GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.\n";
const std::string eofInBlock =
    "GlShaderMgr::LoadShaderSource: Unexpected EOF encountered, missing #endglsl.\n";
const std::string noBlock = "GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!\n";

// The type is passed as the message shows it, that is with A to Z already lower-cased and bytes
// from 0x80 up unchanged.
std::string invalidType(const std::string& type) {
    return "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `" + type + "'.\n";
}
std::string duplicateName(const std::string& name) {
    return "GlShaderMgr::AllocateShdrInfo: Duplicated shader code block name `" + name + "'.\n";
}

// One row of the table. err is the complete expected standard error, not a part of it, and records
// is the complete list, including the blocks that a failed load keeps.
struct LoadCase {
    const char* what;
    std::optional<std::string> text; // none: there is no file
    bool result;
    std::vector<Record> records;
    std::string err;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }

// Reported lines count from 1, and at the end of the file the line after the last one read is
// given: "a\nb\nc" and "a\nb\nc\n" both report 4, an empty file 1. In a stored source every line
// ends in a line feed, even a last line the file ends without.
const std::vector<LoadCase>& loadCases() {
    // Built on the first call and kept for the rest of the run, so rowsForCrLf filters the same
    // rows that the full table is run from.
    static const std::vector<LoadCase> cases = {
        {"two blocks with a note, a blank line and a mixed-case type",
         "any note\n#beginglsl vertexshader A\nline 3\nline 4\nline 5\n#endglsl\n\n"
         "#beginglsl FragmentShader B\nline 9\nline 10\n#endglsl\n",
         true,
         {{0, "A", "line 3\nline 4\nline 5\n"}, {1, "B", "line 9\nline 10\n"}},
         ""},
        {"no file to open",
         std::nullopt,
         false,
         {},
         "GlShaderMgr::LoadShaderSource: Failed to open shader source file {file}.\n"},
        {"an opening line inside a block keeps the text read so far",
         "#beginglsl vertexshader A\nx\n  #beginglsl fragmentshader B\ny\n#endglsl\n",
         false,
         {{0, "A", "x\n"}},
         nestedBegin + lineReport(3)},
        {"a closing line outside any block",
         "note\n\t#endglsl\n",
         false,
         {},
         strayEnd + lineReport(2)},
        {"a type name that is not in the table",
         "\n#beginglsl vertex A\n",
         false,
         {},
         invalidType("vertex") + lineReport(2)},
        {"one name for two types is a duplicate",
         "#beginglsl vertexshader A\n#endglsl\n#beginglsl fragmentshader A\n#endglsl\n",
         false,
         {{0, "A", ""}},
         duplicateName("A") + lineReport(3)},
        {"a taken name ends the reading: no block and no error after it is read",
         "#beginglsl vertexshader A\nx\n#endglsl\n#beginglsl fragmentshader A\ny\n#endglsl\n"
         "#beginglsl fragmentshader B\nz\n#endglsl\n#beginglsl pixelshader C\n",
         false,
         {{0, "A", "x\n"}},
         duplicateName("A") + lineReport(4)},
        {"a taken name before a block that is most of the file and has no end",
         "#beginglsl vertexshader A\n#endglsl\n#beginglsl vertexshader A\n#endglsl\n"
         "#beginglsl codeblock B\nthe first long line of text in B\nthe second long line of B\n"
         "the third long line of text in B\nthe fourth long line of text in B\n",
         false,
         {{0, "A", ""}},
         duplicateName("A") + lineReport(3)},
        {"the end of the file inside a block, last line without a line feed",
         "#beginglsl vertexshader A\nx\ny",
         false,
         {{0, "A", "x\ny\n"}},
         eofInBlock + lineReport(4)},
        {"the end of the file inside a block, after a line feed",
         "#beginglsl vertexshader A\nx\n",
         false,
         {{0, "A", "x\n"}},
         eofInBlock + lineReport(3)},
        {"an empty file", "", false, {}, noBlock + lineReport(1)},
        {"notes only", "a\nb\nc\n", false, {}, noBlock + lineReport(4)},
        {"notes only, the last without a line feed", "a\nb\nc", false, {}, noBlock + lineReport(4)},
        {"the type is the word after the one that begins with #beginglsl",
         "#beginglslvertexshader A\n",
         false,
         {},
         invalidType("a") + lineReport(1)},
        {"keywords that go on still open and close",
         "#beginglslx vertexshader A\nx\n#endglslx\n",
         true,
         {{0, "A", "x\n"}},
         ""},
        {"near-keywords are ordinary lines, dropped outside and kept inside",
         "#begin vertexshader A\n#BEGINGLSL vertexshader A\n#beginglsl vertexshader A\n"
         "#begin x\n#BEGINGLSL y\n#endgls\n#ENDGLSL\n#endglsl\n",
         true,
         {{0, "A", "#begin x\n#BEGINGLSL y\n#endgls\n#ENDGLSL\n"}},
         ""},
        {"a keyword that is not the first word is source text",
         "#beginglsl vertexshader A\nx #beginglsl y\ny #endglsl\n#endglsl\n",
         true,
         {{0, "A", "x #beginglsl y\ny #endglsl\n"}},
         ""},
        {"an indented closing line with words after it",
         "#beginglsl vertexshader A\nx\n \t #endglsl trailing words\n",
         true,
         {{0, "A", "x\n"}},
         ""},
        {"type names in any letter case",
         "#beginglsl VERTEXSHADER a\n#endglsl\n#beginglsl VertexShader b\n#endglsl\n"
         "#beginglsl vertexShader c\n#endglsl\n#beginglsl GEOMETRYshader d\n#endglsl\n"
         "#beginglsl fragmentSHADER e\n#endglsl\n",
         true,
         {{0, "a", ""}, {0, "b", ""}, {0, "c", ""}, {2, "d", ""}, {1, "e", ""}},
         ""},
        {"a refused type is shown lower-cased",
         "#beginglsl PixelShader P\n",
         false,
         {},
         invalidType("pixelshader") + lineReport(1)},
        {"a refused type in capitals is lower-cased letter by letter, I included",
         "#beginglsl PIXELSHADER x\n",
         false,
         {},
         invalidType("pixelshader") + lineReport(1)},
        {"the keyword alone", "#beginglsl\n", false, {}, invalidType("") + lineReport(1)},
        {"a missing name, then a second missing name",
         "#beginglsl vertexshader\n#endglsl\n#beginglsl fragmentshader\n#endglsl\n",
         false,
         {{0, "", ""}},
         duplicateName("") + lineReport(3)},
        {"names differ by letter case",
         "#beginglsl vertexshader Main\n#endglsl\n#beginglsl fragmentshader main\n#endglsl\n",
         true,
         {{0, "Main", ""}, {1, "main", ""}},
         ""},
        {"an empty code block is type 3",
         "#beginglsl codeblock C\n#endglsl\n",
         true,
         {{3, "C", ""}},
         ""},
        {"blank lines, indentation and trailing comments are kept",
         "#beginglsl vertexshader A\n\n    indented(); // trailing comment\n\t\ttabbed\n\n"
         "#endglsl\n",
         true,
         {{0, "A", "\n    indented(); // trailing comment\n\t\ttabbed\n\n"}},
         ""},
        {"a closing line without a line feed",
         "#beginglsl vertexshader A\nx\n#endglsl",
         true,
         {{0, "A", "x\n"}},
         ""},
        {"CR LF line ends read as LF",
         "note\r\n#beginglsl vertexshader A\r\n  x\r\n\r\n#endglsl\r\n",
         true,
         {{0, "A", "  x\n\n"}},
         ""},
        {"a CR that is not before a line feed stays",
         "#beginglsl vertexshader A\nx\ry\r\r\n#endglsl\nz\r",
         true,
         {{0, "A", "x\ry\r\n"}},
         ""},
        {"an error in the second block keeps the first",
         "#beginglsl vertexshader A\nx\n#endglsl\n#beginglsl shader B\ny\n#endglsl\n",
         false,
         {{0, "A", "x\n"}},
         invalidType("shader") + lineReport(4)},
        {"the type is tested before the name",
         "#beginglsl vertexshader A\n#endglsl\n#beginglsl bogus A\n",
         false,
         {{0, "A", ""}},
         invalidType("bogus") + lineReport(3)},
        {"bytes of 0x80 and above stay as they are",
         "#beginglsl V\xC9RTEXSHADER \xC9t\xE9\n",
         false,
         {},
         invalidType("v\xC9rtexshader") + lineReport(1)},
        {"NUL bytes are ordinary bytes of a line",
         "#beginglsl vertexshader A\x00"
         "B\nx\x00y\n\x00\n#endglsl\n"s,
         true,
         {{0,
           "A\x00"
           "B"s,
           "x\x00y\n\x00\n"s}},
         ""},
        {"a NUL byte inside a type name",
         "#beginglsl vertex\x00shader A\n"s,
         false,
         {},
         invalidType("vertex\x00shader"s) + lineReport(1)},
        {"words are split on the six white-space characters",
         "#beginglsl\tvertexshader\v\fA\t\x0b extra words\n#endglsl\n",
         true,
         {{0, "A", ""}},
         ""},
        {"a non-breaking space is no white space",
         "#beginglsl vertexshader\xA0"
         "A\n",
         false,
         {},
         invalidType("vertexshader\xA0"
                     "a") +
             lineReport(1)},
        {"a block that is most of the file, then a small one",
         "#beginglsl vertexshader A\n  the first of three long lines\n"
         "  the second of three long lines\n  the third of three long lines\n#endglsl\n"
         "#beginglsl fragmentshader B\ny\n#endglsl\n",
         true,
         {{0, "A",
           "  the first of three long lines\n  the second of three long lines\n"
           "  the third of three long lines\n"},
          {1, "B", "y\n"}},
         ""},
        {"the end of the file inside a block that is most of it, CRs not before a line feed",
         "#beginglsl vertexshader A\na long line with a CR\rinside it\r\r\n"
         "and a last line that ends in a CR\r",
         false,
         {{0, "A", "a long line with a CR\rinside it\r\nand a last line that ends in a CR\r\n"}},
         eofInBlock + lineReport(4)},
        {"a byte-order mark before an opening first line is skipped",
         "\xEF\xBB\xBF#beginglsl vertexshader A\nx\n#endglsl\n",
         true,
         {{0, "A", "x\n"}},
         ""},
        {"a byte-order mark anywhere but the start is text",
         "\xEF\xBB\xBFnote\n#beginglsl vertexshader A\n\xEF\xBB\xBFx\n\xEF\xBB\xBF#endglsl\n",
         false,
         {{0, "A", "\xEF\xBB\xBFx\n\xEF\xBB\xBF#endglsl\n"}},
         eofInBlock + lineReport(5)},
        {"an opening line inside a block that is most of the file",
         "#beginglsl codeblock A\nthe first long line of text\nthe second long line of text\n"
         "#beginglsl vertexshader B\n",
         false,
         {{3, "A", "the first long line of text\nthe second long line of text\n"}},
         nestedBegin + lineReport(4)},
    };
    return cases;
}

// The first problem the title shows is the messages' own: the line of the line report and
// the first message without the function it comes from; for a file that cannot be opened,
// line 0 and the system's reason.
GlShaderMgr::Problem problemOf(const std::string& err) {
    if (err.empty()) {
        // A row without messages expects a default-built Problem, so a successful load must leave
        // none behind.
        return {};
    }
    const std::size_t report = err.find("     Error on line ");
    // Only the row without a file has a message and no line report, so the missing report is what
    // tells that case. The text is the C library's for ENOENT.
    if (report == std::string::npos) {
        return {0, "No such file or directory"};
    }
    const std::string first = err.substr(0, err.find('\n'));
    // The searched text is 19 characters long, so stoul starts at the digits and stops at the
    // blank behind them. The "::" in the function's name is not followed by a blank, so the first
    // ": " is the end of that name. nestedBegin with lineReport(3) gives 3 and "Unexpected
    // #beginglsl while reading source code."
    return {std::stoul(err.substr(report + 19)), first.substr(first.find(": ") + 2)};
}

class ShaderLoaderTest : public ::testing::Test {
  protected:
    // The list outlives a test, and a name left in it would make a later load fail as a duplicate.
    // It is therefore emptied both before and after.
    void SetUp() override { GlShaderMgr::ShaderInfoList.clear(); }
    void TearDown() override { GlShaderMgr::ShaderInfoList.clear(); }

    // Starts from an empty list and puts the file in the wanted state before loading. Without a
    // text the file is removed, so that opening it fails even if the same test wrote one earlier.
    Outcome loadText(const std::optional<std::string>& text) {
        GlShaderMgr::ShaderInfoList.clear();
        if (text) {
            file.write(*text);
        } else {
            file.remove();
        }
        return load(file.path());
    }
    void expectOutcome(const Outcome& got, const LoadCase& c) {
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.records, c.records);
        // The scratch path is known only at run time, so the placeholder is filled in here and not
        // in the table.
        EXPECT_EQ(got.err, replaceAll(c.err, "{file}", file.path()));
        // The row's text still holds "{file}" here, which does no harm: neither the line number
        // nor the first message of a line-reported error contains the path. FirstProblem is shared
        // too, so no other load may come between the one under test and this check.
        const GlShaderMgr::Problem expected = problemOf(c.err);
        EXPECT_EQ(GlShaderMgr::FirstProblem.line, expected.line);
        EXPECT_EQ(GlShaderMgr::FirstProblem.text, expected.text);
    }

    // GoogleTest builds a new fixture object for each test, so each one has a scratch directory of
    // its own.
    ScratchFile file;
};

// Each row of the table is a test of its own, named after what it shows.
class LoaderRow : public ShaderLoaderTest, public ::testing::WithParamInterface<LoadCase> {};
// A separate type lets this suite be instantiated with fewer rows than LoaderRow, while both use
// the same fixture helpers.
class LoaderRowWithCrLf : public LoaderRow {};

// The rows with a file and no CR of their own, to be read again with CR LF line ends.
std::vector<LoadCase> rowsForCrLf() {
    std::vector<LoadCase> rows;
    for (const LoadCase& c : loadCases()) {
        // A CR already in the text would change the meaning of a row: "y\r\n" would become
        // "y\r\r\n", which the loader reads as a line ending in a CR that is kept. Requiring a
        // text also lets the test that uses these rows dereference it unchecked.
        if (c.text && c.text->find('\r') == std::string::npos) {
            rows.push_back(c);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderRow, ::testing::ValuesIn(loadCases()), NamedByWhat());
INSTANTIATE_TEST_SUITE_P(Table, LoaderRowWithCrLf, ::testing::ValuesIn(rowsForCrLf()),
                         NamedByWhat());

TEST_P(LoaderRow, GivesItsRecordsResultAndMessages) {
    expectOutcome(loadText(GetParam().text), GetParam());
}

// LC_ALL set to tr_TR.UTF-8 and taken as LC_CTYPE while it lives, as glfwInit takes it.
class TurkishLocale {
  public:
    TurkishLocale() {
        const char* const before = std::getenv("LC_ALL");
        // The value is copied before setenv, which may invalidate the pointer from getenv. An
        // empty optional records that the variable was not set, so that the destructor unsets it
        // again and does not leave it set to nothing.
        saved_ = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        setenv("LC_ALL", "tr_TR.UTF-8", 1);
        // LC_ALL outranks LC_CTYPE and LANG when the locale is taken from the environment. If the
        // system lacks the locale, setlocale returns null and changes nothing; a constructor
        // cannot use ASSERT_TRUE, so the result is kept for the test to ask for.
        taken_ = std::setlocale(LC_CTYPE, "") != nullptr;
    }
    ~TurkishLocale() {
        // "C" is the locale a program starts in. Without this step, tests run later in the same
        // process would still have the Turkish rules for letters.
        std::setlocale(LC_CTYPE, "C");
        if (saved_) {
            setenv("LC_ALL", saved_->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;
    bool taken() const { return taken_; }

  private:
    std::optional<std::string> saved_;
    bool taken_ = false;
};

// The program runs in the user's locale (glfwInit takes LC_CTYPE from the environment); a
// locale whose tolower differs from C's must change nothing, messages included.
TEST_P(LoaderRow, GivesTheSameOutcomeUnderATurkishLocale) {
    const TurkishLocale turkish;
    ASSERT_TRUE(turkish.taken()) << "the locale tr_TR.UTF-8 is missing (scripts/setup.sh makes it)";
    expectOutcome(loadText(GetParam().text), GetParam());
}

// Where tolower makes "I" something other than "i", as it does there, the locale bites.
TEST(TurkishLocaleTest, LowerCasesCapitalIAsCDoesNot) {
    const TurkishLocale turkish;
    ASSERT_TRUE(turkish.taken()) << "the locale tr_TR.UTF-8 is missing (scripts/setup.sh makes it)";
    // In UTF-8 the Turkish dotless i takes two bytes, which tolower cannot return for one
    // character. The check therefore asks only that the result is not 'i'.
    EXPECT_NE(std::tolower('I'), 'i') << "under tr_TR.UTF-8 the locale rows show nothing";
}

TEST_P(LoaderRowWithCrLf, GivesTheSameOutcomeByteForByte) {
    // The expected outcome is the row's own, unchanged: the records must hold plain line feeds,
    // and the reported line numbers must not move because of the added bytes.
    expectOutcome(loadText(replaceAll(*GetParam().text, "\n", "\r\n")), GetParam());
}

TEST_F(ShaderLoaderTest, AFileThatCannotBeOpenedLeavesTheListAsItWas) {
    ASSERT_TRUE(loadText("#beginglsl vertexshader A\n#endglsl\n").result);
    file.remove();
    // This has to be load: loadText would empty the list, and nothing would be left to show that a
    // failed opening keeps it.
    const Outcome o = load(file.path());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.err, "GlShaderMgr::LoadShaderSource: Failed to open shader source file " +
                         file.path() + ".\n");
    EXPECT_EQ(o.records, (std::vector<Record>{{0, "A", ""}}));
}

TEST_F(ShaderLoaderTest, ReadingTheSameFileAgainFailsAtItsFirstOpeningLine) {
    const std::string text = "note\n#beginglsl vertexshader A\nx\n#endglsl\n"
                             "#beginglsl fragmentshader B\ny\n#endglsl\n";
    const std::vector<Record> first = {{0, "A", "x\n"}, {1, "B", "y\n"}};
    ASSERT_EQ(loadText(text).records, first);
    const Outcome again = load(file.path());
    EXPECT_FALSE(again.result);
    EXPECT_EQ(again.err, duplicateName("A") + "     Error on line 2 of " + file.path() + ".\n");
    EXPECT_EQ(again.records, first);
}

TEST_F(ShaderLoaderTest, ASecondFileWithoutBlocksFailsThoughTheListHoldsRecords) {
    ASSERT_TRUE(loadText("#beginglsl vertexshader A\n#endglsl\n").result);
    file.write("only\nnotes\n");
    const Outcome o = load(file.path());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.err, noBlock + "     Error on line 3 of " + file.path() + ".\n");
    EXPECT_EQ(o.records.size(), 1u);
}

TEST_F(ShaderLoaderTest, FilesThatAppendTogetherKeepTheirOrder) {
    ASSERT_TRUE(loadText("#beginglsl vertexshader A\na\n#endglsl\n").result);
    file.write("#beginglsl fragmentshader B\nb\n#endglsl\n");
    const Outcome o = load(file.path());
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.records, (std::vector<Record>{{0, "A", "a\n"}, {1, "B", "b\n"}}));
}

// A compiler numbers a block's lines from 1, and the window's title shows the file's: each
// record knows the file's line of its opening line, a byte-order mark and CR LF changing
// nothing, and a second file's lines are its own.
TEST_F(ShaderLoaderTest, EachRecordKnowsTheFileLineOfItsOpeningLine) {
    ASSERT_TRUE(loadText("\xEF\xBB\xBFnote\r\n\r\n#beginglsl vertexshader A\r\nx\r\n#endglsl\r\n"
                         "#beginglsl fragmentshader B\n#endglsl\n\n  #beginglsl codeblock C\n"
                         "y\nz\n#endglsl\n")
                    .result);
    file.write("\n#beginglsl geometryshader D\n#endglsl\n");
    ASSERT_TRUE(load(file.path()).result);
    // AllocateShdrInfo changes the type it is given, so it needs a variable and not a literal.
    std::string type = "codeblock";
    ASSERT_TRUE(GlShaderMgr::AllocateShdrInfo(type, "E"));
    std::vector<std::size_t> lines;
    lines.reserve(GlShaderMgr::ShaderInfoList.size());
    for (const ShdrInfo& r : GlShaderMgr::ShaderInfoList) {
        lines.push_back(r.openingLine);
    }
    EXPECT_EQ(lines, (std::vector<std::size_t>{3, 6, 9, 2, 0}));
}

TEST_F(ShaderLoaderTest, AllocateShdrInfoLowerCasesTheTypeInPlaceAndKeepsTheName) {
    std::string type = "GeometryShader";
    const std::string name = "Name";
    CapturedStream err(2);
    EXPECT_TRUE(GlShaderMgr::AllocateShdrInfo(type, name));
    // A refused type is lower-cased in place as well: T becomes t, while the byte 0xC9 stays.
    std::string bad = "Tessellation\xC9";
    EXPECT_FALSE(GlShaderMgr::AllocateShdrInfo(bad, "Other"));
    std::string again = "codeblock";
    EXPECT_FALSE(GlShaderMgr::AllocateShdrInfo(again, name));
    // Called directly, AllocateShdrInfo writes its message alone; the line report appears only in
    // a load. The second refusal comes although the types differ, since one name may be used only
    // once across all types.
    EXPECT_EQ(err.text(), invalidType("tessellation\xC9") + duplicateName("Name"));
    EXPECT_EQ(type, "geometryshader");
    EXPECT_EQ(bad, "tessellation\xC9");
    EXPECT_EQ(name, "Name");
    EXPECT_EQ(recordsNow(), (std::vector<Record>{{2, "Name", ""}}));
}

TEST_F(ShaderLoaderTest, NameCheckFollowsRecordsAppendedByAnyCodeAndAListStartedAgain) {
    // Appending to the list directly goes past AllocateShdrInfo, so the check for duplicates
    // cannot rely only on names that were registered through it.
    GlShaderMgr::ShaderInfoList.push_back(ShdrInfo{1, "Direct", "", 0});
    file.write("#beginglsl vertexshader Direct\n#endglsl\n");
    Outcome o = load(file.path());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.err, duplicateName("Direct") + "     Error on line 1 of " + file.path() + ".\n");

    // After the list is cleared the same name must be free again. Anything remembered from the old
    // list would wrongly refuse it.
    GlShaderMgr::ShaderInfoList.clear();
    o = load(file.path());
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.records, (std::vector<Record>{{0, "Direct", ""}}));
}

TEST_F(ShaderLoaderTest, ManyBlocksAreAllCheckedForDuplicates) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "#beginglsl vertexshader b" + std::to_string(i) + "\nline " + std::to_string(i) +
                "\n#endglsl\n";
    }
    const std::string repeated = "#beginglsl fragmentshader b1234\n";
    const Outcome o = loadText(text + repeated);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.err, duplicateName("b1234") + "     Error on line 15001 of " + file.path() + ".\n");
    ASSERT_EQ(o.records.size(), 5000u);
    EXPECT_EQ(o.records[4999], (Record{0, "b4999", "line 4999\n"}));
}

// Two names whose hashes agree in their low 32 bits are still told apart by their text, in
// a load and in a check after one.
TEST_F(ShaderLoaderTest, NamesOfTheSameIndexHashAreStillDifferentNames) {
    // The values of std::hash differ between standard libraries, so a colliding pair is searched
    // for at run time and not written down. The map keeps the first name seen for each 32-bit
    // value.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first;
    std::string second;
    // Two million names over 2^32 values should give about 2000000² / 2^33, or some 466, colliding
    // pairs, so a search with an evenly spread hash ends long before the limit. second doubles as
    // the stop flag, since no generated name is empty.
    for (int i = 0; second.empty() && i < 2000000; ++i) {
        std::string name = "n" + std::to_string(i);
        const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
        // emplace inserts nothing when the key is present and returns the entry already there, so
        // at->second is the earlier name with the same hash.
        const auto [at, added] = seen.emplace(hash, name);
        if (!added) {
            first = at->second;
            second = name;
        }
    }
    ASSERT_FALSE(second.empty()) << "no two names of the same 32-bit hash found";
    const Outcome o = loadText("#beginglsl codeblock " + first +
                               "\n#endglsl\n#beginglsl codeblock " + second + "\n#endglsl\n");
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.records, (std::vector<Record>{{3, first, ""}, {3, second, ""}}));

    CapturedStream err(2);
    // Both names must be found as taken although they share a hash. Asking in the reverse of the
    // order they were added in keeps the check from depending on which one is met first.
    for (const std::string& name : {second, first}) {
        std::string type = "codeblock";
        EXPECT_FALSE(GlShaderMgr::AllocateShdrInfo(type, name));
    }
    EXPECT_EQ(err.text(), duplicateName(second) + duplicateName(first));
    EXPECT_EQ(GlShaderMgr::ShaderInfoList.size(), 2u);
}

// A pipe tells no size: what it brings is read to its end all the same.
TEST_F(ShaderLoaderTest, AFileWithoutASizeIsReadToItsEnd) {
    std::string lines;
    // Stops at the first length of 20000 bytes or more, far below the 65536 bytes a Linux pipe
    // holds by default. A longer text could block the write below, as nothing reads until it
    // returns.
    for (int i = 0; lines.size() < 20000; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    const std::string text = "#beginglsl codeblock piped\r\n" + lines + "#endglsl";
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    // Less than a pipe holds, so that it is written whole before it is read.
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // A reader sees the end of a pipe only when every write end is closed. Left open, this one
    // would keep the load waiting for more.
    close(ends[1]);
    // The path under /proc opens the read end by name, as if it were a file. ends[0] must stay
    // open until the load returns, or the path would no longer lead to the pipe.
    const Outcome o = load("/proc/self/fd/" + std::to_string(ends[0]));
    close(ends[0]);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.records, (std::vector<Record>{{3, "piped", replaceAll(lines, "\r\n", "\n")}}));
}

// Blocks and lines of megabytes arrive whole, CR LF and all.
TEST_F(ShaderLoaderTest, LargeBlocksAndLongLinesArriveWhole) {
    std::string lines;
    for (int i = 0; lines.size() < (std::size_t{3} << 20); ++i) {
        lines += "    value" + std::to_string(i) + " = value * 2.0;\n";
    }
    const std::string longLine(std::size_t{5} << 20, 'x');
    const std::string spaces(std::size_t{2} << 20, ' ');
    // The first run of spaces stands in front of a closing line, which must still close its block
    // after 2 MiB of indentation and leave nothing in the source. The second run is a line of
    // source on its own and is kept.
    const std::string text = "#beginglsl vertexshader lines\n" + lines + "#endglsl\n" +
                             "#beginglsl fragmentshader long\n" + longLine + "\r\n" + spaces +
                             "#endglsl\n#beginglsl codeblock tail\n" + spaces + "\n#endglsl\n";
    const std::vector<Record> expected = {
        {0, "lines", lines}, {1, "long", longLine + "\n"}, {3, "tail", spaces + "\n"}};
    const Outcome o = loadText(text);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.err, "");
    // Stops the test when the count is wrong, so that the loop below cannot index past the end of
    // o.records.
    ASSERT_EQ(o.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A failing EXPECT_EQ would print both records in full, megabytes of text; this names only
        // the index.
        EXPECT_TRUE(o.records[i] == expected[i]) << "record " << i;
    }
}

} // namespace
