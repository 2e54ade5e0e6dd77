#pragma once
// The hand-off from other threads to the GTK main loop: work is queued under a lock, in order,
// and a main-loop callback drains the queue. This is the one way a worker thread reaches the
// user interface or agent state.

#include <functional>

namespace util {

// Runs `work` on the GTK main thread, after every work posted before it.
void PostToMainLoop(std::function<void()> work);

// Runs now, on the GTK main thread, the work posted so far. Shut-down calls it once the
// workers are stopped, so that what they finished is handled before the program ends.
void RunPostedWork();

// True on the thread that started the process (the GTK main thread).
bool IsMainThread();

}  // namespace util
