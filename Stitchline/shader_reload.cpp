// Building saved shader files on a thread of their own, in a context shared with the
// window's, and the main thread's swap or keep.
//
// Two contexts take turns: the window draws with one while saves are built in the other,
// made current on a hidden window of the same framebuffer configuration. A build ends with
// a draw like the window's own, so the driver has made its machine code for the program in
// that context (llvmpipe does so at the first draw, and per context); the window then takes
// that context over and the one it drew with becomes the next build's.
#include "shader_reload.h"

#include "GlShaderMgr.h"
#include "context_switch.h"
#include "dots.h"
#include "file_state.h"
#include "gl_errors.h"
#include "shader_watch.h"
#include "window_title.h"

#include <GLFW/glfw3.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The name the build thread runs under (at most 15 characters, the kernel's limit).
constexpr const char* buildThreadName = "shader-build";

// GlShaderMgr's lists (ShaderInfoList, ProgramList, FirstProblem) and lastRead are used by
// one thread at a time: the main thread during start-up, and the build thread from the first
// save on; starting the thread orders the two. After that the main thread gets a build's
// outcome as a copy (Built) and hands the programs it no longer draws with back to the build
// thread to delete, since GlShaderMgr::DeleteProgram changes ProgramList. ThreadSanitizer
// checks this in build-tsan/.
FileState lastRead;

// What a build came to, as the main thread takes it.
struct Built {
    GLuint program = 0; // 0: the file did not build, the program in use stays
    GlShaderMgr::Problem problem;
};

// What the two threads hand each other; every member is guarded by mutex.
struct HandOff {
    std::mutex mutex;
    std::condition_variable changed;
    bool saveWaiting = false; // a save not yet built: at most one waits, for the newest file
    bool stopping = false;
    // A build's outcome the main thread has not told yet; the next build starts after it
    // is told, so a build's messages never come before the outcome line of the one before.
    std::optional<Built> built;
    std::vector<GLuint> retired;        // programs no longer drawn with, to be deleted
    GLFWwindow* buildContext = nullptr; // the window whose context the next build runs in
};
HandOff handOff;

// The main thread's own.
pthread_t builder{};
bool builderRunning = false;
bool builderUnavailable = false;      // no hidden window could be made: saves build here
GLFWwindow* hiddenWindow = nullptr;   // the build context's drawable, never shown
GLFWwindow* drawingContext = nullptr; // the window whose context the window draws with
GLuint windowContextVao = 0;          // the dots' vertex array in each of the two contexts
GLuint hiddenContextVao = 0;
std::optional<Built> taken;           // taken this turn, told after the frame's swap
std::string fileTitle = "Stitchline"; // after the file's last load and build
std::string shownTitle = "Stitchline";

// The build thread's own.
struct Builder {
    GLFWwindow* hidden = nullptr;
    const char* fileName = nullptr;
    bool hiddenContextSet = false; // the fixed state set in the hidden window's context
    GLuint warmUpBuffer = 0;       // two points, shared by both contexts
    GLuint windowContextWarmUpVao = 0;
    GLuint hiddenContextWarmUpVao = 0;
};
Builder building;

// The file's title, shown unless the working directory is gone.
void setTitle(GLFWwindow* window, const std::string& title) {
    fileTitle = title;
    showWorkingDirectoryState(window);
}

bool stopRequested() {
    const std::lock_guard<std::mutex> lock(handOff.mutex);
    return handOff.stopping;
}

// A draw like the window's, with the same fixed state into the same kind of framebuffer,
// so that the driver's first-draw work for program is done in this context. Not from the
// dots' buffer, which the main thread writes meanwhile.
void warmUp(GLuint program, bool inHiddenContext) {
    if (building.warmUpBuffer == 0) {
        const Dot points[2] = {{-0.5f, -0.5f}, {0.5f, 0.5f}};
        glGenBuffers(1, &building.warmUpBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, building.warmUpBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof points, points, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    GLuint& vao =
        inHiddenContext ? building.hiddenContextWarmUpVao : building.windowContextWarmUpVao;
    if (vao == 0) {
        vao = makePointsVertexArray(building.warmUpBuffer);
    }
    drawPoints(program, vao, 2);
    // The draw's work done before the window takes the context over.
    glFinish();
}

// Builds the file unless it is as last read; then there is no outcome.
std::optional<Built> buildSave(GLFWwindow* context) {
    const FileState state = fileStateOf(building.fileName);
    if (state == lastRead) {
        return std::nullopt;
    }
    lastRead = state;
    const GLuint program = GlShaderMgr::BuildFreshProgram(building.fileName);
    check_for_opengl_errors();
    // Closing does not wait for a draw nobody will see.
    if (program != 0 && !stopRequested()) {
        warmUp(program, context == building.hidden);
    }
    return Built{program, GlShaderMgr::FirstProblem};
}

// One wake of the build thread, without the lock: deletes what was handed back and builds
// a save when asked, in context's context on the hidden window, which it leaves released.
std::optional<Built> buildTurn(GLFWwindow* context, const std::vector<GLuint>& retired,
                               bool build) {
    if (!makeContextCurrentOn(building.hidden, context)) {
        std::fprintf(stderr, "%s: no OpenGL context to build it in.\n", building.fileName);
        return build ? std::optional<Built>(Built{0, {0, "no OpenGL context to build it in"}})
                     : std::nullopt;
    }
    if (context == building.hidden && !building.hiddenContextSet) {
        setFixedState();
        building.hiddenContextSet = true;
    }
    for (GLuint program : retired) {
        GlShaderMgr::DeleteProgram(program);
    }
    std::optional<Built> outcome;
    if (build) {
        outcome = buildSave(context);
    }
    // Released, so that the window may take it over.
    releaseCurrentContext();
    return outcome;
}

void* buildThread(void* /*unused*/) {
    pthread_setname_np(pthread_self(), buildThreadName);
    std::unique_lock<std::mutex> lock(handOff.mutex);
    for (;;) {
        // With no timeout: a program with nothing to build wakes no thread.
        handOff.changed.wait(lock, [] {
            return handOff.stopping || !handOff.retired.empty() ||
                   (handOff.saveWaiting && !handOff.built);
        });
        if (handOff.stopping) {
            break;
        }
        const bool build = handOff.saveWaiting && !handOff.built;
        if (build) {
            handOff.saveWaiting = false;
        }
        std::vector<GLuint> retired;
        retired.swap(handOff.retired);
        GLFWwindow* const context = handOff.buildContext;
        lock.unlock();
        std::optional<Built> outcome = buildTurn(context, retired, build);
        lock.lock();
        if (outcome) {
            // Closing takes it too, to delete its program.
            handOff.built = std::move(outcome);
            if (!handOff.stopping) {
                glfwPostEmptyEvent();
            }
        }
    }
    return nullptr;
}

// The first save: the hidden window (the same framebuffer hints as the window's, whose
// objects its context shares) and the thread. False when either cannot be had.
bool startBuilder(GLFWwindow* window, const char* fileName) {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    hiddenWindow = glfwCreateWindow(16, 16, "Stitchline", nullptr, window);
    glfwDefaultWindowHints();
    if (hiddenWindow == nullptr || !prepareContextSwitch(window, hiddenWindow)) {
        std::fprintf(stderr,
                     "%s will be built while the window waits: no second OpenGL "
                     "context could be made.\n",
                     fileName);
        if (hiddenWindow != nullptr) {
            glfwDestroyWindow(hiddenWindow);
            hiddenWindow = nullptr;
        }
        return false;
    }
    drawingContext = window;
    windowContextVao = dotsVAO;
    building = Builder{hiddenWindow, fileName};
    handOff.buildContext = hiddenWindow;
    const int error = pthread_create(&builder, nullptr, buildThread, nullptr);
    if (error != 0) {
        std::fprintf(stderr, "%s will be built while the window waits: pthread_create: %s\n",
                     fileName, std::strerror(error));
        glfwDestroyWindow(hiddenWindow);
        hiddenWindow = nullptr;
        return false;
    }
    builderRunning = true;
    return true;
}

// Where no build thread could be had: the save is built here, as start-up builds.
void reloadHere(GLFWwindow* window, const char* fileName) {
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
    setTitle(window, windowTitle(fileName, GlShaderMgr::FirstProblem));
    taken = Built{program, GlShaderMgr::FirstProblem};
}

// The window draws from now on with the context program was made ready in; false when
// the window system refused, and then the window goes on as it was.
bool drawWith(GLFWwindow* window, GLFWwindow* context) {
    if (!makeContextCurrentOn(window, context)) {
        return false;
    }
    // The window may have changed size while the other context drew it.
    glViewport(0, 0, windowWidth, windowHeight);
    GLuint& vao = context == window ? windowContextVao : hiddenContextVao;
    if (vao == 0) {
        vao = makePointsVertexArray(dotsVBO);
    }
    dotsVAO = vao;
    check_for_opengl_errors();
    return true;
}

} // namespace

void noteShaderFileRead(const char* fileName) { lastRead = fileStateOf(fileName); }

void showShaderFileState(GLFWwindow* window, const char* fileName) {
    setTitle(window, windowTitle(fileName, GlShaderMgr::FirstProblem));
}

void showWorkingDirectoryState(GLFWwindow* window) {
    const std::string gone = goneWorkingDirectory();
    const std::string title = gone.empty() ? fileTitle : goneDirectoryTitle(gone);
    if (title != shownTitle) {
        glfwSetWindowTitle(window, title.c_str());
        shownTitle = title;
    }
}

void requestShaderReload(GLFWwindow* window, const char* fileName) {
    if (!builderRunning && !builderUnavailable) {
        builderUnavailable = !startBuilder(window, fileName);
    }
    if (builderUnavailable) {
        // Told after the frame's swap, as a build's outcome is.
        reloadHere(window, fileName);
        return;
    }
    const std::lock_guard<std::mutex> lock(handOff.mutex);
    handOff.saveWaiting = true;
    handOff.changed.notify_one();
}

void takeBuiltShaders(GLFWwindow* window, const char* fileName) {
    if (!builderRunning || taken) {
        return;
    }
    GLFWwindow* builtIn = nullptr;
    {
        const std::lock_guard<std::mutex> lock(handOff.mutex);
        if (!handOff.built) {
            return;
        }
        // A copy: the outcome stays handed over until it is told, and no build starts meanwhile.
        taken = handOff.built;
        builtIn = handOff.buildContext;
    }
    if (taken->program != 0) {
        const bool switched = drawWith(window, builtIn);
        const std::lock_guard<std::mutex> lock(handOff.mutex);
        if (switched) {
            if (shaderProgram != 0) {
                handOff.retired.push_back(shaderProgram);
            }
            shaderProgram = taken->program;
            handOff.buildContext = drawingContext;
            drawingContext = builtIn;
        } else {
            handOff.retired.push_back(taken->program);
            taken->program = 0;
        }
        handOff.changed.notify_one();
    }
    // Told in the title first: whoever waits for the outcome's line finds the title set.
    setTitle(window, windowTitle(fileName, taken->problem));
}

void tellReloadOutcome(const char* fileName) {
    if (!taken) {
        return;
    }
    if (taken->program != 0) {
        std::printf("Reloaded %s.\n", fileName);
        // Whoever waits for the new drawing learns of it at once.
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "%s not reloaded; the previous shaders stay in use.\n", fileName);
    }
    taken.reset();
    if (builderRunning) {
        const std::lock_guard<std::mutex> lock(handOff.mutex);
        handOff.built.reset();
        handOff.changed.notify_one();
    }
}

void stopShaderReloads(GLFWwindow* window) {
    if (!builderRunning) {
        return;
    }
    // Gone from the screen at once, however long the build under way takes to end.
    glfwHideWindow(window);
    {
        const std::lock_guard<std::mutex> lock(handOff.mutex);
        handOff.stopping = true;
        handOff.changed.notify_one();
    }
    pthread_join(builder, nullptr);
    builderRunning = false;
    // GLFW's own idea of what is current holds again, for its tear-down.
    glfwMakeContextCurrent(window);
    // With the build thread ended, the lists are this thread's again: what was handed back
    // and not yet deleted, and a build's program never taken, go with the rest.
    for (GLuint program : handOff.retired) {
        GlShaderMgr::DeleteProgram(program);
    }
    handOff.retired.clear();
    if (handOff.built) {
        GlShaderMgr::DeleteProgram(handOff.built->program);
        handOff.built.reset();
    }
    glfwDestroyWindow(hiddenWindow);
    hiddenWindow = nullptr;
}
