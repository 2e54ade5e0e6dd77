/*
 * Records every service callback and drives the completion service against the loopback server.
 * CallbackLog merges each update into the whole text for its chat ID under a mutex and stores a
 * copy of that whole per callback, waking waiters. SetUp clears proxy variables, points
 * OPENAI_BASE_URL at the server, sets the key and a 20 s stall timeout, then starts the service
 * thread; TearDown stops it and restores the default timeout. Run queues a labelled request, then
 * Drain queues an empty request and waits for its callback. Run returns only the log entries added
 * after it started.
 */
#include "service_fixture.hpp"

#include <cstdlib>
#include <memory>

namespace ogpt_testing {
ogpt::FnCompletionCallback CallbackLog::Recorder(int label) {
    // The lambda captures this, so the log must outlive every request that holds a recorder.
    return [this, label](ogpt::Chat& chat) { Add(label, chat); };
}

// Updates carry what their answer's text gained since the previous one; the log keeps each
// with the whole text so far, as a receiver puts it together.
void CallbackLog::Add(int label, const ogpt::Chat& chat) {
    {
        std::lock_guard lock(mutex_);
        // operator[] makes an empty Chat the first time an ID appears. ApplyUpdate then adds each
        // update to it, and entries_ keeps a copy so each entry shows the text as of that
        // callback.
        ogpt::Chat& whole = answers_[chat.ID];
        ogpt::ApplyUpdate(whole, chat);
        entries_.emplace_back(label, whole);
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    changed_.notify_all();
}

std::vector<ogpt::Chat> CallbackLog::Chats() const {
    std::lock_guard lock(mutex_);
    std::vector<ogpt::Chat> chats;
    for (const auto& [label, chat] : entries_) chats.push_back(chat);
    return chats;
}

std::vector<int> CallbackLog::Labels() const {
    std::lock_guard lock(mutex_);
    std::vector<int> labels;
    for (const auto& entry : entries_) labels.push_back(entry.first);
    return labels;
}

std::size_t CallbackLog::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool CallbackLog::WaitForSize(std::size_t size, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns false if the timeout passes first. The predicate also covers spurious wakeups and a
    // size reached before the wait began.
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= size; });
}

void ServiceTest::SetUp() {
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(proxy);
    }
    // The service is given the server's address with "/v1" appended.
    setenv("OPENAI_BASE_URL", (server.url() + "/v1").c_str(), 1);
    ogpt::OpenAiApiKey = kKey;
    // Tests that need a short stall timeout set it after SetUp, which overrides this value.
    ogpt::SetStallTimeout(std::chrono::seconds(20));
    ogpt::StartThread();
}

void ServiceTest::TearDown() {
    // The thread is stopped before the timeout is restored, so no request still running sees the
    // changed value.
    ogpt::StopThread();
    ogpt::SetStallTimeout(ogpt::kDefaultStallTimeout);
    unsetenv("OPENAI_BASE_URL");
}

ogpt::Chat ServiceTest::Message(const std::string& fullText) {
    ogpt::Chat chat;
    // Every request built here shares this ID and these fields; only FullText differs.
    chat.ID = "caller-message-id";
    chat.UserText = "shown text";
    chat.FullText = fullText;
    chat.From = "user";
    chat.ChainLevel = "2";
    chat.ResultDestination = "$notes";
    return chat;
}

void ServiceTest::Drain() {
    // Shared, so that a late callback after a failed wait touches nothing that is gone.
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
    };
    auto done = std::make_shared<Done>();
    // The empty request's callback is not logged, so Run's slice holds none of its entries.
    ogpt::RequestCompletion(Message(""), {}, [done](ogpt::Chat&) {
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    // A failed ASSERT here returns only from Drain. That is why Done is shared: the late callback
    // can still reach it after Drain has returned.
    ASSERT_TRUE(done->changed.wait_for(lock, std::chrono::seconds(60), [&] {
        return done->finished;
    })) << "the service did not finish its requests";
}

std::vector<ogpt::Chat> ServiceTest::Run(const std::string& text,
                                         const std::vector<ogpt::Chat>& history) {
    // The size is taken before queueing, so the returned slice starts at this request's first
    // callback.
    std::size_t before = log.Size();
    ogpt::RequestCompletion(Message(text), history, log.Recorder(nextLabel++));
    Drain();
    std::vector<ogpt::Chat> all = log.Chats();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

}  // namespace ogpt_testing
