/*
 * Drives the default GLib main context from a test thread by dispatching ready sources without
 * blocking. When nothing was dispatched, it sleeps 1 ms so the loop does not spin.
 */
#include "support/main_loop.hpp"

#include <glib.h>

namespace testing_support {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

void PumpPending() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace testing_support
