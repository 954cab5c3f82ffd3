// Entry: start-up in its fixed order, the event-driven main loop, the GLFW error callback.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>

#include "GlShaderMgr.h"
#include "dots.h"
#include "gl_errors.h"
#include "input.h"
#include "library_pins.h"
#include "shader_reload.h"
#include "shader_watch.h"
#include "window_icon.h"

namespace {

const char* const shaderFileName = "Stitchline.glsl";
const GLfloat clearColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat clearDepth = 1.0f;

// GLEW leaves an entry point null when the context's version does not offer it. Start-up
// calls the 3.0 vertex-array and clear-buffer functions and the 2.0 shader interface, so
// every one of them must be there before the first is called.
bool contextHasRequiredEntryPoints() {
    const void* const required[] = {
        reinterpret_cast<const void*>(glGenVertexArrays),
        reinterpret_cast<const void*>(glBindVertexArray),
        reinterpret_cast<const void*>(glClearBufferfv),
        reinterpret_cast<const void*>(glGenBuffers),
        reinterpret_cast<const void*>(glBindBuffer),
        reinterpret_cast<const void*>(glBufferData),
        reinterpret_cast<const void*>(glBufferSubData),
        reinterpret_cast<const void*>(glVertexAttribPointer),
        reinterpret_cast<const void*>(glEnableVertexAttribArray),
        reinterpret_cast<const void*>(glVertexAttrib3f),
        reinterpret_cast<const void*>(glCreateShader),
        reinterpret_cast<const void*>(glShaderSource),
        reinterpret_cast<const void*>(glCompileShader),
        reinterpret_cast<const void*>(glIsShader),
        reinterpret_cast<const void*>(glGetShaderiv),
        reinterpret_cast<const void*>(glGetShaderInfoLog),
        reinterpret_cast<const void*>(glDeleteShader),
        reinterpret_cast<const void*>(glCreateProgram),
        reinterpret_cast<const void*>(glAttachShader),
        reinterpret_cast<const void*>(glLinkProgram),
        reinterpret_cast<const void*>(glIsProgram),
        reinterpret_cast<const void*>(glGetProgramiv),
        reinterpret_cast<const void*>(glGetProgramInfoLog),
        reinterpret_cast<const void*>(glUseProgram),
    };
    for (const void* entry : required) {
        if (entry == nullptr) {
            return false;
        }
    }
    return true;
}

const char* glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(unknown)";
}

} // namespace

void error_callback(int /*error*/, const char* description) {
    // As GLFW gives it: no prefix and no line end, so a following message continues the line.
    std::fputs(description, stderr);
}

int main(int /*argc*/, char** /*argv*/) {
    // Messages reach standard error as they are printed, whole. C leaves its buffering to
    // the library: glibc's writes at once, MinGW's keeps a message's last line end until the
    // next write or the exit, where a watcher of the console or of its file would miss it.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    glfwSetErrorCallback(error_callback);
    glfwInit();
    keepGlfwLibrariesUntilExit();
    GLFWwindow* window = glfwCreateWindow(800, 600, "Stitchline", nullptr, nullptr);
    if (window == nullptr) {
        std::printf("Failed to create GLFW window!\n");
        glfwTerminate();
        return -1;
    }
    setWindowIcon(window);
    glfwMakeContextCurrent(window);
    glewInit();

    std::printf("Renderer: %s\n", glText(GL_RENDERER));
    std::printf("OpenGL version supported %s\n", glText(GL_VERSION));
    std::printf("Supported GLSL version is %s.\n", glText(GL_SHADING_LANGUAGE_VERSION));
    std::printf("Using GLEW version %s.\n", glewGetString(GLEW_VERSION));
    std::printf("------------------------------\n");
    std::printf("Left-click with mouse to add points.\n");
    std::printf("Right-click and hold and move mouse to select and move vertices.\n");
    std::printf("Press 'f' or 'l' to remove the first point or the last point.\n");
    std::printf("Maximum of %d points permitted.\n", MaxNumDots);
    std::printf("Press ESCAPE or 'X' or 'x' to exit.\n");

    if (!contextHasRequiredEntryPoints()) {
        std::fprintf(stderr, "Stitchline requires OpenGL 3.0 or later; this context offers %s.\n",
                     glText(GL_VERSION));
        glfwTerminate();
        return 1;
    }

    glfwSetFramebufferSizeCallback(window, window_size_callback);
    glfwSetKeyCallback(window, key_callback);
    glfwSetMouseButtonCallback(window, mouse_button_callback);
    glfwSetCursorPosCallback(window, cursor_pos_callback);
    glfwSetWindowPosCallback(window, window_pos_callback);

    glViewport(0, 0, 800, 600);
    windowWidth = 800;
    windowHeight = 600;
    setFixedState();
    // Its closing error check also reports whatever the fixed state left pending.
    initDotBuffers();

    // Watched from before the first read, so that a save made while it runs is not missed.
    startShaderWatch(".", shaderFileName, glfwPostEmptyEvent);
    noteShaderFileRead(shaderFileName);
    GlShaderMgr::LoadShaderSource(shaderFileName);
    shaderProgram = GlShaderMgr::CompileAndLinkAll();
    check_for_opengl_errors();
    // The window was made with the plain title; a file that cannot be used changes it.
    showShaderFileState(window, shaderFileName);

    // A frame after every batch of events, whether or not the batch changed the picture: the
    // tests' idle rule (tests/support/README.md) takes a frame drawn after the last event the
    // program was given for proof that the event has been handled. A loop that skips frames
    // must change that rule with it.
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        // Saves noted since the last turn all end in the file's present content: one build,
        // on the build thread; the window draws on with the shaders in use meanwhile.
        if (takeShaderSave()) {
            requestShaderReload(window, shaderFileName);
        }
        // The working directory gone from its path, or back.
        if (workingDirectoryChanged()) {
            showWorkingDirectoryState(window);
        }
        takeBuiltShaders(window, shaderFileName);
        glClearBufferfv(GL_COLOR, 0, clearColor);
        glClearBufferfv(GL_DEPTH, 0, &clearDepth);
        drawDots();
        glfwSwapBuffers(window);
        // Once the frame that draws with it is on the screen.
        tellReloadOutcome(shaderFileName);
        glfwWaitEvents();
    }
    stopShaderReloads(window);
    // The watcher may wake GLFW until it has ended.
    stopShaderWatch();
    glfwTerminate();
    return 0;
}
