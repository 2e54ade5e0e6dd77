#pragma once
// Runs a program as a child process with its own environment, capturing what it prints.

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exitStatus = -1;  // -1 when it ended by a signal or was killed after the time-out
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Environment for a child: the current one with these variables set ("" values are set
// empty); names listed in `unset` are removed.
struct Environment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const Environment& env = {},
                 const std::string& workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int signal);
    // Waits for the end; after the time-out the child is killed and timedOut is set.
    ProcessResult Wait(std::chrono::milliseconds timeout);
    // Waits until standard output or error holds the text (or the child ended / time-out).
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void pump(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<ProcessResult> result_;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const Environment& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         const std::string& workingDirectory = {});

}  // namespace testing_support
