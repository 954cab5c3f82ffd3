// Where a compiler's log puts an error, in the forms of the common drivers, and the window
// title a problem makes.
#include "compile_log.h"
#include "window_title.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A warning of Mesa's preprocessor, as llvmpipe gives it for "#define __x 1".
const char* const reservedNameWarning = "0:3(9): preprocessor warning: Macro names containing "
                                        "\"__\" are reserved for use by the implementation.";

// Each sample goes through compileLogError alone, and both line and text must match. The line is
// the number after the source string's: "3:140(22)" gives 140, not 3 or 22, and "ERROR: 2:1001:"
// gives 1001. NVIDIA's form has it in the brackets where Mesa has the column, so "0(7)" gives 7.
TEST(CompileLog, ErrorLinesInTheKnownFormsGiveTheirLineAndText) {
    const struct {
        const char* line;
        std::size_t number;
        // What is left once the position, the severity and NVIDIA's error code are off the front,
        // and blanks or a carriage return off the end. A bare "#error" is still a text, since the
        // directive belongs to the message.
        const char* text;
    } cases[] = {
        // Mesa
        {"0:7(19): error: `theColour' undeclared", 7, "`theColour' undeclared"},
        {"0:12(1): error: syntax error, unexpected NEW_IDENTIFIER", 12,
         "syntax error, unexpected NEW_IDENTIFIER"},
        {"3:140(22): error: type mismatch  ", 140, "type mismatch"},
        // Mesa's preprocessor: #error, a bad #if, an #if never closed (told at the #if)
        {"0:5(1): preprocessor error: #error fix the colour first", 5,
         "#error fix the colour first"},
        {"0:5(1): preprocessor error: #error", 5, "#error"},
        {"0:5(1): preprocessor error: #if with no expression", 5, "#if with no expression"},
        {"0:5(8): preprocessor error: syntax error, unexpected NEWLINE", 5,
         "syntax error, unexpected NEWLINE"},
        {"0:5(6): preprocessor error: Unterminated #if", 5, "Unterminated #if"},
        {"0:6(9): preprocessor error: Redefinition of macro A\r", 6, "Redefinition of macro A"},
        {"0:4(9): preprocessor error: Macro names starting with \"GL_\" are reserved.", 4,
         "Macro names starting with \"GL_\" are reserved."},
        // NVIDIA
        {"0(7) : error C1008: undefined variable \"theColour\"", 7,
         "undefined variable \"theColour\""},
        {"0(31) : error C0000: syntax error, unexpected '}' at token \"}\"\r", 31,
         "syntax error, unexpected '}' at token \"}\""},
        // glslang, AMD, Intel on Windows
        {"ERROR: 0:7: 'theColour' : undeclared identifier", 7,
         "'theColour' : undeclared identifier"},
        {"ERROR: 2:1001: '' : compilation terminated", 1001, "'' : compilation terminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto error = compileLogError(c.line);
        // Ends the test when there is no result: the checks below read through the optional, which
        // is undefined on an empty one.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->line, c.number);
        EXPECT_EQ(error->text, c.text);
    }
}

// The near misses fix the edges of the forms: the position starts at the first character, the
// severity is an error, the spacing and colons are exact, and the text is not blank. A line number
// too large to hold makes the line no match, rather than wrapping round to a wrong line.
TEST(CompileLog, LinesThatAreNoErrorOrOfNoKnownFormAreLeftAlone) {
    const char* const lines[] = {
        "",
        "0:7(19): warning: `x' used uninitialized",
        reservedNameWarning,
        "0:5(1): preprocessor error:",
        "0:5(1): preprocessor error:   ",
        "0:5(1): preprocessor: error: no such form",
        "0:5(1):  preprocessor error: two spaces",
        "0:5(1): preprocessor preprocessor error: twice",
        "0(7) : warning C7050: \"x\" might be used before being initialized",
        "WARNING: 0:7: 'x' : deprecated",
        "error: vertex shader lacks `main'",
        "0:7(19): error:",
        "0:7(19): error:    ",
        "0:(19): error: no line",
        "0:7: error: no column",
        ":7(19): error: no string",
        "0:7(19) error: no colon",
        "0(7) : error : no code",
        "0(7) : error C1008 no colon",
        "ERROR: 0:7 no colon",
        "ERROR: 0: no line",
        "ERROR: 1 compilation errors.  No code generated.",
        "0:99999999999999999999999(1): error: a line past any number",
        "  0:7(19): error: indented",
        "error 0:7(19): error: text before",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Nothing is read from the result, so a failure need not end the loop, and one run names
        // every sample that is wrongly matched.
        EXPECT_FALSE(compileLogError(line).has_value());
    }
}

// The whole log is read line by line in order. Here the warning at 3 is skipped, the error at 9 is
// taken and the one at 11 is not looked at for the result.
TEST(CompileLog, TheFirstErrorOfALogIsTakenPastWarningsAndNotes) {
    const std::string mesa = "0:3(10): warning: extension `GL_foo' unsupported\n"
                             "0:9(5): error: `a' undeclared\n"
                             "0:11(5): error: `b' undeclared\n";
    const auto first = firstCompileLogError(mesa);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->line, 9u);
    EXPECT_EQ(first->text, "`a' undeclared");
    const std::string preprocessor = std::string(reservedNameWarning) +
                                     "\n"
                                     "0:5(1): preprocessor error: #error fix the colour first\n\n";
    ASSERT_TRUE(firstCompileLogError(preprocessor).has_value());
    EXPECT_EQ(firstCompileLogError(preprocessor)->line, 5u);
    EXPECT_EQ(firstCompileLogError(preprocessor)->text, "#error fix the colour first");
    // The summary line also starts with "ERROR: " and a number, but has no "string:line:" after
    // it, so it cannot stand for a problem.
    const std::string glslang = "ERROR: 0:4: 'x' : undeclared identifier \n"
                                "ERROR: 1 compilation errors.  No code generated.\n";
    ASSERT_TRUE(firstCompileLogError(glslang).has_value());
    EXPECT_EQ(firstCompileLogError(glslang)->line, 4u);
    EXPECT_FALSE(firstCompileLogError("").has_value());
    // A log with text but no known form gives no result, just as an empty one does; callers have
    // to handle a failed compile without a line.
    EXPECT_FALSE(firstCompileLogError("Compile failed.\nsomething went wrong\n").has_value());
    // A last line without its line end is read too.
    EXPECT_EQ(firstCompileLogError("note\n0(2) : error C0000: last")->text, "last");
}

TEST(WindowTitle, NamesTheFileTheLineAndTheFirstProblemOnOneShortLine) {
    const struct {
        std::size_t line;
        std::string text;
        std::string title;
    } cases[] = {
        {0, "", "Stitchline"},
        {32, "'theColour' undeclared", "Stitchline - Stitchline.glsl:32: 'theColour' undeclared"},
        {0, "No such file or directory", "Stitchline - Stitchline.glsl: No such file or directory"},
        // One line: a log's line end or tab is no part of a title.
        {3, "two\nlines\tand a tab", "Stitchline - Stitchline.glsl:3: two lines and a tab"},
        // A block name is the file's bytes, which need not be UTF-8.
        {5, "error compiling na\xff\xc3me",
         "Stitchline - Stitchline.glsl:5: error compiling na??me"},
        {5, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8",
         "Stitchline - Stitchline.glsl:5: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"},
        // Overlong forms and surrogates are no UTF-8 either.
        {1, "\xc0\xaf \xed\xa0\x80", "Stitchline - Stitchline.glsl:1: ?? ???"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(windowTitle("Stitchline.glsl", {c.line, c.text}), c.title);
    }
}

// The limit counts bytes of the problem's text alone; the prefix and the three dots come on top of
// it.
TEST(WindowTitle, ALongProblemIsCutShortBetweenCharacters) {
    const std::string prefix = "Stitchline - Stitchline.glsl:7: ";
    std::string text(titleProblemLimit + 50, 'x');
    EXPECT_EQ(windowTitle("Stitchline.glsl", {7, text}),
              prefix + std::string(titleProblemLimit, 'x') + "...");
    // Two-byte characters: the cut falls before the one that would pass the limit.
    std::string accents;
    // One character of two bytes for each byte allowed, so the text is twice the limit long and
    // about half of its characters must go.
    for (std::size_t i = 0; i < titleProblemLimit; ++i) {
        accents += "\xc3\xa9";
    }
    const std::string title = windowTitle("Stitchline.glsl", {7, accents});
    // substr counts bytes too, so this expected value ends between characters only while
    // titleProblemLimit is even. With an odd limit it would end in half a character.
    EXPECT_EQ(title, prefix + accents.substr(0, titleProblemLimit) + "...");
    // A text of exactly the limit is kept whole and gets no dots; cutting starts one byte later.
    EXPECT_EQ(windowTitle("Stitchline.glsl", {7, std::string(titleProblemLimit, 'y')}),
              prefix + std::string(titleProblemLimit, 'y'));
}

} // namespace
