// Compiler log lines in the forms of the common drivers.
#include "compile_log.h"

#include <limits>

namespace {

// Reads a decimal number at the front of rest, which is left just past it.
std::optional<std::size_t> number(std::string_view& rest) {
    std::size_t value = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        const auto digit = static_cast<std::size_t>(rest[digits] - '0');
        // A line number too large to hold is no line number of ours.
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    rest.remove_prefix(digits);
    return value;
}

bool take(std::string_view& rest, std::string_view prefix) {
    if (rest.substr(0, prefix.size()) != prefix) {
        return false;
    }
    rest.remove_prefix(prefix.size());
    return true;
}

void skipSpaces(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
}

// The text after the location: what is left, without spaces around it.
std::optional<CompileLogError> error(std::size_t line, std::string_view rest) {
    skipSpaces(rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) {
        rest.remove_suffix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return CompileLogError{line, std::string(rest)};
}

// Mesa: "0:7(19): error: text", and from its preprocessor (#error, a bad #if)
// "0:5(1): preprocessor error: text".
std::optional<CompileLogError> mesa(std::string_view rest) {
    std::optional<std::size_t> line;
    if (!number(rest) || !take(rest, ":") || !(line = number(rest)) || !take(rest, "(") ||
        !number(rest) || !take(rest, "): ")) {
        return std::nullopt;
    }
    take(rest, "preprocessor ");
    if (!take(rest, "error: ")) {
        return std::nullopt;
    }
    return error(*line, rest);
}

// NVIDIA: "0(7) : error C1008: text".
std::optional<CompileLogError> nvidia(std::string_view rest) {
    std::optional<std::size_t> line;
    if (!number(rest) || !take(rest, "(") || !(line = number(rest)) || !take(rest, ") : error ")) {
        return std::nullopt;
    }
    // The error's code: a letter and digits, then a colon.
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos || colon == 0 ||
        rest.substr(0, colon).find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    rest.remove_prefix(colon + 2);
    return error(*line, rest);
}

// glslang, AMD, Intel on Windows: "ERROR: 0:7: text".
std::optional<CompileLogError> errorFirst(std::string_view rest) {
    std::optional<std::size_t> line;
    if (!take(rest, "ERROR: ") || !number(rest) || !take(rest, ":") || !(line = number(rest)) ||
        !take(rest, ":")) {
        return std::nullopt;
    }
    return error(*line, rest);
}

} // namespace

std::optional<CompileLogError> compileLogError(std::string_view logLine) {
    for (auto form : {mesa, nvidia, errorFirst}) {
        if (auto found = form(logLine)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<CompileLogError> firstCompileLogError(std::string_view log) {
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        if (auto found = compileLogError(log.substr(0, end))) {
            return found;
        }
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    }
    return std::nullopt;
}
