#pragma once
// The queue between the callers of RequestCompletion and the completion worker: room for
// QueueCapacity requests, and an ordered list in front of it where further requests wait
// instead of blocking their caller.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "ogpt/chat.hpp"
#include "ogpt/transfer_canceller.hpp"

namespace ogpt {

class RequestQueue {
public:
    // `stopper` aborts the running request for StopOwner.
    RequestQueue(std::size_t capacity, TransferCanceller& stopper)
        : capacity_(capacity), stopper_(stopper) {}

    // Never blocks. Requests pushed while the queue is closed are dropped.
    void Push(CompletionRequest request);
    // Waits for the oldest request; empty once the queue is closed. The request counts as
    // running until Finished, which hands back the requests stopped behind it.
    std::optional<CompletionRequest> Pop();
    std::deque<CompletionRequest> Finished();
    // Takes the owner's waiting requests out of the queue and stops its running request,
    // under the queue's lock, so that a stop never reaches the next request. Returns the
    // requests taken out; while the owner's request runs they are kept for Finished instead,
    // so that they are reported after it.
    struct Stopped {
        std::deque<CompletionRequest> requests;
        bool any = false;  // the owner had a running or a waiting request
    };
    Stopped StopOwner(const void* owner);
    // Drops every request without a callback and wakes the worker; Open undoes it.
    void Close();
    void Open();

    std::size_t Queued() const;
    std::size_t Waiting() const;

private:
    void refill();

    const std::size_t capacity_;
    TransferCanceller& stopper_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<CompletionRequest> queue_;    // at most capacity_
    std::deque<CompletionRequest> waiting_;  // only while queue_ is full
    bool closed_ = false;
    std::deque<CompletionRequest> stoppedBehindRunning_;
    bool running_ = false;
    const void* runningOwner_ = nullptr;
};

}  // namespace ogpt
