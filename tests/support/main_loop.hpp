#pragma once
// Drives the default GLib main context from a test.

#include <chrono>
#include <functional>

namespace testing_support {

// Iterates the main context until the condition holds; false after the time-out.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Iterates the main context for a while (for things that must NOT happen).
void PumpFor(std::chrono::milliseconds duration);
// Handles everything that is pending now, without waiting.
void PumpPending();

}  // namespace testing_support
