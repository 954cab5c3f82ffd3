// libFuzzer target: arbitrary bytes as a shader file, read whole and in tiny chunks alike.
#include "GlShaderMgr.h"
#include "GlShaderMgrTestAccess.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <unordered_set>

namespace {

using ShdrInfo = GlShaderMgr::ShdrInfo;

struct Outcome {
    bool result = false;
    std::string err;
    std::vector<ShdrInfo> records;
};

bool sameRecords(const std::vector<ShdrInfo>& a, const std::vector<ShdrInfo>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].shaderType != b[i].shaderType || a[i].blockName != b[i].blockName ||
            a[i].sourceCode != b[i].sourceCode || a[i].shaderObject != b[i].shaderObject) {
            return false;
        }
    }
    return true;
}

// What holds for every record the loader can make.
bool wellFormed(const std::vector<ShdrInfo>& records) {
    std::unordered_set<std::string> names;
    for (const ShdrInfo& r : records) {
        if (r.shaderType < 0 || r.shaderType > 3 || r.shaderObject != 0 ||
            !names.insert(r.blockName).second) {
            return false;
        }
        if (!r.sourceCode.empty() && r.sourceCode.back() != '\n') {
            return false;
        }
    }
    return true;
}

// The input lives in an unlinked file reached through /proc, so nothing is left behind.
int inputFd = -1;
std::string inputPath;

Outcome load(std::size_t chunkBytes) {
    GlShaderMgr::ShaderInfoList.clear();
    std::ostringstream err;
    std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
    Outcome o;
    o.result = GlShaderMgrTestAccess::load(inputPath, chunkBytes);
    std::cerr.rdbuf(saved);
    o.err = err.str();
    o.records = GlShaderMgr::ShaderInfoList;
    GlShaderMgr::ShaderInfoList.clear();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs keeps the rewrite of the file per input cheap; /tmp will do without it.
    for (const char* dir : {"/dev/shm", "/tmp"}) {
        std::string path = std::string(dir) + "/stitchline-fuzz-XXXXXX";
        inputFd = mkstemp(path.data());
        if (inputFd >= 0) {
            unlink(path.c_str());
            break;
        }
    }
    if (inputFd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    inputPath = "/proc/self/fd/" + std::to_string(inputFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (ftruncate(inputFd, 0) != 0 ||
        (size > 0 && pwrite(inputFd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    const Outcome whole = load(size + 1);
    if (!wellFormed(whole.records)) {
        std::abort();
    }
    // Chunk boundaries anywhere, even between a CR and its LF, must not change anything.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2} + size % 7}) {
        const Outcome cut = load(chunk);
        if (cut.result != whole.result || cut.err != whole.err ||
            !sameRecords(cut.records, whole.records)) {
            std::abort();
        }
    }
    return 0;
}
