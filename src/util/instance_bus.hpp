#pragma once
// How a second start reaches the instance that holds the configuration folder's lock
// (util/instance_lock.hpp): over the session bus, at a well-known name made from that folder.
// Instances of different configuration folders own different names, so they never answer each
// other even on one bus.
//
// The running instance owns the name and offers org.freedesktop.Application's Activate, which
// presents its window. A later start calls Activate and ends.

#include <functional>
#include <memory>
#include <string>

namespace util {

// The bus name of the instance for that configuration folder: a fixed prefix and a digest of
// the folder's canonical path, so that two spellings of one folder give one name.
std::string InstanceBusName(const std::string& configFolder);

// Owns the folder's bus name from construction to destruction and runs `present` on the
// thread that made it, through that thread's main loop, for every Activate call. The
// argument is the caller's startup-notification id, or the empty text. Gets the bus
// asynchronously; without a session bus it logs one line and serves nobody.
class InstanceService {
public:
    using FnPresent = std::function<void(const std::string& startupId)>;

    InstanceService(const std::string& configFolder, FnPresent present);
    ~InstanceService();
    InstanceService(const InstanceService&) = delete;
    InstanceService& operator=(const InstanceService&) = delete;

    // True once the bus has given this process the name.
    bool Owned() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

enum class PresentOutcome {
    Presented,  // the running instance answered
    NoAnswer,   // nobody owned the name within the waiting time, or the call failed
    NoBus,      // no session bus
};

// Asks the instance of that configuration folder to present its window. The instance may
// still be starting, so a name without an owner is asked again until `waitMs` has passed.
// Blocks the calling thread; touches nothing of the folder.
PresentOutcome AskInstanceToPresent(const std::string& configFolder, int waitMs,
                                    std::string* failure = nullptr);

}  // namespace util
