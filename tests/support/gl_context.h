// One real OpenGL context per test executable: a hidden GLFW window on the test display.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

// Created once, before the first test, after the display environment; current on the
// main thread for every test.
class GlContextEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
    static GLFWwindow* window();

  private:
    static GLFWwindow* window_;
};

// Base fixture for tests that use the context. Its tear-down drains glGetError, so an
// error one test leaves behind fails that test and cannot leak into the next.
class GlTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Shaders and programs share one name space and the driver hands names out in rising
// order without reuse, so a probe before and after a call tells how many objects the call
// created (the names in between) without any hook into it.
GLuint probeName();
