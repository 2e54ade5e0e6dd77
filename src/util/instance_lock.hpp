#pragma once
// One running instance per configuration folder.
//
// The lock is an exclusive flock(2) on "instance.lock" in the configuration folder, taken
// without waiting. Start-up takes it as its very first step, before the settings are read, the
// log is opened or the agents folder is seeded, and holds it on an open descriptor until the
// process ends. The kernel releases it however the process ends (a crash or SIGKILL included),
// so it never goes stale; the file itself stays behind and holds nothing.
//
// What this guarantees to the rest of the program: while the program runs, no other process of
// this program uses the same configuration folder, and so none reads or writes its
// settings.json, nor the log, database and agents folders that the settings name. Code that
// keeps files there may rely on having them to itself without locks of its own.
//
// A start that finds the lock taken does not touch the home at all: it asks the running
// instance to present its window (util/instance_bus.hpp) and ends.

#include <string>

namespace util {

class InstanceLock {
public:
    // Makes the folder (with its missing parents) and tries to lock its lock file. A folder or
    // lock file that cannot be made or opened is a fatal stop; a lock held by another process
    // gives an InstanceLock that is not held.
    static InstanceLock Take(const std::string& folder);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    bool Held() const { return fd_ >= 0; }
    const std::string& Folder() const { return folder_; }

private:
    InstanceLock(std::string folder, int fd) : folder_(std::move(folder)), fd_(fd) {}

    std::string folder_;
    int fd_ = -1;
};

}  // namespace util
