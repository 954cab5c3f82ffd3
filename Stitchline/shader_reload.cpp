// Swapping in a program built from a saved shader file, or keeping the one in use.
#include "shader_reload.h"

#include "GlShaderMgr.h"
#include "dots.h"
#include "gl_errors.h"
#include "shader_watch.h"
#include "window_title.h"

#include <GLFW/glfw3.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// What a file is when it is read: a save changes at least one of these. The time of a
// change of status is left out: making or removing another hard link changes it alone.
struct FileState {
    int error = -1; // stat's errno, 0 when it worked; -1 before any read
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileState& other) const {
        return error == other.error && device == other.device && inode == other.inode &&
               mode == other.mode && owner == other.owner && group == other.group &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileState lastRead;
std::string fileTitle = "Stitchline"; // after the file's last load and build
std::string shownTitle = "Stitchline";

FileState stateOf(const char* fileName) {
    struct stat info {};
    if (stat(fileName, &info) != 0) {
        FileState missing;
        missing.error = errno;
        return missing;
    }
    FileState state{0,           info.st_dev, info.st_ino,  info.st_mode,
                    info.st_uid, info.st_gid, info.st_size, info.st_mtim};
    // A pipe's time and size change as it is written to, which is no save: it stays refused
    // until something else is put under the name.
    if (!S_ISREG(info.st_mode)) {
        state.size = 0;
        state.modified = {};
    }
    return state;
}

} // namespace

void noteShaderFileRead(const char* fileName) { lastRead = stateOf(fileName); }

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
    const FileState state = stateOf(fileName);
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
