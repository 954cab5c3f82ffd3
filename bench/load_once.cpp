// Loads one shader file in a fresh process and prints how long the load took, in
// microseconds, on standard output. Exits 0 only when the file loaded.
#include "GlShaderMgr.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = GlShaderMgr::LoadShaderSource(argv[1]);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return loaded ? 0 : 1;
}
