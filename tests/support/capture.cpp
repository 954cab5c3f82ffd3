// Redirection of standard output or standard error into a temporary file.
#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {
void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}
} // namespace

CapturedStream::CapturedStream(int fd) : fd_(fd) {
    // Text still buffered from before would otherwise be written after the redirection and turn up
    // in the capture.
    flushAll();
    char path[] = "/tmp/stitchline-capture-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) {
        return;
    }
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

CapturedStream::~CapturedStream() { restore(); }

void CapturedStream::restore() {
    // A non-negative saved_ marks a capture in progress, so a second text() or the destructor
    // after it returns here, as does a capture whose temporary file could not be made.
    if (saved_ < 0) {
        return;
    }
    flushAll();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    // The writes through fd_ moved the offset this descriptor shares, so reading without a rewind
    // would find nothing.
    lseek(file_, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(file_, buffer, sizeof buffer)) > 0) {
        text_.append(buffer, static_cast<size_t>(n));
    }
    close(file_);
    file_ = -1;
}

std::string CapturedStream::text() {
    restore();
    return text_;
}
