// Keeping the evidence of a failed end-to-end test under the build tree.
#include "evidence.h"
#include "tree_paths.h"

#include "app.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

std::vector<ProgramEvidence>& pending() {
    static std::vector<ProgramEvidence> kept;
    return kept;
}

bool pathPrinted = false;
// Set as each test starts: gtest holds its lock while it reports a failure, so the current
// test cannot be asked for then.
std::string currentFolder;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void write(const ProgramEvidence& e, const std::string& dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    writeText(dir + "/stdout.txt", e.out);
    writeText(dir + "/stderr.txt", e.err);
    writeText(dir + "/Stitchline.glsl", e.shader);
    if (!e.shaderAtEnd.empty()) {
        writeText(dir + "/Stitchline.glsl.at-end", e.shaderAtEnd);
    }
    writeText(dir + "/x-records.txt", e.log);
    if (!e.lastCapture.empty()) {
        writePng(e.lastCapture, dir + "/last-capture.png");
    }
    if (!e.atEnd.empty()) {
        writePng(e.atEnd, dir + "/window-at-end.png");
    }
}

// Suite.Name, with the slashes of parameterised names made plain.
std::string folderName(const ::testing::TestInfo& test) {
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

// The wine tier runs the same tests against the Windows build, beside this tree's own run of
// them: its evidence has a folder of its own, test-artifacts/wine/.
std::string folderOf(const ::testing::TestInfo* test) {
    return buildDir() + "/test-artifacts/" + (programUnderWine() ? "wine/" : "") +
           (test != nullptr ? folderName(*test) : std::string("outside-any-test"));
}

} // namespace

std::string evidenceFolder() { return currentFolder.empty() ? folderOf(nullptr) : currentFolder; }

void keepEvidence(ProgramEvidence evidence) { pending().push_back(std::move(evidence)); }

void KeepEvidenceOfFailures::OnTestStart(const ::testing::TestInfo& test) {
    pending().clear();
    pathPrinted = false;
    currentFolder = folderOf(&test);
    std::error_code ignored;
    std::filesystem::remove_all(currentFolder, ignored);
}

void KeepEvidenceOfFailures::OnTestPartResult(const ::testing::TestPartResult& result) {
    if (result.failed() && !pathPrinted) {
        pathPrinted = true;
        std::printf("[ evidence ] kept in %s\n", evidenceFolder().c_str());
        std::fflush(stdout);
    }
}

void KeepEvidenceOfFailures::OnTestEnd(const ::testing::TestInfo& test) {
    if (test.result()->Failed()) {
        const std::string dir = folderOf(&test);
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        if (pending().size() == 1) {
            write(pending().front(), dir);
        } else {
            for (size_t i = 0; i < pending().size(); ++i) {
                write(pending()[i], dir + "/program-" + std::to_string(i + 1));
            }
        }
        if (pending().empty()) {
            writeText(dir + "/README.txt", "The test failed before it started the program.\n");
        }
    }
    pending().clear();
}
