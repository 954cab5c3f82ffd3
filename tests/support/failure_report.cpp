// What the harness says when a wait fails, and what it keeps of a program for the evidence.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "evidence.h"
#include "server_record.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

// The names of the calls a program of ours is found waiting in.
std::string syscallName(long number) {
    const std::pair<long, const char*> names[] = {
#ifdef SYS_poll
        {SYS_poll, "poll"},
#endif
        {SYS_ppoll, "ppoll"},         {SYS_futex, "futex"},
        {SYS_read, "read"},           {SYS_write, "write"},
        {SYS_nanosleep, "nanosleep"}, {SYS_clock_nanosleep, "clock_nanosleep"},
        {SYS_pselect6, "pselect6"},   {SYS_epoll_wait, "epoll_wait"},
        {SYS_wait4, "wait4"},         {SYS_recvmsg, "recvmsg"},
        {SYS_sendmsg, "sendmsg"},
    };
    for (const auto& [n, name] : names) {
        if (n == number) {
            return name;
        }
    }
    // No name is known for this call; report() then prints the raw line without one.
    return "";
}

const char* stateName(char state) {
    switch (state) {
    case 'R':
        return "running";
    case 'S':
        return "sleeping";
    case 'D':
        return "in uninterruptible sleep";
    case 'T':
        return "stopped by a signal";
    case 't':
        return "stopped by a tracer";
    case 'Z':
        return "a zombie";
    default:
        return "in an unknown state";
    }
}

// A stream of the program's, indented under the report's line that names it.
std::string indented(const std::string& text) {
    if (text.empty()) {
        return " nothing\n";
    }
    std::string out = "\n";
    size_t at = 0;
    // Each pass takes one line and drops a carriage return at its end. "a\r\nb\n" becomes a line
    // break, then "    a" and "    b" on lines of their own; the final line break adds no empty
    // line.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out += "    " + line + "\n";
        at = end + 1;
    }
    return out;
}

} // namespace

std::string App::processState() {
    if (pid_ <= 0) {
        return "never started";
    }
    // status_ is decoded only once running() has said the process is gone; until then it holds no
    // exit to describe.
    if (!running()) {
        if (WIFEXITED(status_)) {
            return "pid " + std::to_string(pid_) + ", gone: exited with status " +
                   std::to_string(WEXITSTATUS(status_));
        }
        if (WIFSIGNALED(status_)) {
            return "pid " + std::to_string(pid_) + ", gone: killed by signal " +
                   std::to_string(WTERMSIG(status_)) + " (" + strsignal(WTERMSIG(status_)) + ")";
        }
        return "pid " + std::to_string(pid_) + ", gone";
    }
    const std::string stat = firstLine("/proc/" + std::to_string(pid_) + "/stat");
    // The program's name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. In "7 (a) b) S 1" the last ')' is at index 7 and the state, S, at index
    // 9. A line too short for that gives '?', reported as an unknown state.
    const size_t close = stat.rfind(')');
    const char state =
        close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    return "pid " + std::to_string(pid_) + ", alive, " + stateName(state);
}

std::string App::report(const std::string& waitedFor, double seconds, bool aboutInput) {
    std::ostringstream m;
    char waited[32] = "";
    std::snprintf(waited, sizeof waited, "%.1f", seconds);
    m << "waited " << waited << " s for " << waitedFor << "\n";
    m << "  the program: " << processState() << "\n";
    // A program that never started has no output worth quoting, and one still alive is described
    // by its system call below instead.
    if (pid_ > 0 && !running()) {
        // Why it went is mostly in what it printed last, and a CI log keeps only this report.
        constexpr size_t shown = 2000;
        m << "  its standard error, from the start:"
          << indented(readFileStart(logs_.file("stderr"), shown))
          << "  its standard output, from the start:"
          << indented(readFileStart(logs_.file("stdout"), shown));
    }
    if (running()) {
        // On x86-64, a line starting "232 0x4" gives 232, since strtol stops at the space, and so
        // "epoll_wait". A line starting with "-1" means blocked outside a system call; it fails
        // the digit test and gets no name.
        std::string line = firstLine("/proc/" + std::to_string(pid_) + "/syscall");
        // A number and its arguments while it is blocked in a call; "running" otherwise.
        const std::string name = !line.empty() && line[0] >= '0' && line[0] <= '9'
                                     ? syscallName(std::strtol(line.c_str(), nullptr, 10))
                                     : "";
        m << "  /proc/" << pid_ << "/syscall: " << line << (name.empty() ? "" : " (" + name + ")")
          << "\n";
    }
    if (record_ == nullptr) {
        m << "  RECORD: unavailable: " << recordProblem_ << "\n";
    } else {
        // The wait for outstanding records is bounded at two seconds, so a server that has stopped
        // answering cannot hold up the report. What has arrived is still printed, marked as
        // possibly out of date.
        const bool current =
            record_->catchUp(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        m << "  RECORD: present"
          << (current ? "" : ", but " + record_->problem() + ": what follows may be out of date")
          << "\n";
        if (window_ != 0) {
            m << "  last event the server delivered to it: " << record_->lastEvent(window_)
              << "\n  last frame the server recorded from it: " << record_->lastFrame(window_)
              << "\n";
        } else {
            m << "  its window was not found, so its records are not told from other "
                 "clients': "
              << record_->summary();
        }
    }
    if (aboutInput && record_ != nullptr) {
        std::string others = record_->inputToOthers(window_, 5);
        // Indents the lines after the first, which gets its indent where the text is printed
        // below. "a\nb\n" becomes "a\n    b\n": the line break at the very end has nothing after
        // it, so the loop stops there.
        for (size_t at = others.find('\n'); at != std::string::npos && at + 1 < others.size();
             at = others.find('\n', at + 1)) {
            others.insert(at + 1, "    ");
        }
        m << "  key and button events the server gave other clients, the last of them:"
          << (others.empty() ? " none\n" : "\n    " + others);
    }
    // Asked even when there is no record, because it does not go through record_. A grab held
    // elsewhere can explain why input that was sent never reached the program.
    if (aboutInput) {
        const std::string held = inputHeldByAnotherClient();
        m << "  grabs by other clients: "
          << (held.empty() ? "none"
                           : held + " held by another client, which gets the input sent (a "
                                    "window manager's menu, or a move it has begun?)")
          << "\n";
    }
    m << "  evidence: " << evidenceFolder() << "/";
    return m.str();
}

// Gathers what is known of the program into one ProgramEvidence and hands it to keepEvidence(),
// which holds it in memory. Files are written only when the test ends as failed, so this has to
// run before then. It also works for a program that never started or showed no window: the log
// then says so.
void App::leaveEvidence() {
    ProgramEvidence e;
    e.out = readFileStart(logs_.file("stdout"), evidenceLimit);
    e.err = readFileStart(logs_.file("stderr"), evidenceLimit);
    e.shader = shaderAtStart_;
    const std::string shaderNow = readFileStart(workDir_ + "/Stitchline.glsl", evidenceLimit);
    // Left empty when the file is unchanged, which tells the evidence writer to make no second
    // shader file.
    if (shaderNow != shaderAtStart_) {
        e.shaderAtEnd = shaderNow;
    }
    e.lastCapture = lastCapture_;
    std::ostringstream log;
    log << "the program: " << processState() << ", working directory " << workDir_ << "\n";
    char id[32] = "";
    std::snprintf(id, sizeof id, "0x%lx", window_);
    log << "its window: " << (window_ != 0 ? id : "never found") << "\n";
    // The window can be captured only while the program lives, and the picture is of use only for
    // a failure, so a test that has not failed by this point gets none. A capture that goes wrong
    // is noted in the log and does not stop the rest.
    if (::testing::Test::HasFailure() && window_ != 0 && running()) {
        std::string problem;
        e.atEnd = grab(problem);
        if (!problem.empty()) {
            log << "no capture at the end: " << problem << "\n";
        }
    }
    if (record_ == nullptr) {
        log << "RECORD unavailable: " << recordProblem_ << "\n";
    } else {
        record_->catchUp(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        log << "clients the X server recorded while it ran:\n" << record_->summary();
        // Without a window the records cannot be tied to this program, so the log ends with the
        // summary of all clients.
        if (window_ != 0) {
            log << "its last records (#record number, time since recording began):\n"
                << record_->log(window_);
            // Up to 20 events are asked for here against 5 in report(), whose text goes into the
            // failure message and is kept short.
            const std::string others = record_->inputToOthers(window_, 20);
            log << "the last key and button events the server gave other clients:\n"
                << (others.empty() ? "none\n" : others);
        }
    }
    e.log = log.str();
    ::keepEvidence(std::move(e));
}
