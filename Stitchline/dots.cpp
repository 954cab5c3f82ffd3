// The dot list's globals, its vertex array and buffer, its edits and its drawing.
#include "dots.h"

Dot dotArray[MaxNumDots] = {};
int32_t NumDots = 0;
int32_t selectedVert = -1;
int32_t windowWidth = 0;
int32_t windowHeight = 0;
GLuint dotsVAO = 0;
GLuint dotsVBO = 0;
GLuint shaderProgram = 0;
