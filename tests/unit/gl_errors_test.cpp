// The error-name table and the drain loop, fed from a scripted source of codes.
#include "capture.h"
#include "gl_errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Compares opengl_error_name with a table of codes, then gives report_opengl_errors a function
// that plays back a script of codes. That function takes no arguments, so the script, the read
// position and the call count are shared variables, and a drain test has to set script and
// scriptPos before it begins. What reaches standard output is captured and compared whole, so the
// order of the lines counts too.
struct NameCase {
    GLenum code;
    const char* name;
};

TEST(OpenGLErrorNames, EveryCodeMapsToItsRow) {
    const NameCase cases[] = {
        {0x0500, "GL_INVALID_ENUM"},
        {0x0501, "GL_INVALID_VALUE"},
        {0x0502, "GL_INVALID_OPERATION"},
        {0x0503, "GL_STACK_OVERFLOW"},
        {0x0504, "GL_STACK_UNDERFLOW"},
        {0x0505, "GL_OUT_OF_MEMORY"},
        {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {0x0507, "Unknown OpenGL error"}, // GL_CONTEXT_LOST
        {0x04FF, "Unknown OpenGL error"},
        {0x8031, "Unknown OpenGL error"}, // GL_TABLE_TOO_LARGE
        {0xFFFFFFFFu, "Unknown OpenGL error"},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(opengl_error_name(c.code), c.name) << "code 0x" << std::hex << c.code;
    }
}

std::vector<GLenum> script;
size_t scriptPos = 0;
size_t calls = 0;
GLenum nextScripted() {
    ++calls;
    // Past the end of the script the answer stays GL_NO_ERROR, so a drain over an empty script
    // still ends.
    return scriptPos < script.size() ? script[scriptPos++] : GLenum(GL_NO_ERROR);
}

TEST(ReportOpenGLErrors, PrintsOneLinePerPendingErrorInOrderAndStopsAtNoError) {
    script = {GL_INVALID_OPERATION, 0x0507,      GL_INVALID_FRAMEBUFFER_OPERATION,
              GL_INVALID_ENUM,      GL_NO_ERROR, GL_OUT_OF_MEMORY};
    scriptPos = 0;
    calls = 0;
    CapturedStream out(1);
    const bool any = report_opengl_errors(nextScripted);
    EXPECT_TRUE(any);
    EXPECT_EQ(out.text(), "OpenGL ERROR: GL_INVALID_OPERATION.\n"
                          "OpenGL ERROR: Unknown OpenGL error.\n"
                          "OpenGL ERROR: GL_INVALID_FRAMEBUFFER_OPERATION.\n"
                          "OpenGL ERROR: GL_INVALID_ENUM.\n");
    // The drain stops at the first GL_NO_ERROR and asks no further.
    EXPECT_EQ(calls, 5u);
}

TEST(ReportOpenGLErrors, NothingPendingPrintsNothingAndReturnsFalse) {
    script = {};
    scriptPos = 0;
    CapturedStream out(1);
    EXPECT_FALSE(report_opengl_errors(nextScripted));
    EXPECT_EQ(out.text(), "");
}

} // namespace
