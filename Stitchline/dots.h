// The dot list: the program's whole document, kept in normalised device coordinates and
// mirrored in one vertex buffer.
#pragma once

#include <GL/glew.h>

#include <cstdint>

constexpr int32_t MaxNumDots = 100;

struct Dot {
    float x;
    float y;
};

extern Dot dotArray[MaxNumDots];
extern int32_t NumDots;
extern int32_t selectedVert;
extern int32_t windowWidth;
extern int32_t windowHeight;
extern GLuint dotsVAO;
extern GLuint dotsVBO;
extern GLuint shaderProgram;

// The drawing state that stays as it is set: depth test, smooth points and lines with their
// hints, blending, the point size and the line width. Every context that draws the dots has it.
void setFixedState();
// Creates dotsVAO and dotsVBO (800 bytes, attribute 0 reads two floats per point), leaves
// both unbound and reports every OpenGL error pending so far.
void initDotBuffers();
// Rewrites the first NumDots points of dotsVBO from dotArray; leaves dotsVBO bound.
void uploadDots();
// Appends (x, y) unless the list is full.
void addDot(float x, float y);
// Moves point selectedVert to (x, y); selectedVert must name a point of the list.
void moveSelectedVert(float x, float y);
// Removes the first point unless it is being dragged; the drag stays on the same point.
void removeFirstDot();
// Removes the last point unless it is being dragged or the list is empty.
void removeLastDot();
// Draws the polyline and a dot on every point with shaderProgram; nothing at all when the
// list is empty.
void drawDots();
// A new vertex array in the current context (vertex arrays are not shared between contexts)
// that reads attribute 0 from buffer as dotsVAO does from dotsVBO; leaves nothing bound.
GLuint makePointsVertexArray(GLuint buffer);
// Draws count points of vao with program as drawDots does: the polyline, then a dot on each.
void drawPoints(GLuint program, GLuint vao, GLsizei count);
