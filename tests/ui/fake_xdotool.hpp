#pragma once
// A stand-in for xdotool, put first on PATH while it lives. It records each call's arguments
// and prints and exits as told, per subcommand ("search", "windowactivate", "key").

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testing_support {

class FakeXdotool {
public:
    FakeXdotool();
    ~FakeXdotool();
    FakeXdotool(const FakeXdotool&) = delete;
    FakeXdotool& operator=(const FakeXdotool&) = delete;

    void SetOutput(const std::string& subcommand, const std::string& text) const;
    void SetExitStatus(const std::string& subcommand, int status) const;
    // Every call sleeps this long between its start and its end.
    void SetDelaySeconds(double seconds) const;

    // The arguments of every finished call, one line each, in order.
    std::vector<std::string> Calls() const;
    // "> args" when a call starts and "< args" when it ends.
    std::vector<std::string> Trace() const;

private:
    TempDir dir_;
    std::string oldPath_;
};

}  // namespace testing_support
