// Starting and stopping a private Xvfb for the tests.
#include "display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t startXvfb(std::string& displayName) {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test process that is killed (a timeout, a hang, a run stopped by a signal) takes
        // its display with it; one killed before this line already had its last word.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(127);
        }
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        const std::string fdText = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    // Xvfb writes the number it chose, then a line end, once it accepts clients.
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
            break;
        }
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stopProcess(pid);
        return -1;
    }
    displayName = ":" + number;
    return pid;
}

void stopProcess(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void PrivateDisplayEnvironment::SetUp() {
    // ./test and scripts/stress.sh name the one private display their run shares.
    const char* named = std::getenv("STITCHLINE_TEST_DISPLAY");
    if (named != nullptr && named[0] != '\0') {
        setenv("DISPLAY", named, 1);
        return;
    }
    std::string name;
    xvfbPid_ = startXvfb(name);
    ASSERT_GT(xvfbPid_, 0) << "could not start Xvfb";
    setenv("DISPLAY", name.c_str(), 1);
    setenv("STITCHLINE_TEST_DISPLAY", name.c_str(), 1);
}

void PrivateDisplayEnvironment::TearDown() {
    if (xvfbPid_ > 0) {
        stopProcess(xvfbPid_);
        xvfbPid_ = -1;
        unsetenv("DISPLAY");
        unsetenv("STITCHLINE_TEST_DISPLAY");
    }
}
