// The program's threads as the kernel counts them: whether any of them ran while it idled.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <sys/syscall.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The value of a "name:\tvalue" line of a status file; -1 if it has none.
long statusField(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

bool readThread(const std::string& dir, ThreadState& thread) {
    thread.name = firstLine(dir + "/comm");
    const std::string stat = readFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (thread.name.empty() || close == std::string::npos) {
        return false; // it ended while we looked
    }
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; f.size() < 13 && fields >> field;) {
        f.push_back(field);
    }
    if (f.size() < 13) {
        return false;
    }
    // After the name: the state is the 1st field, utime and stime the 12th and 13th.
    thread.state = f[0][0];
    thread.ticks = std::stol(f[11]) + std::stol(f[12]);
    const std::string status = readFile(dir + "/status");
    thread.voluntarySwitches = statusField(status, "voluntary_ctxt_switches");
    thread.involuntarySwitches = statusField(status, "nonvoluntary_ctxt_switches");
    thread.syscall = firstLine(dir + "/syscall");
    return thread.voluntarySwitches >= 0 && thread.involuntarySwitches >= 0;
}

std::string describe(pid_t tid, const ThreadState& t) {
    return t.name + " (" + std::to_string(tid) + ")";
}

} // namespace

std::map<pid_t, ThreadState> App::threads() const {
    std::map<pid_t, ThreadState> result;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        const std::string name = entry.path().filename().string();
        const pid_t tid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        ThreadState thread;
        if (tid > 0 && readThread(entry.path().string(), thread)) {
            result.emplace(tid, thread);
        }
    }
#ifdef STITCHLINE_TSAN_BUILD
    // ThreadSanitizer's runtime starts a thread of its own just before the process's first
    // other thread, and it wakes ten times a second to look after the runtime's memory. It is
    // not the program's: the first thread made after the main one, named as the main one.
    // Ids are handed out upwards and start again from the bottom past pid_max, which a busy
    // machine reaches within minutes: the next id above the main one's, or else the lowest.
    const auto main = result.find(pid_);
    auto runtime = result.upper_bound(pid_);
    if (runtime == result.end()) {
        runtime = result.begin();
    }
    if (main != result.end() && runtime != main && runtime->second.name == main->second.name) {
        result.erase(runtime);
    }
#endif
    // Under Wine, Wine's own threads in the process (wine_sechost_device, which watches for
    // devices, and wine_xinput_hid, which polls for game controllers three times a second)
    // are not the program's.
    if (wine_) {
        for (auto t = result.begin(); t != result.end();) {
            t = t->second.name.rfind("wine_", 0) == 0 ? result.erase(t) : std::next(t);
        }
    }
    return result;
}

namespace {

long switches(const ThreadState& t) { return t.voluntarySwitches + t.involuntarySwitches; }

// Asleep and waiting to be woken: not runnable, and not in an uninterruptible wait such as
// disk I/O, which ends by itself.
bool asleep(const ThreadState& t) { return t.state == 'S'; }

// Two readings of the threads, one after the other, in which every thread sleeps and none
// ran in between. Threads are read one at a time, so one reading alone could see a thread
// asleep that another, read later, wakes; any such wake shows in the second reading.
bool quiet(const std::map<pid_t, ThreadState>& first, const std::map<pid_t, ThreadState>& second) {
    if (first.size() != second.size()) {
        return false;
    }
    for (const auto& [tid, was] : first) {
        const auto now = second.find(tid);
        if (now == second.end() || !asleep(was) || !asleep(now->second) ||
            switches(was) != switches(now->second) || was.ticks != now->second.ticks) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> App::threadsAwakeDuring(double seconds) {
    // Under Wine, not while the pointer is over the window: Wine, not the program, looks
    // where it is every 400 ms then, and wakes the program to do it (idle_rule.cpp).
    if (!stopWineTrackingThePointer()) {
        return {"the pointer could not leave the window for Wine to stop tracking it"};
    }
    // The span starts once the threads are quiet: a driver's thread may still be on its way
    // back to sleep after the last frame, which is no sign of a busy program.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::map<pid_t, ThreadState> before = threads();
    for (;;) {
        std::map<pid_t, ThreadState> again = threads();
        if (again.empty()) {
            return {"no thread of the program could be read"};
        }
        if (quiet(before, again)) {
            before = std::move(again);
            break;
        }
        if (Clock::now() > deadline) {
            std::vector<std::string> awake;
            for (const auto& [tid, t] : again) {
                if (!asleep(t)) {
                    awake.push_back(describe(tid, t) + ": never quiet in 10 s, in state " +
                                    std::string(1, t.state));
                }
            }
            return awake.empty() ? std::vector<std::string>{"threads never quiet in 10 s"} : awake;
        }
        before = std::move(again);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A measurement over a span: the kernel's counts are exact, so any wake-up in it shows.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::map<pid_t, ThreadState> after = threads();
    std::vector<std::string> awake;
    for (const auto& [tid, was] : before) {
        const auto now = after.find(tid);
        if (now == after.end()) {
            awake.push_back(describe(tid, was) + ": ended");
            continue;
        }
        const long woken = switches(now->second) - switches(was);
        const long ticks = now->second.ticks - was.ticks;
        if (woken != 0 || ticks != 0) {
            awake.push_back(describe(tid, was) + ": " + std::to_string(woken) +
                            " context switches, " + std::to_string(ticks) +
                            " clock ticks of CPU, now in " +
                            now->second.syscall.substr(0, now->second.syscall.find(' ')));
        }
    }
    for (const auto& [tid, now] : after) {
        if (before.count(tid) == 0) {
            awake.push_back(describe(tid, now) + ": started");
        }
    }
    return awake;
}

bool App::waitThreadSleepsAgain(const std::string& name, long voluntarySwitches, long syscallNumber,
                                double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        for (const auto& [tid, thread] : threads()) {
            // Under Wine every blocking wait of a Windows thread is one wait on the Wine
            // server, whatever the Linux build's thread would block in.
            const bool asleep =
                wine_ ? inWineWait(thread.syscall)
                      : std::isdigit(static_cast<unsigned char>(thread.syscall[0])) != 0 &&
                            std::strtol(thread.syscall.c_str(), nullptr, 10) == syscallNumber;
            if (thread.name == name && thread.voluntarySwitches > voluntarySwitches && asleep) {
                return true;
            }
        }
        if (Clock::now() > deadline || !running()) {
            ADD_FAILURE() << report("the thread " + name + " to wake and sleep again in syscall " +
                                        std::to_string(syscallNumber),
                                    std::chrono::duration<double>(Clock::now() - start).count());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

// Whether a /proc syscall line is poll with a timeout of -1, or ppoll with none.
bool waitsWithoutTimeout(const std::string& line) {
    std::istringstream fields(line);
    long number = -1;
    std::string fds;
    std::string count;
    std::string timeout;
    if (!(fields >> number >> fds >> count >> timeout)) {
        return false;
    }
    const unsigned long long value = std::strtoull(timeout.c_str(), nullptr, 16);
    return (number == SYS_poll && static_cast<int>(value) == -1) ||
           (number == SYS_ppoll && value == 0);
}

} // namespace

bool App::waitThreadWaitsWithoutTimeout(const std::string& name, double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        for (const auto& [tid, thread] : threads()) {
            // Under Wine the wait's timeout is the Wine server's, out of sight: a wait on the
            // server it is, and threadsAwakeDuring tells whether it wakes.
            if (thread.name == name &&
                (wine_ ? inWineWait(thread.syscall) : waitsWithoutTimeout(thread.syscall))) {
                return true;
            }
        }
        if (Clock::now() > deadline || !running()) {
            ADD_FAILURE() << report("the thread " + name + " to wait in poll with no timeout",
                                    std::chrono::duration<double>(Clock::now() - start).count());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
