// Rules and the completion flow of an agent: a query goes through the before-submit rules to
// the completion service; answers come back, on the main loop, into the chat list or a memory
// slot; a completed answer runs the when-result rules, which may start supporting queries.

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "agents/agent.hpp"
#include "ogpt/completion.hpp"
#include "util/ids.hpp"
#include "util/main_loop.hpp"
#include "util/print.hpp"

namespace agents {
namespace {

// Supporting queries allowed in one chain.
constexpr std::int64_t MaxChainDepth = 6;

FnRequester& sharedRequester() {
    static FnRequester requester;
    return requester;
}

void Request(const ogpt::Chat& message, const std::vector<ogpt::Chat>& history,
             ogpt::FnCompletionCallback callback, const void* owner) {
    if (sharedRequester()) {
        sharedRequester()(message, history, std::move(callback), owner);
    } else {
        ogpt::RequestCompletion(message, history, std::move(callback), owner);
    }
}

bool isMemoryDestination(std::string_view destination) {
    return destination.starts_with("$");
}

// One update of an answer on its way to the main loop, or several merged into one.
//
// Why merging is safe: the hand-off offers this update only updates posted right after it
// under the same answer ID (nothing of another answer or of anyone else in between), and it
// takes them only when it is neither the answer's first update nor an end. Such an update, run
// on its own, would only splice its piece into the answer's chat and call Callback (which
// refreshes the view), or give the memory slot the longer text without a notification
// (SetToMemory notifies at the end only). The update absorbed into it carries its own piece
// spliced in at the right place, so the chat, the slot and its Dirty mark end as they would
// have (an answer's text only grows, so a value the skipped write would have made differs from
// the slot's old one only if the later write's does too). What must happen once and in order
// stays untouched: the first update, which appends the chat and records what the slot held
// before the answer, is never merged away; an end (the when-result rules, the memory
// notification or the slot put back) is never merged into, and when it is absorbed it still
// runs, once, as the last of its answer's updates. A service message has an ID of its own, so
// it is never merged with its answer.
class AnswerUpdate : public util::MergeableWork {
public:
    AnswerUpdate(Agent* agent, std::weak_ptr<const char> alive, const ogpt::Chat& update,
                 bool first)
        : agent_(agent), alive_(std::move(alive)), update_(update), first_(first) {}

    void Run() override {
        if (alive_.lock()) agent_->OnCompletionResultAvailable(update_);
    }

    // Both carry a piece of the answer's text at an offset (see ogpt::Chat::TextOffset); the
    // merged update carries this one's piece with the later one spliced into it.
    bool Absorb(util::MergeableWork& later) override {
        auto* next = dynamic_cast<AnswerUpdate*>(&later);
        if (next == nullptr || next->agent_ != agent_ || next->first_) return false;
        if (first_ || update_.IsEnd || next->update_.ID != update_.ID) return false;
        ogpt::Chat& after = next->update_;
        const std::size_t base = update_.TextOffset;
        if (after.TextOffset < base) {
            update_ = std::move(after);  // it rewrites all that this one carries
            return true;
        }
        if (after.TextOffset - base > update_.FullText.size()) return false;
        after.TextOffset -= base;
        ogpt::ApplyUpdate(update_, after);
        update_.TextOffset = base;
        return true;
    }

private:
    Agent* agent_;
    std::weak_ptr<const char> alive_;
    ogpt::Chat update_;
    bool first_;
};

}  // namespace

void SetRequester(FnRequester requester) {
    sharedRequester() = std::move(requester);
}

void Agent::RequestCompletion(const std::string& userQuery, const MemoryMap* memoryMap,
                              const std::string& ChainLevel, const std::string& ResultDestination) {
    requestCompletion(userQuery, memoryMap, ChainLevel, ResultDestination, false);
}

void Agent::requestCompletion(const std::string& userQuery, const MemoryMap* memoryMap,
                              const std::string& chainLevel, const std::string& resultDestination,
                              bool supportingQuery) {
    if (chainLevel == "0" && !supportingQuery) ChainDepth = 0;
    util::Println("Requesting completion: ", userQuery);
    std::string prompt = ApplyBeforeSubmission(userQuery, memoryMap);

    ogpt::Chat message;
    message.ID = util::NewUUID();
    message.UserText = userQuery;
    message.FullText = std::move(prompt);
    message.From = "user";
    message.Sequence = 0;
    message.IsEnd = true;
    message.ChainLevel = chainLevel;
    message.ResultDestination = resultDestination;
    // The conversation before this query: the query itself is sent once, as the request's text.
    std::vector<ogpt::Chat> history = Chats;
    if (!isMemoryDestination(resultDestination)) {
        Chats.push_back(message);
        keepChat(Chats.size() - 1);
    }

    // Runs on the completion worker: the record keeps changing there, so a copy travels to
    // the main loop, where all agent state lives. `first` is shared by copies of the callback.
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto onUpdate = [agent = this, alive = Alive.Watch(), first](ogpt::Chat& update) {
        const std::string key = update.ID;
        util::PostToMainLoop(
            key, std::make_unique<AnswerUpdate>(agent, alive, update, first->exchange(false)));
    };
    Request(message, history, std::move(onUpdate), this);
}

std::string Agent::ApplyBeforeSubmission(const std::string& query, const MemoryMap* memoryMap) {
    ApplyMemory(memoryMap);
    std::string prompt = query;
    for (const AgentExecutable& rule : Brain->BeforeSubmission) {
        if (EvaluateCondition(rule.ConditionKey, rule.ConditionValue, "")) {
            prompt = ExecCommand(rule, prompt, "", "0");
        }
    }
    return prompt;
}

bool Agent::EvaluateCondition(std::string_view operation, std::string_view value1,
                              std::string_view value2) const {
    if (operation == "if-is-set") return !LookUpMemory(value1).empty();
    if (operation == "if-chain-level-is-equal") return value1 == value2;
    return false;
}

std::string Agent::ExecCommand(const AgentExecutable& command, const std::string& prompt,
                               const std::string& target_memory,
                               const std::string& caller_chain_level) {
    if (command.CommandKey == "run-query") {
        if (EvaluateCondition(command.ConditionKey, command.ConditionValue, caller_chain_level)) {
            RunSupportingQuery(command.CommandValue, target_memory, command.ChainLevel);
        }
        return prompt;
    }
    if (command.CommandKey == "append-prompt") {
        return prompt + ReplaceMemoryReferencesWithMemoryContent(command.CommandValue);
    }
    if (command.CommandKey == "prepend-prompt") {
        return ReplaceMemoryReferencesWithMemoryContent(command.CommandValue) + prompt;
    }
    return prompt;
}

void Agent::RunSupportingQuery(const std::string& query, const std::string& target_memory,
                               const std::string& this_query_chain_level) {
    util::Println("Would run supporting query:\n ", query, " and put the result in ", target_memory,
                  " at chain level ", this_query_chain_level);
    if (ChainDepth >= MaxChainDepth) return;
    ++ChainDepth;
    requestCompletion(query, nullptr, this_query_chain_level, target_memory, true);
}

void Agent::OnCompletionResultAvailable(const ogpt::Chat& piece) {
    // The caller's record may live in Chats, which the steps below change.
    const ogpt::Chat update = piece;
    if (update.ID.empty()) util::Println("WARNING: result.ID is empty");
    if (isMemoryDestination(update.ResultDestination)) {
        onResultForMemory(update);
    } else {
        onResultForChatList(update);
    }
}

// An update carries the text its answer gained since the previous one, at its TextOffset (see
// ogpt::Chat); what the agent keeps and passes on holds the whole text.
void Agent::onResultForMemory(const ogpt::Chat& update) {
    const std::string& slot = update.ResultDestination;
    std::string& text = answersForMemory[update.ID];
    ogpt::SpliceText(text, update.FullText, update.TextOffset);
    if (update.From == "system") {
        // The service's message is no answer: it is reported, never stored.
        const std::string message = std::move(text);
        answersForMemory.erase(update.ID);
        util::Println("The query for " + slot + " ended without an answer: " + message);
        if (MemoryQueryFailedCallback) {
            FnMemoryQueryFailed notify = MemoryQueryFailedCallback;  // the receiver may replace it
            notify(*this, slot, message);
        }
        return;
    }
    if (!update.IsEnd) {
        if (!slotsBeforeAnswer.contains(update.ID)) {
            for (const AgentMemory& memory : Brain->Memory) {
                if (CompareMemoryNames(memory.Name, slot)) {
                    slotsBeforeAnswer.emplace(update.ID, memory);
                    break;
                }
            }
        }
        // The slot is given the whole answer so far, as each update would have given it.
        SetToMemory(slot, text, false);
        return;
    }
    const std::string answer = std::move(text);
    answersForMemory.erase(update.ID);
    auto before = slotsBeforeAnswer.find(update.ID);
    if (update.Ending == ogpt::AnswerEnding::Complete) {
        SetToMemory(slot, answer, true);
    } else if (before != slotsBeforeAnswer.end()) {
        restoreSlot(slot, before->second);
    }
    if (before != slotsBeforeAnswer.end()) slotsBeforeAnswer.erase(before);
}

void Agent::onResultForChatList(const ogpt::Chat& update) {
    // IDs are unique, and the answer is near the end of a conversation kept for weeks.
    auto match = std::find_if(Chats.rbegin(), Chats.rend(),
                              [&](const ogpt::Chat& chat) { return chat.ID == update.ID; });
    const std::size_t position =
        match == Chats.rend() ? Chats.size() : std::size_t(Chats.rend() - match) - 1;
    if (position == Chats.size()) Chats.emplace_back();
    ogpt::ApplyUpdate(Chats[position], update);
    // Kept once it is over, however it ended; never a piece of a growing answer.
    if (update.IsEnd) keepChat(position);
    // Rules act on whole answers only, once each, also on one that came in a single update.
    // A copy: the rules may add chats.
    if (update.IsEnd && update.Ending == ogpt::AnswerEnding::Complete) {
        OnCompletionCompleted(ogpt::Chat(Chats[position]));
    }
    if (Callback) {
        FnCompletionComplete notify = Callback;  // the receiver may replace it
        notify(update.ID, *this);
    }
}

bool Agent::StopRequests() {
    return ogpt::StopRequests(this);
}

void Agent::keepChat(std::size_t index) {
    if (Keeper != nullptr) Keeper->Keep(ConversationKey, std::int64_t(index), Chats[index]);
}

void Agent::ClearConversation() {
    // An answer still on its way stays, so that its later pieces find it: it becomes the new
    // conversation's first chat, and is kept when it ends.
    std::erase_if(Chats, [](const ogpt::Chat& chat) { return chat.IsEnd; });
    if (Keeper != nullptr) Keeper->Forget(ConversationKey);
}

void Agent::OnCompletionCompleted(const ogpt::Chat& result) {
    const std::string chainLevel = result.ChainLevel;
    for (const AgentExecutable& rule : Brain->OnResults) {
        std::string target =
            rule.OutputCmdKey == "put-answer-in-memory" ? rule.OutputCmdValue : std::string();
        ExecCommand(rule, "", target, chainLevel);
    }
}

}  // namespace agents
