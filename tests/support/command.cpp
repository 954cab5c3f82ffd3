// Fork, exec and collect: the tools the tests use, started without a shell.
#include "command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Standard input from a file that is already unlinked, so that no writer has to keep pace
// with the child and nothing is left behind.
int inputFile(const std::optional<std::string>& text) {
    if (!text) {
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    char path[] = "/tmp/stitchline-input-XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    unlink(path);
    size_t done = 0;
    // One write may take only part of the text, so done counts what went in and the next write
    // starts there.
    while (done < text->size()) {
        const ssize_t n = write(fd, text->data() + done, text->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // The child inherits this offset; left at the end, its first read would report end of file.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::vector<std::string> childEnvironment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const EnvChange& change : changes) {
        // The "=" keeps longer names apart: a change to HOME removes "HOME=/root" but not
        // "HOMEPAGE=x". The old entry goes in either case, and a change without a value stops
        // there, which unsets the variable. With two changes to one name, the later wins.
        const std::string prefix = change.first + "=";
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                  env.end());
        if (change.second) {
            env.push_back(prefix + *change.second);
        }
    }
    return env;
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    CommandResult result;
    if (argv.empty()) {
        result.output = "runCommand: no program given\n";
        return result;
    }
    // These pointers borrow the strings in argv, which must stay unchanged until the child has
    // called exec. The array ends in a null pointer, as exec requires.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    // Built before the fork: the child may call only what is safe after it.
    const std::vector<std::string> environment = childEnvironment(options.env);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    const int in = inputFile(options.input);
    int out[2] = {-1, -1};
    if (in < 0 || pipe2(out, O_CLOEXEC) != 0) {
        result.output = "runCommand: no pipe or input file for " + argv[0] + "\n";
        if (in >= 0) {
            close(in);
        }
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies dup2 makes do not inherit close-on-exec, so descriptors 0, 1 and 2 survive
        // the exec while the originals close. Output and errors share one pipe, which keeps their
        // order.
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) {
            // Standard error is already the pipe, so this message ends up in result.output. _exit
            // leaves the stdio buffers copied from the parent unflushed; exit would print their
            // contents a second time.
            std::perror(options.workDir.c_str());
            _exit(126);
        }
        execvpe(args[0], args.data(), envp.data());
        std::perror(args[0]);
        _exit(127);
    }
    close(in);
    // The read loop ends only when no process holds the write end, so the parent must give up its
    // own copy first.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        result.output = "runCommand: fork failed for " + argv[0] + "\n";
        return result;
    }
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // a parent already in waitpid would never do so.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
