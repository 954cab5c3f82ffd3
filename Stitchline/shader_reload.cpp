// Swapping in a program built from a saved shader file, or keeping the one in use.
#include "shader_reload.h"

#include "GlShaderMgr.h"
#include "dots.h"
#include "gl_errors.h"

#include <cstdio>

void reloadShaderProgram(const char* fileName) {
    const GLuint program = GlShaderMgr::BuildFreshProgram(fileName);
    if (program != 0) {
        GlShaderMgr::DeleteProgram(shaderProgram);
        shaderProgram = program;
    }
    check_for_opengl_errors();
    if (program != 0) {
        std::printf("Reloaded %s.\n", fileName);
        // Whoever waits for the new drawing learns of it at once.
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "%s not reloaded; the previous shaders stay in use.\n", fileName);
    }
}
