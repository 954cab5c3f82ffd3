// The driver's floor for a reload: in a fresh process and a fresh context of the program's
// own kind (a window of the same hints, the same fixed state), first draws once with the
// file the program started with, as the program's context has; then loads the saved file,
// compiles and links it, and draws with it as the program draws its dots, and prints the
// milliseconds from that load to the end of that draw: what the driver needs for the new
// text alone. Exits 0 only when both built.
#include "GlShaderMgr.h"
#include "dots.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STARTED_WITH SAVED\n", argv[0]);
        return 2;
    }
    if (glfwInit() != GLFW_TRUE) {
        return 1;
    }
    // Not shown: the window's content is not looked at, only the driver's work for it.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(800, 600, "first_draw_floor", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glewInit();
    glViewport(0, 0, 800, 600);
    setFixedState();
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const Dot points[3] = {{-0.5f, -0.5f}, {0.0f, 0.5f}, {0.5f, -0.5f}};
    glBufferData(GL_ARRAY_BUFFER, sizeof points, points, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLuint vao = makePointsVertexArray(buffer);
    GlShaderMgr::LoadShaderSource(argv[1]);
    const GLuint startedWith = GlShaderMgr::CompileAndLinkAll();
    if (startedWith != 0) {
        drawPoints(startedWith, vao, 3);
    }
    glFinish();

    const auto start = std::chrono::steady_clock::now();
    GlShaderMgr::ShaderInfoList.clear();
    GlShaderMgr::LoadShaderSource(argv[2]);
    const GLuint program = GlShaderMgr::CompileAndLinkAll();
    if (program != 0) {
        drawPoints(program, vao, 3);
    }
    glFinish();
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(took).count());
    glfwTerminate();
    return startedWith != 0 && program != 0 ? 0 : 1;
}
