// Swapping in a program built from a saved shader file, or keeping the one in use.
#include "shader_reload.h"

#include "GlShaderMgr.h"
#include "dots.h"
#include "file_state.h"
#include "gl_errors.h"
#include "shader_watch.h"
#include "window_title.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <string>

namespace {

// The shader file as it was when last read.
FileState lastRead;
std::string fileTitle = "Stitchline"; // after the file's last load and build
std::string shownTitle = "Stitchline";

} // namespace

void noteShaderFileRead(const char* fileName) { lastRead = fileStateOf(fileName); }

void showShaderFileState(GLFWwindow* window, const char* fileName) {
    fileTitle = windowTitle(fileName, GlShaderMgr::FirstProblem);
    showWorkingDirectoryState(window);
}

void showWorkingDirectoryState(GLFWwindow* window) {
    const std::string gone = goneWorkingDirectory();
    const std::string title = gone.empty() ? fileTitle : goneDirectoryTitle(gone);
    if (title != shownTitle) {
        glfwSetWindowTitle(window, title.c_str());
        shownTitle = title;
    }
}

void reloadShaderProgram(GLFWwindow* window, const char* fileName) {
    const FileState state = fileStateOf(fileName);
    if (state == lastRead) {
        return;
    }
    lastRead = state;
    const GLuint program = GlShaderMgr::BuildFreshProgram(fileName);
    if (program != 0) {
        GlShaderMgr::DeleteProgram(shaderProgram);
        shaderProgram = program;
    }
    check_for_opengl_errors();
    // Told in the title first: whoever waits for the line below finds the title set.
    showShaderFileState(window, fileName);
    if (program != 0) {
        std::printf("Reloaded %s.\n", fileName);
        // Whoever waits for the new drawing learns of it at once.
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "%s not reloaded; the previous shaders stay in use.\n", fileName);
    }
}
