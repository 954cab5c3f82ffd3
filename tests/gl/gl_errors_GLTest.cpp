// check_for_opengl_errors against a real context: real errors, raised by real misuse.
#include "capture.h"
#include "gl_context.h"
#include "gl_errors.h"

#include <functional>
#include <string>

namespace {

// Each test misuses OpenGL or leaves it alone, captures stream 1 while check_for_opengl_errors
// runs, and compares both the printed text and the returned flag. Errors live in the context until
// they are read, so a test must leave none behind for its next check.
class CheckForOpenGLErrorsGLTest : public GlTest {};

// One row of the table: raise must leave one error code pending, and line is the complete expected
// output, newline included.
struct Misuse {
    const char* what;
    std::function<void()> raise;
    // Runs between the two checks, so an error raised by the undo itself would show up in the
    // second.
    std::function<void()> undo;
    const char* line;
};

TEST_F(CheckForOpenGLErrorsGLTest, NothingPendingPrintsNothing) {
    CapturedStream out(1);
    EXPECT_FALSE(check_for_opengl_errors());
    EXPECT_EQ(out.text(), "");
}

TEST_F(CheckForOpenGLErrorsGLTest, EachRealErrorPrintsItsNameOnceThenIsCleared) {
    // Declared outside the table because raise and undo share these names by reference.
    GLuint fbo = 0;
    GLuint buffer = 0;
    const Misuse cases[] = {
        {"enable of no capability", [] { glEnable(0); }, [] {}, "OpenGL ERROR: GL_INVALID_ENUM.\n"},
        {"negative line width", [] { glLineWidth(-1.0f); }, [] {},
         "OpenGL ERROR: GL_INVALID_VALUE.\n"},
        {"binding a vertex array never generated", [] { glBindVertexArray(4242); }, [] {},
         "OpenGL ERROR: GL_INVALID_OPERATION.\n"},
        {"clearing an incomplete framebuffer",
         [&] {
             // A newly generated framebuffer has no attachments, which makes it incomplete.
             glGenFramebuffers(1, &fbo);
             glBindFramebuffer(GL_FRAMEBUFFER, fbo);
             glClear(GL_COLOR_BUFFER_BIT);
         },
         [&] {
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
             glDeleteFramebuffers(1, &fbo);
         },
         "OpenGL ERROR: GL_INVALID_FRAMEBUFFER_OPERATION.\n"},
        {"popping the last matrix",
         [] {
             glMatrixMode(GL_MODELVIEW);
             glPopMatrix();
         },
         [] {}, "OpenGL ERROR: GL_STACK_UNDERFLOW.\n"},
        {"pushing past the stack's depth",
         [] {
             glMatrixMode(GL_MODELVIEW);
             // With a depth of 32, 31 pushes fit and 33 fail; the repeated code is still held only
             // once, hence one line.
             for (int i = 0; i < 64; ++i) {
                 glPushMatrix();
             }
         },
         [] {
             GLint depth = 0;
             glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
             // The depth counts the base matrix, so 32 means 31 pops; one more would underflow.
             for (int i = 1; i < depth; ++i) {
                 glPopMatrix();
             }
         },
         "OpenGL ERROR: GL_STACK_OVERFLOW.\n"},
        {"a buffer larger than any memory",
         [&] {
             glGenBuffers(1, &buffer);
             glBindBuffer(GL_ARRAY_BUFFER, buffer);
             // The cast comes first because shifting a plain int by 52 is undefined.
             glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(1) << 52, nullptr,
                          GL_STATIC_DRAW);
         },
         [&] {
             glBindBuffer(GL_ARRAY_BUFFER, 0);
             glDeleteBuffers(1, &buffer);
         },
         "OpenGL ERROR: GL_OUT_OF_MEMORY.\n"},
    };
    for (const Misuse& m : cases) {
        SCOPED_TRACE(m.what);
        m.raise();
        std::string first;
        bool firstResult = false;
        {
            CapturedStream out(1);
            firstResult = check_for_opengl_errors();
            first = out.text();
        }
        m.undo();
        EXPECT_TRUE(firstResult);
        EXPECT_EQ(first, m.line);
        CapturedStream again(1);
        EXPECT_FALSE(check_for_opengl_errors());
        EXPECT_EQ(again.text(), "");
    }
}

TEST_F(CheckForOpenGLErrorsGLTest, DrainsEverythingTheContextHolds) {
    // Several errors in a row: every code glGetError hands out is printed, and afterwards
    // the context holds none. (Mesa keeps the first error until it is read.)
    glEnable(0);
    glLineWidth(-1.0f);
    glBindVertexArray(4242);
    CapturedStream out(1);
    EXPECT_TRUE(check_for_opengl_errors());
    const std::string text = out.text();
    // A prefix test: a context that holds several codes may print more lines after the first.
    EXPECT_EQ(text.rfind("OpenGL ERROR: GL_INVALID_ENUM.\n", 0), 0u) << text;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
