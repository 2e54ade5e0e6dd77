/*
 * Hands completion requests from callers to one worker in arrival order. Push never blocks: a
 * request goes into `queue_` while it has room, and otherwise into `waiting_`. Pop blocks until a
 * request or Close arrives, then refills `queue_` from `waiting_` and marks the request as running
 * until Finished. StopOwner removes an owner's requests under the same mutex that Pop uses. If
 * that owner is running, it also stops the transfer and holds the removed requests back for
 * Finished. All state is guarded by `mutex_`.
 */
#include "ogpt/request_queue.hpp"

namespace ogpt {

void RequestQueue::Push(CompletionRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // While `waiting_` holds anything, new requests join it even if `queue_` has room, so no
        // later push can overtake a waiting one.
        if (queue_.size() < capacity_ && waiting_.empty()) {
            queue_.push_back(std::move(request));
        } else {
            waiting_.push_back(std::move(request));
        }
    }
    // The notify comes after the lock is released, so the woken worker does not block on the mutex
    // straight away.
    available_.notify_one();
}

std::optional<CompletionRequest> RequestQueue::Pop() {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups. Once closed, Pop returns empty even if requests
    // remain.
    available_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    CompletionRequest request = std::move(queue_.front());
    queue_.pop_front();
    // This fills the slot just freed, so one waiting request moves up in order.
    refill();
    // The stop is cleared under StopOwner's lock, before the new owner is recorded. So a stop
    // aimed at the previous request cannot reach this one.
    stopper_.ResetStop();
    running_ = true;
    runningOwner_ = request.Owner;
    return request;
}

std::deque<CompletionRequest> RequestQueue::Finished() {
    std::deque<CompletionRequest> stopped;
    std::lock_guard lock(mutex_);
    running_ = false;
    runningOwner_ = nullptr;
    // The swap hands the deferred requests over and leaves the list empty for the next run.
    stopped.swap(stoppedBehindRunning_);
    return stopped;
}

RequestQueue::Stopped RequestQueue::StopOwner(const void* owner) {
    Stopped result;
    std::deque<CompletionRequest>& stopped = result.requests;
    std::lock_guard lock(mutex_);
    // Each list is split in order, `queue_` before `waiting_`, so `stopped` keeps arrival order.
    for (auto* list : {&queue_, &waiting_}) {
        std::deque<CompletionRequest> kept;
        for (CompletionRequest& request : *list) {
            (request.Owner == owner ? stopped : kept).push_back(std::move(request));
        }
        list->swap(kept);
    }
    refill();
    result.any = !stopped.empty();
    // When the owner's request is running, `any` is true and the returned list is empty. The
    // removed requests come back from Finished after the running one ends.
    if (running_ && runningOwner_ == owner) {
        result.any = true;
        stopper_.Stop();
        for (CompletionRequest& request : stopped) {
            stoppedBehindRunning_.push_back(std::move(request));
        }
        stopped.clear();
    }
    return result;
}

void RequestQueue::refill() {
    while (queue_.size() < capacity_ && !waiting_.empty()) {
        queue_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
}

void RequestQueue::Close() {
    // The dropped requests are destroyed outside the lock: their callbacks' captures may
    // run code of their own when they go.
    std::deque<CompletionRequest> dropped;
    std::deque<CompletionRequest> droppedWaiting;
    {
        std::lock_guard lock(mutex_);
        // With `closed_` set, Push drops requests and a waiting Pop returns empty. Open clears the
        // flag but restores nothing.
        closed_ = true;
        dropped.swap(queue_);
        droppedWaiting.swap(waiting_);
        for (CompletionRequest& request : stoppedBehindRunning_) {
            droppedWaiting.push_back(std::move(request));
        }
        stoppedBehindRunning_.clear();
    }
    available_.notify_all();
}

void RequestQueue::Open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

std::size_t RequestQueue::Queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t RequestQueue::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace ogpt
