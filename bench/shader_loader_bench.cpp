// Loading speed of the shader file in four shapes, beside `wc -l` on the very same files.
#include "GlShaderMgr.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file under /tmp that is unlinked at once and reached through /proc/self/fd, which a
// child inherits too: nothing is left behind, however the benchmark ends.
class GeneratedFile {
  public:
    // The stream gets a duplicate of the descriptor, so closing it in close_writer leaves fd_ open
    // for path(). mkstemp writes the final name into templ, which therefore has to be a writable
    // array.
    GeneratedFile() {
        char templ[] = "/tmp/stitchline-bench-XXXXXX";
        fd_ = mkstemp(templ);
        if (fd_ >= 0) {
            unlink(templ);
            out_ = fdopen(dup(fd_), "w");
        }
    }
    ~GeneratedFile() {
        if (out_ != nullptr) {
            std::fclose(out_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Two copies would close the same descriptor. With no move constructor either, a vector of
    // these has to be made at its full size.
    GeneratedFile(const GeneratedFile&) = delete;
    GeneratedFile& operator=(const GeneratedFile&) = delete;

    // Needs the stream open, so it must come before close_writer. The count includes text still in
    // the stream's buffer.
    void write(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), out_);
        bytes_ += static_cast<int64_t>(text.size());
    }
    // Done writing: flushed, so every reader sees the whole file.
    bool close_writer() {
        // Closing flushes what is buffered, and a failure there counts as a failed write. Clearing
        // out_ keeps the destructor from closing the stream again.
        const bool ok = out_ != nullptr && std::fclose(out_) == 0;
        out_ = nullptr;
        return ok && fd_ >= 0;
    }
    // Good only while fd_ is open. Opening this path gives a reader its own offset, so each one
    // starts at the first byte.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    int64_t bytes() const { return bytes_; }

  private:
    int fd_ = -1;
    std::FILE* out_ = nullptr;
    int64_t bytes_ = 0;
};

// Short lines of the kind a shader holds, blank lines and indentation included.
const char* const shortLines[] = {
    "layout(location = 0) in vec2 vertPos;\n",
    "    gl_Position = vec4(vertPos, 0.0, 1.0);\n",
    "\n",
    "    theColor = vertColor;\n",
    "// keeps the colour as given\n",
    "{\n",
    "}\n",
    "\tfragColor = vec4(theColor, 1.0);\n",
};
constexpr size_t shortLineCount = sizeof shortLines / sizeof shortLines[0];

// The numbered names keep the loader from refusing a block as a duplicate. The line cycle runs on
// across blocks: with 10 lines a block and 8 in the cycle, the second block starts at the third
// short line.
void writeBlocks(GeneratedFile& file, int blocks, int64_t linesPerBlock) {
    std::string text;
    size_t next = 0;
    for (int b = 0; b < blocks; ++b) {
        text += "#beginglsl vertexshader block" + std::to_string(b) + "\n";
        for (int64_t i = 0; i < linesPerBlock; ++i) {
            text += shortLines[next];
            next = (next + 1) % shortLineCount;
        }
        text += "#endglsl\n";
        // Passing the text on once it exceeds 1 MiB bounds the memory used, whatever the number of
        // blocks.
        if (text.size() > (1u << 20)) {
            file.write(text);
            text.clear();
        }
    }
    file.write(text);
}

void writeOneBlockOfShortLines(GeneratedFile& file, int64_t bytes) {
    file.write("#beginglsl vertexshader big\n");
    std::string text;
    size_t next = 0;
    // Counts both written and pending text. The size is checked before a line is added, so the
    // last line may run past the target, and the closing line comes on top.
    while (file.bytes() + static_cast<int64_t>(text.size()) < bytes) {
        text += shortLines[next];
        next = (next + 1) % shortLineCount;
        if (text.size() > (1u << 20)) {
            file.write(text);
            text.clear();
        }
    }
    file.write(text);
    file.write("#endglsl\n");
}

void writeOneLongLine(GeneratedFile& file, int64_t bytes) {
    file.write("#beginglsl fragmentshader line\n");
    const std::string piece = "float a = b * c + d; ";
    std::string text;
    while (text.size() < (1u << 20)) {
        text += piece;
    }
    // The last piece is cut so that the line is exactly the requested length. The 21-byte piece
    // fills text to 1,048,593 bytes, so 50,000,000 bytes take 47 whole writes and one of 716,129.
    for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(text.size())) {
        file.write(left >= static_cast<int64_t>(text.size())
                       ? text
                       : text.substr(0, static_cast<size_t>(left)));
    }
    // The leading newline ends the long line; without it the end marker would be part of the
    // source.
    file.write("\n#endglsl\n");
}

void loadFile(benchmark::State& state, const GeneratedFile* file, size_t records) {
    const std::string path = file->path();
    for (auto _ : state) {
        const bool ok = GlShaderMgr::LoadShaderSource(path);
        state.PauseTiming();
        const bool complete = ok && GlShaderMgr::ShaderInfoList.size() == records;
        // Loads append to the list, so records left here would make the next iteration fail on
        // duplicate names. The clearing is done with the timer paused.
        GlShaderMgr::ShaderInfoList.clear();
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("the file did not load as generated");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file->bytes());
}

// The yardstick: one `wc -l` process per iteration, process start included.
void countLinesWithWc(benchmark::State& state, const GeneratedFile* file) {
    std::string path = file->path();
    std::string wc = "wc";
    std::string dashL = "-l";
    // The array points into the three strings above, which must outlive every spawn. In the child,
    // /proc/self means wc itself, which works because it inherits the descriptor.
    char* argv[] = {wc.data(), dashL.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("wc -l failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * file->bytes());
}

struct Shape {
    const char* name;
    size_t records;
    GeneratedFile file;
};

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever is left is reported before the large
    // files are written.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Made at full size because the registered benchmarks keep pointers to the files, which must
    // stay in place until the run ends.
    std::vector<Shape> shapes(4);
    shapes[0].name = "OneBlockOf100MBShortLines";
    shapes[0].records = 1;
    writeOneBlockOfShortLines(shapes[0].file, int64_t{100} * 1000 * 1000);
    shapes[1].name = "100000BlocksOf10Lines";
    shapes[1].records = 100000;
    writeBlocks(shapes[1].file, 100000, 10);
    // Holds the same million body lines as the shape before, with a tenth of the blocks, so the
    // two differ only in their marker lines.
    shapes[2].name = "10000BlocksOf100Lines";
    shapes[2].records = 10000;
    writeBlocks(shapes[2].file, 10000, 100);
    shapes[3].name = "OneLineOf50MB";
    shapes[3].records = 1;
    writeOneLongLine(shapes[3].file, int64_t{50} * 1000 * 1000);
    for (Shape& s : shapes) {
        if (!s.file.close_writer()) {
            std::fprintf(stderr, "could not write the %s file\n", s.name);
            return 1;
        }
        // This only registers the benchmark; it runs after every file is complete. Wall-clock time
        // is used because wc works in a child process, whose processor time would not show in this
        // one's.
        benchmark::RegisterBenchmark((std::string("Load/") + s.name).c_str(), loadFile, &s.file,
                                     s.records)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("WcL/") + s.name).c_str(), countLinesWithWc,
                                     &s.file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
