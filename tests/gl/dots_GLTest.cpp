// The dot list against a real context: its buffer read back, its drawing's state, its
// callbacks driven directly, and the assertion that guards the drag index.
#include "capture.h"
#include "dots.h"
#include "gl_context.h"
#include "input.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Room for 100 points of two 4-byte floats, 8 bytes each. The helpers read and fill the whole
// store, so this has to equal the size initDotBuffers allocates, which the first test checks.
constexpr int bufferBytes = 800;
// Not zero, because resetList fills dotArray with zeros: an upload that ran past the last point
// would copy zero bytes, and they would be told apart from untouched ones.
constexpr unsigned char sentinel = 0xA5;

// The i-th point these tests place: distinct, and never a sentinel pattern.
Dot point(int i) {
    // Point 0 is (-0.9, 0.8) and point 99 about (0.783, -0.487), so a full list of them stays
    // inside the -1 to 1 square.
    return Dot{-0.9f + 0.017f * static_cast<float>(i), 0.8f - 0.013f * static_cast<float>(i)};
}

// Bit for bit, on purpose: the buffer must hold the very floats of the list.
bool sameDot(const Dot& a, const Dot& b) {
    // With == on the floats, -0.0 would pass for 0.0 and a NaN would not match itself.
    return std::memcmp(&a, &b, sizeof a) == 0; // NOLINT(bugprone-suspicious-memory-comparison)
}

// The list, the drag index, the OpenGL names and the window size are globals shared by all tests
// in the process, so the fixture puts them back to a known state before and after each one.
class DotsGLTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        resetList();
        // The cursor tests' expected values rest on these sizes: across 800 pixels, 0 maps to -1
        // and 799 to 1.
        windowWidth = 800;
        windowHeight = 600;
        shaderProgram = 0;
        // As for a window just placed: no cursor event is known, so a press asks where the
        // pointer is, whatever place an earlier test's cursor events gave.
        window_pos_callback(GlContextEnvironment::window(), 0, 0);
        // Standard output is captured before the call, so an OpenGL error reported during the
        // set-up is kept for the first test to examine.
        CapturedStream out(1);
        initDotBuffers();
        initOutput = out.text();
    }

    // A test that stops at a failed ASSERT skips its own clean-up and may leave its program or
    // vertex array in use, so the bindings are cleared here before the fixture's objects are
    // deleted.
    void TearDown() override {
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glDeleteBuffers(1, &dotsVBO);
        glDeleteVertexArrays(1, &dotsVAO);
        // The deleted names are cleared so that no later code takes them for live objects.
        // Deleting name 0 is ignored by OpenGL, so a fixture whose objects were never made gets
        // through here as well.
        dotsVBO = 0;
        dotsVAO = 0;
        shaderProgram = 0;
        resetList();
        GlTest::TearDown();
    }

    // Writes the globals directly and uploads nothing: the buffer keeps its old bytes until the
    // next edit that uploads. A selectedVert of -1 means no point is being dragged.
    static void resetList() {
        std::fill(std::begin(dotArray), std::end(dotArray), Dot{0.0f, 0.0f});
        NumDots = 0;
        selectedVert = -1;
    }

    // Goes through addDot, so each point is uploaded as in the program. The points are numbered
    // from 0 whatever the list already holds; index k is point(k) only when the list was empty
    // before.
    static void placeDots(int count) {
        for (int i = 0; i < count; ++i) {
            addDot(point(i).x, point(i).y);
        }
    }

    // Leaves dotsVBO bound, so a test that checks the buffer binding has to do so before it calls
    // this or a helper built on it. dotsVBO needs its full 800 bytes of storage at the time.
    static std::vector<unsigned char> readBuffer() {
        std::vector<unsigned char> bytes(bufferBytes, 0);
        glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, bufferBytes, bytes.data());
        return bytes;
    }

    static void fillWithSentinel() {
        const std::vector<unsigned char> bytes(bufferBytes, sentinel);
        glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
        // Overwrites the bytes in place without allocating the store again, so the buffer's size
        // and usage stay as initDotBuffers made them.
        glBufferSubData(GL_ARRAY_BUFFER, 0, bufferBytes, bytes.data());
    }

    // The first NumDots points of the buffer are those of dotArray.
    static ::testing::AssertionResult bufferMirrorsList() {
        const std::vector<unsigned char> bytes = readBuffer();
        // With 3 points, 24 bytes are compared. Bytes past them are left out because a removed
        // last point may still lie there; an empty list compares nothing and passes.
        const size_t used = static_cast<size_t>(NumDots) * sizeof(Dot);
        if (std::memcmp(bytes.data(), dotArray, used) != 0) {
            return ::testing::AssertionFailure()
                   << "buffer differs from dotArray in its first " << NumDots << " points";
        }
        return ::testing::AssertionSuccess();
    }

    // After fillWithSentinel: exactly bytes [0, uploaded) were written, from dotArray.
    static ::testing::AssertionResult uploadedExactly(int uploaded) {
        // The check has two halves: the front must equal dotArray and the rest must still be the
        // sentinel. For uploaded == 0 the first half compares no bytes, and the second demands
        // that all 800 are untouched.
        const std::vector<unsigned char> bytes = readBuffer();
        if (std::memcmp(bytes.data(), dotArray, static_cast<size_t>(uploaded)) != 0) {
            return ::testing::AssertionFailure()
                   << "bytes 0.." << uploaded << " do not hold dotArray";
        }
        for (int i = uploaded; i < bufferBytes; ++i) {
            if (bytes[static_cast<size_t>(i)] != sentinel) {
                return ::testing::AssertionFailure() << "byte " << i << " was written";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // What initDotBuffers printed during SetUp, before the test body could capture anything.
    std::string initOutput;
};

GLint intState(GLenum name) {
    // OpenGL leaves the value alone when a query fails; starting at -1 keeps a failed query from
    // passing for a binding of 0.
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// Reads the state of the vertex array bound at the moment, so the caller binds dotsVAO first.
GLint attribState(GLuint index, GLenum name) {
    GLint value = -1;
    glGetVertexAttribiv(index, name, &value);
    return value;
}

TEST_F(DotsGLTest, InitMakesAnUnbound800ByteBufferReadByAttributeZero) {
    EXPECT_EQ(initOutput, "");
    // A name that was generated but never bound is not yet an object, so these two also show that
    // both names were bound once during the set-up.
    EXPECT_TRUE(glIsVertexArray(dotsVAO));
    EXPECT_TRUE(glIsBuffer(dotsVBO));
    EXPECT_EQ(intState(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(intState(GL_ARRAY_BUFFER_BINDING), 0);

    glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
    GLint size = 0;
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(size, 800);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // The attribute's layout and its source buffer are stored in the vertex array, which is why
    // they can still be read with the buffer itself unbound.
    glBindVertexArray(dotsVAO);
    EXPECT_EQ(attribState(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
    EXPECT_EQ(attribState(0, GL_VERTEX_ATTRIB_ARRAY_SIZE), 2);
    EXPECT_EQ(attribState(0, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT);
    EXPECT_EQ(attribState(0, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE);
    EXPECT_EQ(attribState(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 8);
    EXPECT_EQ(attribState(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(dotsVBO));
    // Starts at a real address, so the null found below must have come from the query: the points
    // begin at byte 0 of the buffer.
    void* offset = &size;
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
    EXPECT_EQ(offset, nullptr);
    // Attribute 1 is the colour, given as one constant value for a whole draw and not read per
    // point from an array.
    EXPECT_EQ(attribState(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
    glBindVertexArray(0);
}

TEST_F(DotsGLTest, InitReportsTheErrorsLeftPendingBeforeIt) {
    // initDotBuffers makes new objects and overwrites both names. The pair from SetUp is deleted
    // first, as TearDown only knows the names held at the end.
    glDeleteBuffers(1, &dotsVBO);
    glDeleteVertexArrays(1, &dotsVAO);
    // Not a capability OpenGL knows, so this leaves GL_INVALID_ENUM pending. Exactly one line is
    // expected: the set-up's own calls add no error to it.
    glEnable(0);
    CapturedStream out(1);
    initDotBuffers();
    EXPECT_EQ(out.text(), "OpenGL ERROR: GL_INVALID_ENUM.\n");
}

TEST_F(DotsGLTest, BufferStays800BytesThroughAFullListAndItsEdits) {
    placeDots(MaxNumDots);
    selectedVert = 50;
    moveSelectedVert(0.1f, 0.2f);
    selectedVert = -1;
    removeFirstDot();
    removeLastDot();
    glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    // An upload that allocated the store anew at the list's size would show here: after the two
    // removals 98 points are left, which would be 784 bytes.
    EXPECT_EQ(size, 800);
    EXPECT_TRUE(bufferMirrorsList());
}

// One step of an edit script, run against a plain vector as the model of the list.
struct Step {
    const char* what;
    // Runs the real edit, on the globals; model makes the same change to the vector. The test
    // compares the two after each step.
    std::function<void(std::vector<Dot>&)> edit;
    std::function<void(std::vector<Dot>&)> model;
};

TEST_F(DotsGLTest, EveryEditKeepsTheBufferAMirrorOfTheList) {
    const auto add = [](int i) {
        // The index is captured by value because the Step is run long after this call has
        // returned.
        return Step{"add", [i](std::vector<Dot>&) { addDot(point(i).x, point(i).y); },
                    [i](std::vector<Dot>& m) { m.push_back(point(i)); }};
    };
    const auto move = [](int index, int i) {
        return Step{"move",
                    [index, i](std::vector<Dot>&) {
                        // The drag lasts only for this one move. Left set, it would make a later
                        // removal of that point be refused, while the model would carry it out.
                        selectedVert = index;
                        moveSelectedVert(point(i).x, point(i).y);
                        selectedVert = -1;
                    },
                    [index, i](std::vector<Dot>& m) { m[static_cast<size_t>(index)] = point(i); }};
    };
    const Step first{"remove first", [](std::vector<Dot>&) { removeFirstDot(); },
                     [](std::vector<Dot>& m) {
                         // Removing from an empty list is allowed and does nothing, and the script
                         // does it once; erase on an empty vector would be undefined.
                         if (!m.empty()) {
                             m.erase(m.begin());
                         }
                     }};
    const Step last{"remove last", [](std::vector<Dot>&) { removeLastDot(); },
                    [](std::vector<Dot>& m) {
                        if (!m.empty()) {
                            m.pop_back();
                        }
                    }};
    // The list goes 0 1 2, then 0 40 2 3, and after the first removal 40 2 3. It becomes 41 2,
    // grows to 41 2 4 42, and shrinks to nothing, where one more removal must change nothing. It
    // ends as 6 7, then 6, then 43. So it is filled again after being emptied, and both ends and a
    // middle point are edited.
    const Step script[] = {add(0), add(1), add(2), move(1, 40), add(3), first,      move(0, 41),
                           last,   add(4), add(5), move(3, 42), first,  first,      last,
                           last,   first,  add(6), add(7),      last,   move(0, 43)};
    std::vector<Dot> model;
    int stepNo = 0;
    for (const Step& s : script) {
        SCOPED_TRACE(std::to_string(stepNo++) + ": " + s.what);
        s.edit(model);
        s.model(model);
        // Stops the test on a mismatch, since the loop below takes its count from the model and
        // would then compare points the list does not have.
        ASSERT_EQ(NumDots, static_cast<int32_t>(model.size()));
        for (size_t k = 0; k < model.size(); ++k) {
            EXPECT_TRUE(sameDot(dotArray[k], model[k])) << "point " << k;
        }
        EXPECT_TRUE(bufferMirrorsList());
    }
}

// One edit with the state before it and all that may differ after it: bytes uploaded, length, drag
// index and points.
struct UploadCase {
    const char* what; // also the case's name in ctest, made an identifier
    int dotsBefore;
    int32_t selectedBefore;
    std::function<void()> edit;
    // When an edit uploads, this is 8 times dotsAfter, the whole list: adding to three points
    // gives 4 * 8 = 32. Removing the last point uploads nothing, as the points that stay are
    // already in place in the buffer.
    int uploadedBytes; // 0: nothing was uploaded
    int32_t dotsAfter;
    int32_t selectedAfter;
    // Empty for the full list too, where the test compares the whole array with a copy taken
    // before the edit instead.
    std::vector<int> pointsAfter; // which placed points the list holds, in order; -1 is (0.5, 0.25)
};

// What ctest's listing and a failure show of a row.
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.what; }

void moveSelectedToHalfAndQuarter() { moveSelectedVert(0.5f, 0.25f); }

// Removing the first point shifts the others down by one, so a drag of point 3 goes on as point 2
// and 5 * 8 = 40 bytes are sent. A point being dragged cannot be removed: those rows keep all 4
// points and the same index. The edits that are refused, or find an empty list, upload nothing.
const UploadCase uploadCases[] = {
    {"add to an empty list", 0, -1, [] { addDot(point(0).x, point(0).y); }, 8, 1, -1, {0}},
    {"add to three", 3, -1, [] { addDot(point(3).x, point(3).y); }, 32, 4, -1, {0, 1, 2, 3}},
    {"add while dragging", 2, 1, [] { addDot(point(2).x, point(2).y); }, 24, 3, 1, {0, 1, 2}},
    {"move point 1 of 4", 4, 1, moveSelectedToHalfAndQuarter, 32, 4, 1, {0, -1, 2, 3}},
    {"move point 0 of 1", 1, 0, moveSelectedToHalfAndQuarter, 8, 1, 0, {-1}},
    {"remove first of 6 while 3 is dragged", 6, 3, removeFirstDot, 40, 5, 2, {1, 2, 3, 4, 5}},
    {"remove first of 3", 3, -1, removeFirstDot, 16, 2, -1, {1, 2}},
    {"remove first of the only point", 1, -1, removeFirstDot, 0, 0, -1, {}},
    {"remove last of 4", 4, -1, removeLastDot, 0, 3, -1, {0, 1, 2}},
    {"remove last of 4 while 1 is dragged", 4, 1, removeLastDot, 0, 3, 1, {0, 1, 2}},
    {"add to a full list", 100, -1, [] { addDot(0.5f, 0.25f); }, 0, 100, -1, {}},
    {"remove last while it is dragged", 4, 3, removeLastDot, 0, 4, 3, {0, 1, 2, 3}},
    {"remove first while it is dragged", 4, 0, removeFirstDot, 0, 4, 0, {0, 1, 2, 3}},
    {"remove last of an empty list", 0, -1, removeLastDot, 0, 0, -1, {}},
    {"remove first of an empty list", 0, -1, removeFirstDot, 0, 0, -1, {}},
};

// "remove first of 3" -> "RemoveFirstOf3": a name gtest and ctest -R take.
std::string caseName(const ::testing::TestParamInfo<UploadCase>& info) {
    // Characters other than letters and digits are dropped, and the next character starts a word
    // in upper case. Gtest needs the names to be unique, so two rows must not differ in
    // punctuation or spacing alone.
    std::string name;
    bool wordStart = true;
    for (const char* c = info.param.what; *c != '\0'; ++c) {
        // The cast is needed because isalnum and toupper are undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStart = false;
    }
    return name;
}

// Joins the plain fixture, which has no parameter, with gtest's parameter access, so these cases
// share set-up and helpers with the tests above.
class DotsUploadGLTest : public DotsGLTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(DotsUploadGLTest, AnEditUploadsTheWholeListFromOffsetZeroOrNothing) {
    const UploadCase& c = GetParam();
    // The order matters: the points are placed before the drag index is set, and the sentinel goes
    // in last, since placing points uploads and would overwrite it.
    placeDots(c.dotsBefore);
    selectedVert = c.selectedBefore;
    Dot before[MaxNumDots];
    std::memcpy(before, dotArray, sizeof before);
    fillWithSentinel();
    // An upload leaves dotsVBO bound, so even a 0-byte one would show here.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    CapturedStream out(1);
    c.edit();
    EXPECT_EQ(out.text(), "");
    // Read before uploadedExactly, whose readBuffer binds dotsVBO itself and would make the rows
    // without an upload fail.
    EXPECT_EQ(intState(GL_ARRAY_BUFFER_BINDING),
              c.uploadedBytes > 0 ? static_cast<GLint>(dotsVBO) : 0);
    EXPECT_EQ(NumDots, c.dotsAfter);
    EXPECT_EQ(selectedVert, c.selectedAfter);
    EXPECT_TRUE(uploadedExactly(c.uploadedBytes));
    if (c.dotsAfter == MaxNumDots) {
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): bit for bit, on purpose
        EXPECT_EQ(std::memcmp(before, dotArray, sizeof before), 0) << "a full list changed";
    }
    for (size_t k = 0; k < c.pointsAfter.size(); ++k) {
        const int p = c.pointsAfter[k];
        EXPECT_TRUE(sameDot(dotArray[k], p < 0 ? Dot{0.5f, 0.25f} : point(p))) << "point " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, DotsUploadGLTest, ::testing::ValuesIn(uploadCases), caseName);

// The upload must start at the front again and not where the removed point ended: only bytes 0 to
// 7 may change.
TEST_F(DotsGLTest, AnAddAfterTheListWasEmptiedUploadsEightBytesFromOffsetZero) {
    placeDots(1);
    fillWithSentinel();
    removeFirstDot();
    // The emptying removal sends nothing, so the sentinel is still whole and serves for the add
    // that follows.
    ASSERT_EQ(NumDots, 0);
    ASSERT_TRUE(uploadedExactly(0));
    addDot(point(7).x, point(7).y);
    EXPECT_EQ(NumDots, 1);
    EXPECT_TRUE(sameDot(dotArray[0], point(7)));
    EXPECT_TRUE(uploadedExactly(8));
}

// Removing the last point only lowers NumDots; neither dotArray nor the buffer is cleared. Code
// that reads either must stop at NumDots.
TEST_F(DotsGLTest, TheRemovedLastPointStaysBehindTheEndUntilAnAddWritesOverIt) {
    placeDots(3);
    removeLastDot();
    ASSERT_EQ(NumDots, 2);
    EXPECT_TRUE(sameDot(dotArray[2], point(2)));
    Dot behind{0.0f, 0.0f};
    // Point 2 starts at byte 16. The vector readBuffer returns lives until the end of this
    // statement, long enough for the copy.
    std::memcpy(&behind, readBuffer().data() + 2 * sizeof(Dot), sizeof behind);
    EXPECT_TRUE(sameDot(behind, point(2)));

    addDot(point(9).x, point(9).y);
    EXPECT_TRUE(sameDot(dotArray[2], point(9)));
    std::memcpy(&behind, readBuffer().data() + 2 * sizeof(Dot), sizeof behind);
    EXPECT_TRUE(sameDot(behind, point(9)));
}

TEST_F(DotsGLTest, AnUploadThatFailsIsReportedAndTheListStaysAuthoritative) {
    // A buffer with no storage in place of the real one: the upload cannot fit.
    const GLuint real = dotsVBO;
    // A generated name gets no storage until glBufferData is called, so an 8-byte upload into it
    // is out of range and raises GL_INVALID_VALUE.
    GLuint empty = 0;
    glGenBuffers(1, &empty);
    dotsVBO = empty;
    CapturedStream out(1);
    addDot(point(0).x, point(0).y);
    EXPECT_EQ(out.text(), "OpenGL ERROR: GL_INVALID_VALUE.\n");
    EXPECT_EQ(NumDots, 1);
    // The real name goes back before the spare buffer is deleted, so the next add and TearDown
    // work on the buffer SetUp made.
    dotsVBO = real;
    glDeleteBuffers(1, &empty);
    // Each upload sends the list from its start, so this add also brings over point 0, which the
    // failed upload left out: 16 bytes in all.
    addDot(point(1).x, point(1).y);
    EXPECT_TRUE(bufferMirrorsList());
}

// A program of the test's own, with the layout the drawing expects.
GLuint linkTestProgram() {
    // Location 0 takes the points and location 1 the colour, as in the arrays initDotBuffers sets
    // up. Explicit locations are not part of GLSL 1.30, hence the extension.
    const char* vertex = "#version 130\n"
                         "#extension GL_ARB_explicit_attrib_location : require\n"
                         "layout(location = 0) in vec2 p;\n"
                         "layout(location = 1) in vec3 c;\n"
                         "out vec3 colour;\n"
                         "void main() { gl_Position = vec4(p, 0.0, 1.0); colour = c; }\n";
    const char* fragment = "#version 130\n"
                           "in vec3 colour;\n"
                           "out vec4 f;\n"
                           "void main() { f = vec4(colour, 1.0); }\n";
    const GLuint program = glCreateProgram();
    const char* sources[] = {vertex, fragment};
    const GLenum stages[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; ++i) {
        const GLuint s = glCreateShader(stages[i]);
        glShaderSource(s, 1, &sources[i], nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        // An attached shader is only marked for deletion here and goes away with the program.
        glDeleteShader(s);
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Compile results are not asked for separately, because a shader that failed to compile makes
    // the link fail. The callers stop on the 0.
    return linked == GL_TRUE ? program : 0;
}

// Gives the constant value of attribute 1, not array data. The fourth component reads 1 after a
// three-component set, which OpenGL completes with 1.
std::vector<GLfloat> attributeOne() {
    std::vector<GLfloat> v(4, -1.0f);
    glGetVertexAttribfv(1, GL_CURRENT_VERTEX_ATTRIB, v.data());
    return v;
}

TEST_F(DotsGLTest, DrawingAnEmptyListMakesNoOpenGLCall) {
    const GLuint program = linkTestProgram();
    ASSERT_NE(program, 0u);
    GLuint otherVAO = 0;
    glGenVertexArrays(1, &otherVAO);
    // Program, vertex array, buffer and colour are all set to something recognisable first, so
    // that a call made by drawDots would leave a trace in one of the checks.
    glUseProgram(program);
    glBindVertexArray(otherVAO);
    glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
    glVertexAttrib3f(1, 0.25f, 0.5f, 0.75f);
    shaderProgram = 0; // a call of glUseProgram would show as a change of program
    glEnable(0);       // a pending error an error check would drain and print

    CapturedStream out(1);
    drawDots();
    EXPECT_EQ(out.text(), "");
    // The error is still there to be fetched, so drawDots returned before any error check of its
    // own. Fetching it also clears it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(intState(GL_CURRENT_PROGRAM), static_cast<GLint>(program));
    EXPECT_EQ(intState(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(otherVAO));
    EXPECT_EQ(intState(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(dotsVBO));
    EXPECT_EQ(attributeOne(), (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1.0f}));

    glBindVertexArray(0);
    glDeleteVertexArrays(1, &otherVAO);
    glUseProgram(0);
    glDeleteProgram(program);
}

TEST_F(DotsGLTest, DrawingLeavesTheProgramInUseTheArrayUnboundAndTheDotColourSet) {
    const GLuint program = linkTestProgram();
    ASSERT_NE(program, 0u);
    GLuint otherVAO = 0;
    glGenVertexArrays(1, &otherVAO);
    // With another array bound beforehand, the 0 expected afterwards has to come from drawDots and
    // not from the state it found.
    glBindVertexArray(otherVAO);
    shaderProgram = program;
    placeDots(3);
    CapturedStream out(1);
    drawDots();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(intState(GL_CURRENT_PROGRAM), static_cast<GLint>(program));
    EXPECT_EQ(intState(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(attributeOne(), (std::vector<GLfloat>{0.0f, 0.0f, 0.0f, 1.0f}));
    glDeleteVertexArrays(1, &otherVAO);
    // A program in use is only marked for deletion, so it is put out of use first.
    glUseProgram(0);
    glDeleteProgram(program);
}

TEST_F(DotsGLTest, DrawingWithAProgramThatIsNoneIsReportedByItsOwnCheck) {
    placeDots(2);
    // glUseProgram answers GL_INVALID_OPERATION for a shader's name, but GL_INVALID_VALUE for a
    // number OpenGL never gave out, so a real shader object is needed for the message expected
    // here.
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER); // an object, but no program
    shaderProgram = shader;
    CapturedStream out(1);
    drawDots();
    EXPECT_EQ(out.text(), "OpenGL ERROR: GL_INVALID_OPERATION.\n");
    glDeleteShader(shader);
}

TEST_F(DotsGLTest, FramebufferSizeEventsSetTheViewportAndTheSizes) {
    // At 0 by 0 and 1 by 1 a division by the size, or by the size less one, would give infinity or
    // NaN; the isfinite check below is for these. The list ends at 800 by 600, which leaves the
    // viewport at the usual size for later tests.
    const int sizes[][2] = {{1024, 768}, {1, 1}, {0, 0}, {333, 2}, {800, 600}};
    for (const auto& s : sizes) {
        window_size_callback(GlContextEnvironment::window(), s[0], s[1]);
        GLint viewport[4] = {-1, -1, -1, -1};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], s[0]);
        EXPECT_EQ(viewport[3], s[1]);
        EXPECT_EQ(windowWidth, s[0]);
        EXPECT_EQ(windowHeight, s[1]);
        const Dot corner = cursorToNdc(s[0], s[1]);
        EXPECT_TRUE(std::isfinite(corner.x) && std::isfinite(corner.y));
    }
}

struct KeyCase {
    int key;
    int action;
    int mods;
    // 3 means the key did nothing, as each case starts from three points.
    int32_t dotsAfter;
    float firstX; // x of the first point left, to tell F from L
};

TEST_F(DotsGLTest, FAndLActOnPressAndRepeatWhateverTheModifiers) {
    const int shift = GLFW_MOD_SHIFT;
    const int caps = 0x0010; // GLFW_MOD_CAPS_LOCK, named only from GLFW 3.3 on
    const int ctrlAlt = GLFW_MOD_CONTROL | GLFW_MOD_ALT;
    // F takes the first point, so point 1 moves to the front; L takes the last and leaves point 0
    // there. Releases and the neighbouring keys G and K keep all three.
    const KeyCase cases[] = {
        {GLFW_KEY_F, GLFW_PRESS, 0, 2, point(1).x},
        {GLFW_KEY_F, GLFW_REPEAT, 0, 2, point(1).x},
        {GLFW_KEY_F, GLFW_PRESS, shift, 2, point(1).x},
        {GLFW_KEY_F, GLFW_REPEAT, caps, 2, point(1).x},
        {GLFW_KEY_F, GLFW_PRESS, ctrlAlt, 2, point(1).x},
        {GLFW_KEY_F, GLFW_RELEASE, 0, 3, point(0).x},
        {GLFW_KEY_L, GLFW_PRESS, 0, 2, point(0).x},
        {GLFW_KEY_L, GLFW_REPEAT, shift, 2, point(0).x},
        {GLFW_KEY_L, GLFW_PRESS, caps | shift, 2, point(0).x},
        {GLFW_KEY_L, GLFW_RELEASE, shift, 3, point(0).x},
        {GLFW_KEY_G, GLFW_PRESS, 0, 3, point(0).x},
        {GLFW_KEY_K, GLFW_REPEAT, 0, 3, point(0).x},
    };
    GLFWwindow* window = GlContextEnvironment::window();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " action " + std::to_string(c.action) +
                     " mods " + std::to_string(c.mods));
        // Each case starts over, so a removal in one does not shift what the next expects.
        resetList();
        placeDots(3);
        key_callback(window, c.key, 0, c.action, c.mods);
        EXPECT_EQ(NumDots, c.dotsAfter);
        EXPECT_EQ(dotArray[0].x, c.firstX);
        EXPECT_FALSE(glfwWindowShouldClose(window));
    }
}

TEST_F(DotsGLTest, MouseButtonsOtherThanTheirActionsChangeNothing) {
    GLFWwindow* window = GlContextEnvironment::window();
    placeDots(3);
    const int ignored[][2] = {
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE},
        {GLFW_MOUSE_BUTTON_4, GLFW_PRESS},
    };
    for (const auto& e : ignored) {
        // A drag is under way for each event, so a button that wrongly ended it would show, as
        // would one that added a point or uploaded.
        selectedVert = 1;
        fillWithSentinel();
        mouse_button_callback(window, e[0], e[1], 0);
        EXPECT_EQ(NumDots, 3);
        EXPECT_EQ(selectedVert, 1) << "button " << e[0] << " action " << e[1];
        EXPECT_TRUE(uploadedExactly(0));
    }
    // The one release that does end a drag, and it does so with a modifier held.
    mouse_button_callback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, GLFW_MOD_SHIFT);
    EXPECT_EQ(selectedVert, -1);
}

TEST_F(DotsGLTest, ARightPressDuringALostDragEndsItThenPicksAsUsual) {
    GLFWwindow* window = GlContextEnvironment::window();
    double cx = 0.0;
    double cy = 0.0;
    // No cursor event is known after SetUp, so the press will ask the window system. The test asks
    // the same source first and places its points around that answer, wherever the pointer happens
    // to be.
    glfwGetCursorPos(window, &cx, &cy);
    const Dot cursor = cursorToNdc(cx, cy);
    // About 2.2 pixels from the cursor, near enough to be picked; the other point, 200 by 150
    // pixels off, is 250 away and out of reach.
    const Dot nearCursor = cursorToNdc(cx + 2.0, cy + 1.0);
    const Dot farAway = cursorToNdc(cx + 200.0, cy + 150.0);

    // Point 1 is still held; point 0 lies 2 by 1 pixels from the cursor.
    addDot(nearCursor.x, nearCursor.y);
    addDot(farAway.x, farAway.y);
    selectedVert = 1;
    mouse_button_callback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(selectedVert, 0);
    EXPECT_TRUE(sameDot(dotArray[0], cursor)) << "the picked point jumps to the cursor";
    // The point that was held stays where it was: the press lets go of it before the cursor's
    // place is applied to the new pick.
    EXPECT_TRUE(sameDot(dotArray[1], farAway));
    EXPECT_TRUE(bufferMirrorsList());

    // Nothing within reach: the held point is let go and nothing is picked.
    dotArray[0] = farAway;
    // dotArray was written directly, so the buffer has to be brought in line by hand; the edit
    // functions do this themselves.
    uploadDots();
    selectedVert = 1;
    mouse_button_callback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(selectedVert, -1);
}

TEST_F(DotsGLTest, CursorMotionMovesOnlyADraggedPoint) {
    GLFWwindow* window = GlContextEnvironment::window();
    placeDots(2);
    // One fill serves both halves: motion without a drag must leave it whole, and the drag may
    // then overwrite just the 16 bytes of the two points.
    fillWithSentinel();
    cursor_pos_callback(window, 10.0, 20.0);
    EXPECT_TRUE(sameDot(dotArray[0], point(0)));
    EXPECT_TRUE(uploadedExactly(0));

    selectedVert = 1;
    cursor_pos_callback(window, 799.0, 0.0);
    EXPECT_TRUE(sameDot(dotArray[1], (Dot{1.0f, 1.0f})));
    // Nothing is clamped. Across 800 pixels x is 2 * -799 / 799 - 1 = -3, and across 600 rows y is
    // 1 - 2 * 1198 / 599 = -3.
    cursor_pos_callback(window, -799.0, 1198.0); // past the edges: kept as it is
    EXPECT_TRUE(sameDot(dotArray[1], (Dot{-3.0f, -3.0f})));
    EXPECT_TRUE(sameDot(dotArray[0], point(0)));
    EXPECT_TRUE(uploadedExactly(16));
}

TEST_F(DotsGLTest, CursorIsScaledByTheSizesOfTheLastFramebufferSizeEvent) {
    GLFWwindow* window = GlContextEnvironment::window();
    int w = 0;
    int h = 0;
    glfwGetWindowSize(window, &w, &h);
    // The scale is the framebuffer size over the window size, so the figures below hold only for a
    // window that really is 800 by 600.
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 600);
    placeDots(1);
    selectedVert = 0;
    // As on a display scaled by 2: the framebuffer has twice the window's pixels, so the
    // window's bottom-right corner is the framebuffer's.
    window_size_callback(window, 1600, 1200);
    // Doubled, the place is 1599, 1199: the last column and row of a 1600 by 1200 framebuffer,
    // hence the corner (1, -1).
    cursor_pos_callback(window, 799.5, 599.5);
    EXPECT_TRUE(sameDot(dotArray[0], (Dot{1.0f, -1.0f})));
    window_size_callback(window, 800, 600);
    cursor_pos_callback(window, 799.0, 599.0);
    EXPECT_TRUE(sameDot(dotArray[0], (Dot{1.0f, -1.0f})));
    // Half way between the first pixel, 0, and the last, 799 or 599, so both coordinates are
    // exactly 0.
    cursor_pos_callback(window, 399.5, 299.5);
    EXPECT_TRUE(sameDot(dotArray[0], (Dot{0.0f, 0.0f})));
}

// No motion comes between the two events, so this is a plain click. Tests that drag send the press
// and the release themselves.
void press(GLFWwindow* window, int button) {
    mouse_button_callback(window, button, GLFW_PRESS, 0);
    mouse_button_callback(window, button, GLFW_RELEASE, 0);
}

// The hidden window placed where the pointer cannot reach its origin, where a press would
// take the window system's answer (pressPlace).
GLFWwindow* windowAwayFromThePointer() {
    GLFWwindow* window = GlContextEnvironment::window();
    glfwSetWindowPos(window, -5000, -5000);
    return window;
}

// Events handled late, in one batch, as after a busy main thread: each press acts where the
// cursor events before it put the pointer. Half pixels: the window system's own answer is
// in whole pixels, so asking it at the press could not give these places.
TEST_F(DotsGLTest, APressActsWhereTheCursorEventsBeforeItPutThePointer) {
    GLFWwindow* window = windowAwayFromThePointer();
    cursor_pos_callback(window, 400.5, 300.5);
    press(window, GLFW_MOUSE_BUTTON_LEFT);
    cursor_pos_callback(window, 500.5, 200.5);
    press(window, GLFW_MOUSE_BUTTON_LEFT);
    // No press follows this motion: it must neither add a point nor move one already placed.
    cursor_pos_callback(window, 650.5, 450.5);
    ASSERT_EQ(NumDots, 2);
    EXPECT_TRUE(sameDot(dotArray[0], cursorToNdc(400.5, 300.5)));
    EXPECT_TRUE(sameDot(dotArray[1], cursorToNdc(500.5, 200.5)));

    // The pick too: 2 pixels off point 0, which jumps there; the drag then follows the
    // events passed in, as before.
    cursor_pos_callback(window, 402.5, 300.5);
    // The press is sent without its release, as the drag has to last through the next motion.
    mouse_button_callback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(selectedVert, 0);
    EXPECT_TRUE(sameDot(dotArray[0], cursorToNdc(402.5, 300.5)));
    cursor_pos_callback(window, 100.5, 100.5);
    mouse_button_callback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    // Comes after the release, so point 0 must stay at 100.5, 100.5, the last place of the drag.
    cursor_pos_callback(window, 700.5, 500.5);
    EXPECT_TRUE(sameDot(dotArray[0], cursorToNdc(100.5, 100.5)));
    EXPECT_TRUE(sameDot(dotArray[1], cursorToNdc(500.5, 200.5)));
    EXPECT_TRUE(bufferMirrorsList());
}

// A window moved under a still pointer gets no cursor event: the place known from before
// the move is no longer the pointer's, and a press asks the window system instead, until the
// next cursor event.
TEST_F(DotsGLTest, AfterTheWindowMovesAPressAsksWhereThePointerIsUntilTheNextCursorEvent) {
    GLFWwindow* window = windowAwayFromThePointer();
    cursor_pos_callback(window, 400.5, 300.5);
    // Passing the event in directly is enough to make the program drop the known place; its
    // coordinates are not used by the checks.
    window_pos_callback(window, 60, 40);
    press(window, GLFW_MOUSE_BUTTON_LEFT);
    ASSERT_EQ(NumDots, 1);
    // Only a difference can be checked, since the test does not know where the pointer really is.
    EXPECT_FALSE(sameDot(dotArray[0], cursorToNdc(400.5, 300.5)))
        << "the press used the place from before the window moved";

    cursor_pos_callback(window, 250.5, 150.5);
    press(window, GLFW_MOUSE_BUTTON_LEFT);
    ASSERT_EQ(NumDots, 2);
    EXPECT_TRUE(sameDot(dotArray[1], cursorToNdc(250.5, 150.5)));
}

class MoveSelectedVertDeathGLTest : public DotsGLTest {};

TEST_F(MoveSelectedVertDeathGLTest, AnIndexOutsideTheListStopsTheProgramNamingTheCheck) {
    // The child process is started afresh, so the test context's threads are not forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Index and number of points: below the start, one past the end, 0 in an empty list, and no
    // drag in an empty list. The third shows that the upper bound is the number of points and not
    // the array's size.
    const int32_t cases[][2] = {{-1, 3}, {3, 3}, {0, 0}, {-1, 0}};
    for (const auto& c : cases) {
        resetList();
        placeDots(c[1]);
        selectedVert = c[0];
        // The child process runs the test again up to this statement, so set-up and placing are
        // repeated there, and the parent's list is not touched. The pattern needs assert to be
        // active: built with NDEBUG, the child would not stop on it.
        EXPECT_DEATH(moveSelectedVert(0.5f, 0.5f),
                     "dots\\.cpp:[0-9]+: .*Assertion .i >= 0 && i < NumDots. failed")
            << "selectedVert " << c[0] << " of " << c[1];
    }
    resetList();
}

} // namespace
