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

namespace ogpt {

class RequestQueue {
public:
    explicit RequestQueue(std::size_t capacity) : capacity_(capacity) {}

    // Never blocks. Requests pushed while the queue is closed are dropped.
    void Push(CompletionRequest request);
    // Waits for the oldest request; empty once the queue is closed.
    std::optional<CompletionRequest> Pop();
    // Drops every request without a callback and wakes the worker; Open undoes it.
    void Close();
    void Open();

    std::size_t Queued() const;
    std::size_t Waiting() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<CompletionRequest> queue_;    // at most capacity_
    std::deque<CompletionRequest> waiting_;  // only while queue_ is full
    bool closed_ = false;
};

}  // namespace ogpt
