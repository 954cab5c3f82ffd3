// The shader file's bytes as they are on the disk, read with the platform's own calls and
// bounded: the name may stand for a pipe with no writer, a device without end or a sparse
// file of terabytes, and nothing here waits without bound or holds more than the limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Far above any real shader file (a few kilobytes), and still a bound on what a device, a
// pipe fed without end or a sparse file can make the program hold.
constexpr std::size_t maxShaderFileBytes = std::size_t{256} << 20;
constexpr std::string_view shaderFileTooLarge = "larger than 256 MiB";

// Appends the whole file to text, byte for byte (no line end is changed). Empty when it was
// read; otherwise why not, for the window's title: why it could not be opened, or why it is
// refused. std::bad_alloc passes through, with nothing left open.
std::string readShaderFileBytes(const std::string& fileName, std::string& text);
