/*
 * Two atomic flags mark a full cancel or a stop of only the current transfer. Setting either wakes
 * the multi handle that Registration has recorded. The handle is read and written under `mutex_`,
 * so a wakeup cannot reach a handle whose Registration has ended.
 */
#include "ogpt/transfer_canceller.hpp"

#include "ogpt/curl_library.hpp"

namespace ogpt {

void TransferCanceller::Cancel() {
    cancelled_.store(true);
    wakeWaiting();
}

void TransferCanceller::Reset() {
    cancelled_.store(false);
}

void TransferCanceller::Stop() {
    stopped_.store(true);
    wakeWaiting();
}

void TransferCanceller::ResetStop() {
    stopped_.store(false);
}

void TransferCanceller::wakeWaiting() {
    std::lock_guard lock(mutex_);
    // A waiting multi handle means libcurl is loaded already.
    if (waiting_ != nullptr) Curl().multiWakeup(waiting_);
}

TransferCanceller::Registration::Registration(TransferCanceller* canceller, CURLM* multi)
    : canceller_(canceller) {
    // A null canceller makes the registration do nothing.
    if (canceller_ == nullptr) return;
    std::lock_guard lock(canceller_->mutex_);
    canceller_->waiting_ = multi;
}

TransferCanceller::Registration::~Registration() {
    if (canceller_ == nullptr) return;
    std::lock_guard lock(canceller_->mutex_);
    canceller_->waiting_ = nullptr;
}

}  // namespace ogpt
