#pragma once
// Lets another thread abort the transfer that the completion worker is running.

#include <atomic>
#include <mutex>

#include <curl/curl.h>

namespace ogpt {

class TransferCanceller {
public:
    // Any thread: marks the transfers as cancelled and wakes the one that is waiting.
    void Cancel();
    void Reset();
    // Any thread: aborts the running transfer only; ResetStop makes the next one run again.
    void Stop();
    void ResetStop();
    bool Cancelled() const { return cancelled_.load() || stopped_.load(); }
    // Cancelled, not stopped: nothing is reported any more.
    bool ShuttingDown() const { return cancelled_.load(); }

    // Keeps the waiting transfer's multi handle known to Cancel while the transfer lives.
    class Registration {
    public:
        Registration(TransferCanceller* canceller, CURLM* multi);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        TransferCanceller* canceller_;
    };

private:
    void wakeWaiting();

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    CURLM* waiting_ = nullptr;  // guarded by mutex_
};

}  // namespace ogpt

namespace ogpt {

// The canceller that StopThread fires for the completion worker's transfers.
TransferCanceller& ServiceCanceller();

}  // namespace ogpt
