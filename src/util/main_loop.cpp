#include "util/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace util {
namespace {

const std::thread::id mainThreadId = std::this_thread::get_id();

// The locked queue between worker threads and the GTK main loop. One idle source drains it;
// it is added when the first work arrives in an empty queue.
class HandOff {
  public:
    void Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (!scheduled_) {
            scheduled_ = true;
            g_idle_add_full(G_PRIORITY_DEFAULT, &HandOff::drain, this, nullptr);
        }
    }

    static gboolean drain(gpointer self) {
        auto* handOff = static_cast<HandOff*>(self);
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(handOff->mutex_);
            ready.swap(handOff->queue_);
            handOff->scheduled_ = false;
        }
        for (auto& work : ready) work();
        return G_SOURCE_REMOVE;
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

HandOff& handOff() {
    // Never destroyed: worker threads may still post while the process ends.
    static HandOff* instance = new HandOff;
    return *instance;
}

}  // namespace

void PostToMainLoop(std::function<void()> work) { handOff().Post(std::move(work)); }

void RunPostedWork() { HandOff::drain(&handOff()); }

bool IsMainThread() { return std::this_thread::get_id() == mainThreadId; }

}  // namespace util
