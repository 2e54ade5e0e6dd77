#pragma once
// The hand-off from other threads to the GTK main loop: work is queued under a lock, in order,
// and a main-loop callback drains the queue. This is the one way a worker thread reaches the
// user interface or agent state.
//
// The queue is drained a slice at a time (see HandOff in main_loop.cpp), at a priority below
// GTK's layout and drawing, so a worker that posts faster than the main loop handles its work
// cannot keep the window from being drawn or from reacting to input.

#include <functional>
#include <memory>
#include <string>

namespace util {

// Runs `work` on the GTK main thread, after every work posted before it.
void PostToMainLoop(std::function<void()> work);

// Work that a later posting may be folded into while both still wait for the main loop, so
// that a worker that runs ahead of the main loop does not pile up work (and memory) there.
class MergeableWork {
public:
    virtual ~MergeableWork() = default;
    virtual void Run() = 0;
    // Called on the posting thread, under the queue's lock, with work posted right after this
    // one under the same key: folds it into this one and returns true, or returns false to
    // keep both. Must not post.
    virtual bool Absorb(MergeableWork& later) = 0;
};

// As PostToMainLoop; when the work waiting last in the queue was posted under the same
// (non-empty) key, it may absorb this one instead (MergeableWork::Absorb). Only the last work
// in the queue is offered, so no work ever moves past work posted between the two.
void PostToMainLoop(const std::string& key, std::unique_ptr<MergeableWork> work);

// Runs now, on the GTK main thread, the work posted so far. Shut-down calls it once the
// workers are stopped, so that what they finished is handled before the program ends.
void RunPostedWork();

// True on the thread that started the process (the GTK main thread).
bool IsMainThread();

}  // namespace util
