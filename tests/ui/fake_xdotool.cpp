/*
 * Installs a bash script named xdotool in a temporary directory and puts its bin first on PATH
 * until the object is destroyed, when the old PATH comes back. Each run appends "> args" to trace,
 * sleeps for the delay file's seconds if it exists, then appends the arguments to calls and "<
 * args" to trace. It then prints output_<first argument> and exits with status_<first argument>
 * when those files exist. The setters write these control files and the readers load calls and
 * trace line by line.
 */
#include "fake_xdotool.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace testing_support {
namespace {

// A file that does not exist yet gives an empty vector: the stream fails to open, so getline never
// succeeds.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

FakeXdotool::FakeXdotool() {
    const std::string script =
        dir_.Write("bin/xdotool",
                   "#!/bin/bash\n"
                   "dir='" +
                       dir_.path() +
                       "'\n"
                       "echo \"> $*\" >> \"$dir/trace\"\n"
                       "[ -f \"$dir/delay\" ] && sleep \"$(cat \"$dir/delay\")\"\n"
                       "echo \"$*\" >> \"$dir/calls\"\n"
                       "echo \"< $*\" >> \"$dir/trace\"\n"
                       "[ -f \"$dir/output_$1\" ] && cat \"$dir/output_$1\"\n"
                       "[ -f \"$dir/status_$1\" ] && exit \"$(cat \"$dir/status_$1\")\"\n"
                       "exit 0\n");
    chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "/usr/bin:/bin";
    // The fake's bin comes before the old PATH, so an xdotool lookup finds it first. With PATH
    // unset, /usr/bin:/bin keeps cat and sleep, which the script uses, within reach.
    setenv("PATH", (dir_ / "bin:" + oldPath_).c_str(), 1);
}

FakeXdotool::~FakeXdotool() {
    setenv("PATH", oldPath_.c_str(), 1);
}

void FakeXdotool::SetOutput(const std::string& subcommand, const std::string& text) const {
    dir_.Write("output_" + subcommand, text);
}

void FakeXdotool::SetExitStatus(const std::string& subcommand, int status) const {
    dir_.Write("status_" + subcommand, std::to_string(status));
}

void FakeXdotool::SetDelaySeconds(double seconds) const {
    dir_.Write("delay", std::to_string(seconds));
}

std::vector<std::string> FakeXdotool::Calls() const {
    return Lines(dir_ / "calls");
}

std::vector<std::string> FakeXdotool::Trace() const {
    return Lines(dir_ / "trace");
}

}  // namespace testing_support
