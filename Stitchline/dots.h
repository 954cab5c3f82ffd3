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
