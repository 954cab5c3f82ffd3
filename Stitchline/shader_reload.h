// Taking a saved shader file into use while the program runs.
#pragma once

// Builds fileName afresh. When that works, the new program draws from the next frame and
// the one it replaces is deleted; otherwise the current program stays in use. Either way
// one line says what happened. Main thread, with the context current.
void reloadShaderProgram(const char* fileName);
