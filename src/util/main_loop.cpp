#include "util/main_loop.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

namespace util {
namespace {

const std::thread::id kMainThreadId = std::this_thread::get_id();

// After this long, the rest of the queue waits for the next main-loop iteration, so that input,
// layout and drawing come in between.
constexpr gint64 sliceUs = 8'000;
// Below GTK's layout and drawing (G_PRIORITY_HIGH_IDLE + 10 and + 20) and the text views'
// line validation (+ 25): those would otherwise wait until a busy worker pauses.
constexpr int kHandOffPriority = G_PRIORITY_HIGH_IDLE + 30;

// The locked queue between worker threads and the GTK main loop. One idle source drains it;
// it is added when the first work arrives in an empty queue and stays while work is left.
class HandOff {
public:
    void Post(std::function<void()> work) {
        Entry entry;
        entry.plain = std::move(work);
        push(std::move(entry));
    }

    void Post(const std::string& key, std::unique_ptr<MergeableWork> work) {
        std::lock_guard lock(mutex_);
        if (!key.empty() && !queue_.empty()) {
            Entry& last = queue_.back();
            if (last.mergeable && last.key == key && last.mergeable->Absorb(*work)) return;
        }
        Entry entry;
        entry.key = key;
        entry.mergeable = std::move(work);
        pushLocked(std::move(entry));
    }

    // Runs every work waiting now, and what it posts, in order and without the slice.
    void RunAll() {
        for (;;) {
            Entry next;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next.Run();
        }
    }

private:
    struct Entry {
        std::function<void()> plain;
        std::string key;
        std::unique_ptr<MergeableWork> mergeable;
        void Run() {
            if (mergeable) {
                mergeable->Run();
            } else {
                plain();
            }
        }
    };

    void push(Entry entry) {
        std::lock_guard lock(mutex_);
        pushLocked(std::move(entry));
    }

    void pushLocked(Entry entry) {
        queue_.push_back(std::move(entry));
        if (!scheduled_) {
            scheduled_ = true;
            g_idle_add_full(kHandOffPriority, &HandOff::drain, this, nullptr);
        }
    }

    // Runs work in order, one at a time, until the queue is empty or the slice is used up.
    // The lock is not held while work runs: work may post.
    static gboolean drain(gpointer self) {
        auto* handOff = static_cast<HandOff*>(self);
        const gint64 until = g_get_monotonic_time() + sliceUs;
        for (;;) {
            Entry next;
            {
                std::lock_guard lock(handOff->mutex_);
                if (handOff->queue_.empty()) {
                    handOff->scheduled_ = false;
                    return G_SOURCE_REMOVE;
                }
                if (g_get_monotonic_time() >= until) return G_SOURCE_CONTINUE;
                next = std::move(handOff->queue_.front());
                handOff->queue_.pop_front();
            }
            next.Run();
        }
    }

    std::mutex mutex_;
    std::deque<Entry> queue_;
    bool scheduled_ = false;
};

HandOff& handOff() {
    // Never destroyed: worker threads may still post while the process ends.
    static HandOff* instance = new HandOff;
    return *instance;
}

}  // namespace

void PostToMainLoop(std::function<void()> work) {
    handOff().Post(std::move(work));
}

void PostToMainLoop(const std::string& key, std::unique_ptr<MergeableWork> work) {
    handOff().Post(key, std::move(work));
}

void RunPostedWork() {
    handOff().RunAll();
}

bool IsMainThread() {
    return std::this_thread::get_id() == kMainThreadId;
}

}  // namespace util
