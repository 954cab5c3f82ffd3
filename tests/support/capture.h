// Captures what this process writes to standard output or standard error.
#pragma once

#include <string>

// Redirects a file descriptor (1 or 2) into a temporary file from construction until
// text() is called; stdio and iostream buffers are flushed at both ends.
class CapturedStream {
  public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Ends the capture and returns everything written meanwhile.
    std::string text();

  private:
    void restore();
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};
