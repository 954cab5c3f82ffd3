// The shared test context and the fixture that keeps its error flags clean.
#include "gl_context.h"

GLFWwindow* GlContextEnvironment::window_ = nullptr;

GLFWwindow* GlContextEnvironment::window() { return window_; }

void GlContextEnvironment::SetUp() {
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "GLFW could not start; is a display reachable?";
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(800, 600, "Stitchline GL test", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
    ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
    // glewInit itself may leave an error behind on some drivers; start from a clean slate.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void GlContextEnvironment::TearDown() {
    if (window_ != nullptr) {
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }
    glfwTerminate();
}

void GlTest::SetUp() {
    ASSERT_NE(GlContextEnvironment::window(), nullptr) << "no OpenGL context";
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR))
        << "an error was pending before the test";
}

void GlTest::TearDown() {
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        ADD_FAILURE() << "OpenGL error left pending by the test: 0x" << std::hex << e;
    }
}

GLuint probeName() {
    const GLuint name = glCreateShader(GL_VERTEX_SHADER);
    glDeleteShader(name);
    return name;
}
