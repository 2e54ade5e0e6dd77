/*
 * Carries tray work from any thread to the GTK main thread and carries clicks back. Every tray
 * operation is posted to the main loop as a closure over one shared state block, which creates the
 * status item there on first use. Run posts the item's start and waits until setup is done or a
 * quit arrives. It then runs the ready action on a thread of its own, waits for Quit or Stop,
 * joins that thread, runs the exit action unless Stop came first, marks the state ended and posts
 * the item's teardown. The item's click callback pushes ids into the shared queue, and
 * WaitForClick pops them until the state is ended.
 */
#include "ui/tray.hpp"

#include <atomic>
#include <thread>

#include "ui/tray_status_item.hpp"
#include "util/main_loop.hpp"
#include "util/print.hpp"

namespace ui {
namespace {

// Ids are process-wide so that no two trays ever share one.
std::atomic<Tray::ItemId> nextItemId{1};

}  // namespace

// Held through shared_ptr so that posted closures keep it alive after the Tray is gone; the item's
// click callback holds only a weak reference, so the state and the item it owns do not keep each
// other alive.
struct Tray::Shared {
    // Guarded by mutex.
    std::mutex mutex;
    // One condition variable serves every wait (setup, quit, new clicks, end); each change
    // notifies all waiters and each waiter rechecks its own predicate.
    std::condition_variable changed;
    bool setUp = false;
    bool quitRequested = false;
    // Cleared only by a Stop that arrives before any Quit, so Run then skips its exit action.
    bool runExitAction = true;
    // Once set, WaitForClick returns nullopt and PushClick drops new clicks.
    bool ended = false;
    std::deque<ItemId> clicks;

    // GTK main thread only.
    std::unique_ptr<TrayStatusItem> item;

    // Whichever posted task runs first creates the item, so a setter posted before Run still finds
    // one; self must be the pointer that owns this state.
    TrayStatusItem& Item(const std::shared_ptr<Shared>& self) {
        if (!item) {
            std::weak_ptr<Shared> weak = self;
            item = std::make_unique<TrayStatusItem>([weak](ItemId id) {
                if (auto shared = weak.lock()) shared->PushClick(id);
            });
        }
        return *item;
    }

    void PushClick(ItemId id) {
        std::lock_guard lock(mutex);
        // Clicks after Run has ended are dropped, so the queue that Run cleared stays empty.
        if (ended) return;
        clicks.push_back(id);
        changed.notify_all();
    }
};

Tray::Tray() : shared_(std::make_shared<Shared>()) {}

Tray::~Tray() {
    // Takes the D-Bus objects down even when Run never ran; a main loop that has already
    // ended simply never runs this.
    util::PostToMainLoop([shared = shared_] { shared->item.reset(); });
}

// The closure holds its own copy of the shared pointer, so the work still finds the state if the
// Tray is destroyed before the main loop gets to it.
void Tray::post(std::function<void(TrayStatusItem&)> work) {
    util::PostToMainLoop(
        [shared = shared_, work = std::move(work)] { work(shared->Item(shared)); });
}

void Tray::Run(Action ready, Action exit) {
    if (util::IsMainThread()) {
        // The setup below needs the main loop that this call would block.
        util::LogEntry("Tray: not started, its run was called on the GTK main thread");
        return;
    }
    // setUp is set after Start whether or not Start reached the bus, so the ready action also runs
    // when there is no tray host.
    util::PostToMainLoop([shared = shared_] {
        shared->Item(shared).Start();
        std::lock_guard lock(shared->mutex);
        shared->setUp = true;
        shared->changed.notify_all();
    });
    bool setUp = false;
    {
        std::unique_lock lock(shared_->mutex);
        // A quit requested before setup ends this wait at once; setUp may then still be false, and
        // the ready action is skipped.
        shared_->changed.wait(lock, [this] { return shared_->setUp || shared_->quitRequested; });
        setUp = shared_->setUp;
    }

    std::thread readyTask;
    if (setUp && ready) readyTask = std::thread(std::move(ready));
    bool runExit = false;
    {
        std::unique_lock lock(shared_->mutex);
        // Quit and Stop both set quitRequested; runExitAction tells them apart.
        shared_->changed.wait(lock, [this] { return shared_->quitRequested; });
        runExit = shared_->runExitAction;
    }
    // Joined before the exit action, so the ready action's menu additions have finished and never
    // overlap exit.
    if (readyTask.joinable()) readyTask.join();
    if (runExit && exit) exit();

    {
        // Waking WaitForClick with ended lets the action runner's loop finish; clicks still queued
        // are discarded.
        std::lock_guard lock(shared_->mutex);
        shared_->ended = true;
        shared_->clicks.clear();
        shared_->changed.notify_all();
    }
    util::PostToMainLoop([shared = shared_] { shared->item.reset(); });
}

void Tray::Quit() {
    std::lock_guard lock(shared_->mutex);
    shared_->quitRequested = true;
    shared_->changed.notify_all();
}

void Tray::Stop() {
    std::lock_guard lock(shared_->mutex);
    // A Stop after a Quit leaves the exit action in place, since only the first request counts.
    if (!shared_->quitRequested) shared_->runExitAction = false;
    shared_->quitRequested = true;
    shared_->changed.notify_all();
}

void Tray::SetIcon(std::string pngBytes) {
    post([png = std::move(pngBytes)](TrayStatusItem& item) { item.SetIcon(png); });
}

void Tray::SetTitle(std::string title) {
    post([title = std::move(title)](TrayStatusItem& item) { item.SetTitle(title); });
}

void Tray::SetTooltip(std::string tooltip) {
    post([tooltip = std::move(tooltip)](TrayStatusItem& item) { item.SetTooltip(tooltip); });
}

Tray::ItemId Tray::AddItem(std::string title, std::string tooltip) {
    // The id comes from the process-wide counter at call time, so the caller has it before the
    // main thread has added the item.
    ItemId id = nextItemId++;
    post([id, title = std::move(title), tooltip = std::move(tooltip)](TrayStatusItem& item) {
        item.AddItem(id, title, tooltip);
    });
    return id;
}

Tray::ItemId Tray::AddCheckItem(std::string title, std::string tooltip, bool checked) {
    ItemId id = nextItemId++;
    post([id, title = std::move(title), tooltip = std::move(tooltip),
          checked](TrayStatusItem& item) { item.AddCheckItem(id, title, tooltip, checked); });
    return id;
}

void Tray::AddSeparator() {
    post([](TrayStatusItem& item) { item.AddSeparator(); });
}

std::optional<Tray::ItemId> Tray::WaitForClick() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return shared_->ended || !shared_->clicks.empty(); });
    if (shared_->ended) return std::nullopt;
    ItemId id = shared_->clicks.front();
    shared_->clicks.pop_front();
    return id;
}

}  // namespace ui
