// What the Windows build's own tests share: a fresh folder, and files written into it.
#pragma once

#include <windows.h>

#include <string>

// A folder of its own under the system's temporary folder, removed with what it holds.
class WindowsTempDir {
  public:
    WindowsTempDir();
    ~WindowsTempDir();
    WindowsTempDir(const WindowsTempDir&) = delete;
    WindowsTempDir& operator=(const WindowsTempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

  private:
    std::string path_;
};

// Writes content as the whole of the file at path, byte for byte; false if it could not.
bool writeWholeFile(const std::string& path, const std::string& content);

// Waits until the system's clock has passed the file's last write time, so that a write made
// now is given a later one: the file system takes its times from that clock.
bool waitForClockPastLastWrite(const std::string& path);
