// The dot list's globals, its vertex array and buffer, its edits and its drawing.
#include "dots.h"

#include "gl_errors.h"

#include <cassert>

Dot dotArray[MaxNumDots] = {};
int32_t NumDots = 0;
int32_t selectedVert = -1;
int32_t windowWidth = 0;
int32_t windowHeight = 0;
GLuint dotsVAO = 0;
GLuint dotsVBO = 0;
GLuint shaderProgram = 0;

static_assert(sizeof(Dot) == 2 * sizeof(float), "the buffer is a byte copy of dotArray");

namespace {

constexpr GLsizei dotStride = static_cast<GLsizei>(sizeof(Dot));
constexpr GLsizeiptr dotBufferBytes = static_cast<GLsizeiptr>(MaxNumDots) * dotStride;

} // namespace

void setFixedState() {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPointSize(8.0f);
    glLineWidth(5.0f);
}

void initDotBuffers() {
    glGenVertexArrays(1, &dotsVAO);
    glGenBuffers(1, &dotsVBO);
    glBindVertexArray(dotsVAO);
    glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
    // Full capacity once: every later change rewrites it in place.
    glBufferData(GL_ARRAY_BUFFER, dotBufferBytes, nullptr, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, dotStride, nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    check_for_opengl_errors();
}

void uploadDots() {
    glBindBuffer(GL_ARRAY_BUFFER, dotsVBO);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(NumDots) * dotStride, dotArray);
    check_for_opengl_errors();
}

void addDot(float x, float y) {
    if (NumDots >= MaxNumDots) {
        return;
    }
    dotArray[NumDots] = Dot{x, y};
    ++NumDots;
    uploadDots();
}

void moveSelectedVert(float x, float y) {
    const int32_t i = selectedVert;
    assert(i >= 0 && i < NumDots);
    dotArray[i] = Dot{x, y};
    uploadDots();
}

void removeFirstDot() {
    if (selectedVert == 0) {
        return;
    }
    if (NumDots != 0) {
        for (int32_t i = 1; i < NumDots; ++i) {
            dotArray[i - 1] = dotArray[i];
        }
        --NumDots;
        // An empty list has nothing to draw, so nothing to upload.
        if (NumDots > 0) {
            uploadDots();
        }
    }
    if (selectedVert >= 0) {
        --selectedVert;
    }
}

void removeLastDot() {
    // Covers the empty list too: selectedVert is never below -1.
    if (selectedVert >= NumDots - 1) {
        return;
    }
    // The buffer's first NumDots points are already right; the removed one stays behind
    // the end until an add writes over it.
    --NumDots;
}

void drawDots() {
    if (NumDots == 0) {
        return;
    }
    drawPoints(shaderProgram, dotsVAO, NumDots);
}

GLuint makePointsVertexArray(GLuint buffer) {
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, dotStride, nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    check_for_opengl_errors();
    return vao;
}

void drawPoints(GLuint program, GLuint vao, GLsizei count) {
    glUseProgram(program);
    glBindVertexArray(vao);
    glVertexAttrib3f(1, 1.0f, 0.0f, 0.8f);
    glDrawArrays(GL_LINE_STRIP, 0, count);
    // Second, so the dots lie on top of the line where they meet.
    glVertexAttrib3f(1, 0.0f, 0.0f, 0.0f);
    glDrawArrays(GL_POINTS, 0, count);
    glBindVertexArray(0);
    check_for_opengl_errors();
}
