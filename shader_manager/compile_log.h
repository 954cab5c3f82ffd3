// Reading where a GLSL compiler's log puts an error, so that it can be told in the file's own
// line numbers. No OpenGL call is made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// An error line of a compiler's log: the line within the compiled text (counted from 1) and
// what the compiler says, without its location and severity.
struct CompileLogError {
    std::size_t line = 0;
    std::string text;
};

// The error that logLine reports, in one of the common forms: Mesa's
// "0:7(19): error: text" and "0:5(1): preprocessor error: text", NVIDIA's
// "0(7) : error C1008: text" and "ERROR: 0:7: text".
// Nothing for any other line: warnings, notes, and forms not known here.
std::optional<CompileLogError> compileLogError(std::string_view logLine);

// The first error of a whole log, or nothing when no line of it is in a known form.
std::optional<CompileLogError> firstCompileLogError(std::string_view log);
