/*
 * Runs a program as a child process through fork and execvpe, with its standard output and error
 * sent into two pipes whose read ends the parent keeps. pump polls both pipes and appends whatever
 * is ready to out_ and err_. WaitForOutput and Wait interleave pump calls with non-blocking
 * waitpid, and whichever reaps the child first stores its end in result_. Signal and the
 * destructor check result_, so a reaped child is never signalled again. RunProcess is a
 * constructor followed by Wait.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// The parent's own environment, which buildEnvironment copies as the base for the child's.
extern char** environ;

namespace testing_support {
namespace {

// The current environment goes into a sorted map, then `unset` names are removed, then `set` is
// applied, so a name in both ends up set; for example PATH=/bin with unset {"PATH"} and set
// {"PATH": "x"} gives "PATH=x". Entries without '=' are dropped, and the result comes out sorted
// by name.
std::vector<std::string> buildEnvironment(const Environment& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : env.unset) vars.erase(name);
    for (const auto& [name, value] : env.set) vars[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
}

// The pointers point into `strings`, which must stay alive and unresized until exec; the trailing
// nullptr is the terminator exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& env,
                           const std::string& workingDirectory) {
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps every pipe end out of the executed program; the copies made by dup2 onto 1
    // and 2 do not carry the flag, so only those survive the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    // Argument and environment arrays are built before fork, so the child only calls dup2, chdir,
    // execvpe and _exit.
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = buildEnvironment(env);
    auto argp = pointers(args);
    auto envp = pointers(envStrings);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Status 126 marks a failed chdir and 127 a failed exec, so ProcessResult.exitStatus tells
        // them apart.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent closes its write ends so that reads reach end-of-file once the child, and
    // anything it started, has closed theirs.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    // A child that was never reaped is killed and then reaped here, with Wait's five-second limit.
    if (!result_) {
        Signal(SIGKILL);
        Wait(std::chrono::seconds(5));
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::Signal(int signal) {
    // No signal once result_ is set, because the pid has been reaped by then.
    if (pid_ > 0 && !result_) kill(pid_, signal);
}

// Waits up to timeoutMs for either pipe, then reads at most one 64 KiB chunk from each ready pipe.
// POLLHUP counts as ready so the last data is still read; at end of file read returns 0 and
// nothing is appended.
void ChildProcess::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    }
}

// Each round checks the text first, then reaps without blocking. Once the child has ended, one
// more pump catches output that arrived with the exit. On time-out it returns false and leaves the
// child running.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (out_.find(text) != std::string::npos || err_.find(text) != std::string::npos) {
            return true;
        }
        int status = 0;
        if (!result_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            pump(0);
            result_ = ProcessResult{};
            result_->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result_->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        if (result_) {
            pump(0);
            return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos;
        }
        // Waiting up to 50 ms for data also paces the loop.
        pump(50);
    }
    return false;
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    while (!result_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result_ = ProcessResult{};
            result_->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result_->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        // SIGKILL is sent only once; the loop keeps pumping until waitpid reaps the child, so the
        // pipes do not fill and block it.
        if (std::chrono::steady_clock::now() >= deadline && !timedOut) {
            timedOut = true;
            kill(pid_, SIGKILL);
        }
        pump(20);
    }
    // Drain what is left in the pipes (the child may have left grandchildren holding them).
    for (int i = 0; i < 50; ++i) {
        // Stops as soon as a 10 ms pump adds nothing; 50 rounds bound the drain when grandchildren
        // keep writing.
        std::size_t before = out_.size() + err_.size();
        pump(10);
        if (out_.size() + err_.size() == before) break;
    }
    ProcessResult result = *result_;
    result.timedOut = result.timedOut || timedOut;
    // The copies include everything captured since the start, also what WaitForOutput already
    // read.
    result.out = out_;
    result.err = err_;
    return result;
}

// The ChildProcess is destroyed on return, after Wait has reaped the child, so the destructor only
// closes the pipes.
ProcessResult RunProcess(const std::vector<std::string>& argv, const Environment& env,
                         std::chrono::milliseconds timeout, const std::string& workingDirectory) {
    ChildProcess child(argv, env, workingDirectory);
    return child.Wait(timeout);
}

}  // namespace testing_support
