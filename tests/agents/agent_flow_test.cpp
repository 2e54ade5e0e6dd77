/*
 * Drives agents end to end through the service helper. Each test loads an agent from JSON and
 * calls RequestCompletion, then inspects the queued requests. It feeds answer updates back from a
 * worker thread and drains the main loop before it checks the chat list, memory slots, callbacks
 * and log. The tests cover where answers go ("#chatlist" or a "$slot" destination), before-submit
 * and when-result rules, the six-deep limit on chained supporting queries, merging of updates that
 * wait together for the main loop, splicing of pieces at their text offsets, and updates that
 * arrive after the agent is gone.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_flow_support.hpp"
#include "agents/agent.hpp"
#include "util/main_loop.hpp"

namespace {

using agents::Agent;
using agents_testing::DrainMainLoop;
using agents_testing::FakeService;
using agents_testing::LogCapture;
using agents_testing::MakeAgent;

// A random UUID in its 36-character lower-case form.
bool IsUuidV4(const std::string& id) {
    // Index 14 holds the version digit, and index 19 must be one of 8, 9, a or b. Upper-case hex
    // is rejected.
    if (id.size() != 36 || id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
        if (dash ? id[i] != '-' : !hex) return false;
    }
    return true;
}

// What the agent's Callback saw: the answer ID and the text of the chat list's last entry.
struct CallbackLog {
    std::vector<std::string> ids;
    std::vector<std::string> lastTexts;
    bool allOnMainThread = true;

    // The lambda captures `this`, so the CallbackLog must outlive every call the agent makes to
    // Callback.
    void Watch(Agent& agent) {
        agent.Callback = [this, &agent](const std::string& id, Agent& called) {
            EXPECT_EQ(&called, &agent);
            // Once a single call comes from another thread, this stays false.
            allOnMainThread = allOnMainThread && util::IsMainThread();
            ids.push_back(id);
            lastTexts.push_back(called.Chats.empty() ? "" : called.Chats.back().FullText);
        };
    }
};

TEST(AgentFlowTest, PanelQueryRecordsTheMessageThenAppendsAndReplacesTheAnswer) {
    FakeService service;
    LogCapture log;
    auto agent = MakeAgent(R"({"enabled": true})");
    CallbackLog callbacks;
    callbacks.Watch(*agent);

    // The query "hello", with no form values, at chain level "0", for the panel's chat list.
    agent->RequestCompletion("hello", nullptr, "0", "#chatlist");

    ASSERT_EQ(service.requests.size(), 1u);
    const ogpt::Chat& message = service.requests[0].message;
    EXPECT_TRUE(IsUuidV4(message.ID)) << message.ID;
    // The message is compared whole; only its ID is taken from what was sent, since it is random.
    EXPECT_EQ(message,
              (ogpt::Chat{message.ID, "hello", "hello", "user", "", 0, true, "0", "#chatlist"}));
    EXPECT_EQ(agent->Chats, std::vector<ogpt::Chat>{message});
    EXPECT_TRUE(service.requests[0].history.empty()) << "the query goes once, as the message";
    // Only bare log entries are counted, so one request gives one match.
    EXPECT_EQ(log.CountStartingWith("Requesting completion: hello\n"), 1u);

    // Four callbacks on a worker thread (three pieces, then the end), and then one drain of the
    // main loop.
    std::string answerID = service.Answer(0, {"He", "llo", "!"});

    EXPECT_NE(answerID, message.ID);
    ASSERT_EQ(agent->Chats.size(), 2u);
    EXPECT_EQ(agent->Chats[1].ID, answerID);
    EXPECT_EQ(agent->Chats[1].FullText, "Hello!");
    EXPECT_TRUE(agent->Chats[1].IsEnd);
    // Each call after the list took its update. All four updates waited for the main loop
    // together, so the three after the first (which appends the chat) were merged into one.
    EXPECT_EQ(callbacks.ids, std::vector<std::string>(2, answerID));
    EXPECT_EQ(callbacks.lastTexts, (std::vector<std::string>{"He", "Hello!"}));
    EXPECT_TRUE(callbacks.allOnMainThread);
    // The request kept the list as it was when it was made.
    EXPECT_TRUE(service.requests[0].history.empty());
}

// The slot is declared as "Summary" but is addressed as "$summary" and read as "summary".
TEST(AgentFlowTest, AnswerForAMemorySlotStreamsIntoTheSlotOnly) {
    FakeService service;
    auto agent = MakeAgent(R"({"enabled": true, "memory": [{"Name": "Summary"}],
        "when-result": [{"if-chain-level-is-equal": "0", "run-query": "never"}]})");
    CallbackLog callbacks;
    callbacks.Watch(*agent);
    std::vector<std::string> changed;
    agent->MemoryChangedCallback = [&](Agent&, const std::string& name) {
        changed.push_back(name);
    };

    agent->RequestCompletion("sum it up", nullptr, "0", "$summary");

    ASSERT_EQ(service.requests.size(), 1u);
    // An answer meant for a slot never enters the chat list, and its request carries no history.
    EXPECT_TRUE(agent->Chats.empty());
    EXPECT_TRUE(service.requests[0].history.empty());

    ogpt::Chat update = service.AnswerRecord(0, "chatbot");
    update.FullText = update.UserText = "ab";
    service.Deliver(0, update);
    EXPECT_EQ(agent->GetFromMemory("summary"), "ab");
    update.FullText = update.UserText = "abc";
    service.Deliver(0, update);
    EXPECT_EQ(agent->GetFromMemory("summary"), "abc");
    // The slot already holds the streamed text, but the change is announced only when the answer
    // ends.
    EXPECT_TRUE(changed.empty());
    update.IsEnd = true;
    update.Ending = ogpt::AnswerEnding::Complete;
    service.Deliver(0, update);

    EXPECT_EQ(changed, std::vector<std::string>{"summary"});
    EXPECT_TRUE(agent->Chats.empty());
    EXPECT_TRUE(callbacks.ids.empty());
    // The "never" rule matches level "0", yet it does not run, because the answer went to a slot.
    EXPECT_EQ(service.requests.size(), 1u);  // no when-result rules for a slot's answer
}

TEST(AgentFlowTest, BeforeSubmitRulesShapeThePromptFromMemoryAndFormValues) {
    struct Case {
        std::string slotValue;
        agents::MemoryMap form;
        std::string prompt;
    };
    // A non-empty form value wins over the slot. An empty one falls back to the slot, and a key
    // that differs only in case is not used.
    const std::vector<Case> cases = {
        {"cats", {}, "hello (topic: cats)"},
        {"", {}, "hello"},
        {"", {{"topic", "dogs"}}, "hello (topic: dogs)"},
        {"cats", {{"topic", ""}}, "hello (topic: cats)"},
        {"", {{"Topic", "dogs"}}, "hello"},
    };
    // Each case needs its own service and agent, because a service sets the requester for its
    // lifetime and clears it when destroyed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slotValue + " / " + c.prompt);
        FakeService service;
        // The slot value is spliced into the JSON between two raw strings with different
        // delimiters.
        auto agent = MakeAgent(R"({"enabled": true,
            "memory": [{"Name": "topic", "Value": ")" +
                               c.slotValue + R"json("}],
            "before-submit": [{"if-is-set": "$topic", "append-prompt": " (topic: $topic)"}]})json");
        agent->RequestCompletion("hello", &c.form, "0", "#chatlist");
        ASSERT_EQ(service.requests.size(), 1u);
        EXPECT_EQ(service.requests[0].message.FullText, c.prompt);
        // UserText keeps the typed query, while FullText carries what the rules added.
        EXPECT_EQ(service.requests[0].message.UserText, "hello");
    }
}

TEST(AgentFlowTest, BeforeSubmitRulesRunInOrderAndOnlyWithAConditionThatHolds) {
    FakeService service;
    auto agent = MakeAgent(R"({"enabled": true, "memory": [{"Name": "x", "Value": "1"}],
        "before-submit": [
            {"prepend-prompt": "never "},
            {"if-is-set": "$x", "prepend-prompt": "A"},
            {"if-is-set": "$x", "append-prompt": "B"},
            {"if-is-set": "x", "append-prompt": "no dollar"},
            {"if-chain-level-is-equal": "0", "append-prompt": "level 0"},
            {"if-chain-level-is-equal": "", "append-prompt": "C"},
            {"if-is-set": "$x", "answer-prompt": "unknown command"},
            {"if-unknown": "$x", "append-prompt": "unknown condition"}]})");

    // Traced: "A" is prepended, then "B" and "C" are appended, and the query's own spaces stay,
    // giving "A query BC". Rules with no condition, "x" without a dollar, the "0" level test, an
    // unknown command and an unknown condition add nothing.
    agent->RequestCompletion(" query ", nullptr, "0", "#chatlist");

    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].message.FullText, "A query BC");
}

TEST(AgentFlowTest, WhenResultRuleSendsASupportingAnswerIntoMemory) {
    FakeService service;
    LogCapture log;
    auto agent = MakeAgent(R"({"enabled": true, "memory": [{"Name": "notes"}],
        "when-result": [{"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "1",
                         "put-answer-in-memory": "$notes"}]})");
    CallbackLog callbacks;
    callbacks.Watch(*agent);
    std::vector<std::string> changed;
    agent->MemoryChangedCallback = [&](Agent&, const std::string& name) {
        changed.push_back(name);
    };

    // The panel's complete answer at level "0" matches the rule, which queues "Q" at level "1" for
    // "$notes".
    agent->RequestCompletion("hello", nullptr, "0", "#chatlist");
    service.Answer(0, {"answer"});

    ASSERT_EQ(service.requests.size(), 2u);
    const ogpt::Chat& supporting = service.requests[1].message;
    EXPECT_EQ(supporting.UserText, "Q");
    EXPECT_EQ(supporting.ChainLevel, "1");
    EXPECT_EQ(supporting.ResultDestination, "$notes");
    // The supporting query sees the panel's exchange so far as its history.
    EXPECT_EQ(service.requests[1].history.size(), 2u);  // the message and the panel's answer
    EXPECT_EQ(agent->ChainDepth, 1);
    EXPECT_EQ(
        log.CountStartingWith(
            "Would run supporting query:\n Q and put the result in $notes at chain level 1\n"),
        1u);

    // The count is taken here so that the answer to the supporting query can be shown to call
    // Callback no more.
    std::size_t callbacksBefore = callbacks.ids.size();
    service.Answer(1, {"no", "ted"});

    EXPECT_EQ(agent->GetFromMemory("notes"), "noted");
    EXPECT_EQ(changed, std::vector<std::string>{"notes"});
    EXPECT_EQ(agent->Chats.size(), 2u);
    EXPECT_EQ(callbacks.ids.size(), callbacksBefore);
    // No rule matches level "1", so the slot's answer queues nothing further.
    EXPECT_EQ(service.requests.size(), 2u);
}

TEST(AgentFlowTest, SupportingQueryWithoutOutputJoinsTheChatListAndChainsByLevel) {
    FakeService service;
    // The second rule uses "put-answer", not "put-answer-in-memory", so its query has no
    // destination, as the first rule's query has none.
    auto agent = MakeAgent(R"({"enabled": true, "when-result": [
        {"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "1"},
        {"if-chain-level-is-equal": "1", "run-query": "R", "chain-level": "2",
         "put-answer": "$not-an-output"}]})");

    agent->RequestCompletion("hello", nullptr, "0", "#chatlist");
    service.Answer(0, {"first"});
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(service.requests[1].message.ChainLevel, "1");
    EXPECT_EQ(service.requests[1].message.ResultDestination, "");
    ASSERT_EQ(agent->Chats.size(), 3u);
    EXPECT_EQ(agent->Chats[2].UserText, "Q");
    // The history is the list as it stood before the supporting query was appended to it.
    EXPECT_EQ(service.requests[1].history,
              std::vector<ogpt::Chat>(agent->Chats.begin(), agent->Chats.begin() + 2));

    service.Answer(1, {"second"});

    ASSERT_EQ(service.requests.size(), 3u);
    EXPECT_EQ(service.requests[2].message.UserText, "R");
    EXPECT_EQ(service.requests[2].message.ChainLevel, "2");
    EXPECT_EQ(service.requests[2].message.ResultDestination, "");
    std::vector<std::string> texts;
    for (const auto& chat : agent->Chats) texts.push_back(chat.FullText);
    // Both answers and both supporting queries joined the list, in the order they were asked.
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "first", "Q", "second", "R"}));
}

// Answers every request from `first` on, new ones included, until no new one comes; returns
// the number of requests.
std::size_t AnswerAllFrom(FakeService& service, std::size_t first) {
    // The size is read again on each pass, so requests that answers queue are answered too; the
    // cap of 100 ends a chain that never stops.
    for (std::size_t next = first; next < service.requests.size() && next < 100; ++next) {
        service.Answer(next, {"ok"});
    }
    return service.requests.size();
}

TEST(AgentFlowTest, ChainOfSupportingQueriesStopsAfterSixUntilThePanelAsksAgain) {
    struct Case {
        std::string name;
        std::string rules;
    };
    // The second case chains through level "0": supporting queries there never reset the
    // depth, so it ends too.
    const std::vector<Case> cases = {
        {"levels 0 and 1",
         R"([{"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "1"},
             {"if-chain-level-is-equal": "1", "run-query": "Q", "chain-level": "1"}])"},
        {"level 0 only",
         R"([{"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "0"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        LogCapture log;
        auto agent = MakeAgent(R"({"enabled": true, "when-result": )" + c.rules + "}");

        agent->RequestCompletion("hello", nullptr, "0", "#chatlist");
        // One panel query plus six supporting ones; the seventh rule match is logged but not
        // queued, because ChainDepth has reached 6.
        EXPECT_EQ(AnswerAllFrom(service, 0), 7u);
        EXPECT_EQ(agent->ChainDepth, 6);
        EXPECT_EQ(log.CountStartingWith("Would run supporting query:\n Q "), 7u);

        // A new panel query resets the depth, so the chain runs again to seven requests, fourteen
        // in all.
        agent->RequestCompletion("again", nullptr, "0", "#chatlist");
        EXPECT_EQ(agent->ChainDepth, 0);
        EXPECT_EQ(AnswerAllFrom(service, 7), 14u);
        EXPECT_EQ(log.CountStartingWith("Would run supporting query:\n Q "), 14u);
    }
}

TEST(AgentFlowTest, SupportingQueriesOfTheBeforeSubmitStageQueueInnermostFirst) {
    FakeService service;
    LogCapture log;
    auto agent = MakeAgent(R"({"enabled": true,
        "memory": [{"Name": "topic", "Value": "cats"}],
        "before-submit": [{"if-is-set": "$topic", "run-query": "Q", "chain-level": "1",
                           "put-answer-in-memory": "$ignored"},
                          {"if-is-set": "$topic", "append-prompt": "+"}]})");

    // The rule at before-submit runs again for each supporting query it starts, nesting until the
    // depth limit. The innermost query is queued first, and each prompt gets the "+" of the second
    // rule.
    agent->RequestCompletion("hello", nullptr, "0", "#chatlist");

    EXPECT_EQ(service.QueuedTexts(),
              (std::vector<std::string>{"Q+", "Q+", "Q+", "Q+", "Q+", "Q+", "hello+"}));
    for (const auto& request : service.requests) {
        // Supporting queries from this stage get no destination, despite "put-answer-in-memory".
        EXPECT_EQ(request.message.ResultDestination,
                  request.message.UserText == "Q" ? "" : "#chatlist");
    }
    EXPECT_EQ(service.requests[0].history.size(), 0u);
    // Each of the six Q queries joined the chat list before the next query was made, so the
    // panel's query comes last with six entries of history.
    EXPECT_EQ(service.requests[6].history.size(), 6u);
    EXPECT_EQ(agent->ChainDepth, 6);
    // Seven matches were logged: six were queued and one was refused at depth 6. The empty
    // destination leaves two spaces.
    EXPECT_EQ(log.CountStartingWith("Would run supporting query:\n Q and put the result in  at "
                                    "chain level 1\n"),
              7u);
    // The log names the queries in the order in which they were asked.
    std::string text = log.Text();
    // "hello" is logged before "Q" even though it is queued last.
    EXPECT_LT(text.find("\nRequesting completion: hello\n"),
              text.find("\nRequesting completion: Q\n"));
}

struct Update {
    std::string from;
    std::string text;
    bool isEnd;
    ogpt::AnswerEnding ending;
};
using ogpt::AnswerEnding;
// A mid-stream update that has not ended.
const Update piece{"chatbot", "par", false, AnswerEnding::Open};

// Rules act on whole answers only: once for each answer that ends complete, also when its
// only update is its last, and never for one that failed, was cut short or was stopped.
TEST(AgentFlowTest, WhenResultRulesRunOnceForEachCompleteAnswer) {
    struct Case {
        const char* name;
        std::vector<Update> updates;
        std::size_t rulesRun;
    };
    const std::vector<Case> cases = {
        {"streamed", {piece, {"chatbot", "part", true, AnswerEnding::Complete}}, 1},
        {"single update", {{"chatbot", "whole", true, AnswerEnding::Complete}}, 1},
        {"cut short", {piece, {"chatbot", "par", true, AnswerEnding::CutShort}}, 0},
        {"failed", {piece, {"chatbot", "par", true, AnswerEnding::Failed}}, 0},
        {"stopped", {piece, {"chatbot", "par", true, AnswerEnding::Stopped}}, 0},
        {"service message", {{"system", "There was an error: x", true, AnswerEnding::Failed}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        auto agent = MakeAgent(R"({"enabled": true, "when-result": [
            {"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "1",
             "put-answer-in-memory": "$slot"}]})");
        agent->RequestCompletion("hello", nullptr, "0", "#chatlist");
        ogpt::Chat record = service.AnswerRecord(0, "chatbot");
        for (const Update& update : c.updates) {
            record.From = record.Icon = update.from;
            record.FullText = record.UserText = update.text;
            record.IsEnd = update.isEnd;
            record.Ending = update.ending;
            service.Deliver(0, record);
        }
        // Every request after the panel's own was queued by the rule.
        EXPECT_EQ(service.requests.size() - 1, c.rulesRun);
        ASSERT_EQ(agent->Chats.size(), 2u);
        // The list keeps the last record delivered, whatever its ending; a "system" update with
        // the answer's ID takes that entry's place.
        EXPECT_EQ(agent->Chats[1], record);
    }
}

// A slot is only ever given a whole answer: one that does not complete leaves it as it was,
// and the reason is logged and handed to the agent's receiver instead.
TEST(AgentFlowTest, MemoryQueryThatDoesNotCompleteLeavesTheSlotAsItWas) {
    const std::string cut = "There was an error: the answer was cut short";
    struct Case {
        const char* name;
        std::vector<Update> updates;
        std::string reported;
    };
    const std::vector<Case> cases = {
        {"cut short",
         {piece,
          {"chatbot", "par", true, AnswerEnding::CutShort},
          {"system", cut, true, AnswerEnding::CutShort}},
         cut},
        {"stopped",
         {piece,
          {"chatbot", "par", true, AnswerEnding::Stopped},
          {"system", "Stopped.", true, AnswerEnding::Stopped}},
         "Stopped."},
        {"failed before any word",
         {{"system", "There was an error: error, status code: 500", true, AnswerEnding::Failed}},
         "There was an error: error, status code: 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        LogCapture log;
        auto agent =
            MakeAgent(R"({"enabled": true, "memory": [{"Name": "Notes", "Value": "old"}]})");
        std::vector<std::string> changed;
        agent->MemoryChangedCallback = [&](Agent&, const std::string& name) {
            changed.push_back(name);
        };
        std::vector<std::string> reported;
        agent->MemoryQueryFailedCallback = [&](Agent&, const std::string& slot,
                                               const std::string& message) {
            reported.push_back(slot + ": " + message);
        };
        // Chain level "1", sent to the slot "Notes", which starts as "old".
        agent->RequestCompletion("sum up", nullptr, "1", "$notes");

        ogpt::Chat record = service.AnswerRecord(0, "chatbot");
        for (const Update& update : c.updates) {
            ogpt::Chat sent = record;
            // Service messages come under an ID of their own, unlike the answer's updates.
            if (update.from == "system") sent.ID = util::NewUUID();
            sent.From = sent.Icon = update.from;
            sent.FullText = sent.UserText = update.text;
            sent.IsEnd = update.isEnd;
            sent.Ending = update.ending;
            service.Deliver(0, sent);
        }
        EXPECT_EQ(agent->GetFromMemory("notes"), "old");
        // The slot is not marked changed when its answer fails.
        EXPECT_FALSE(agent->Brain->Memory[0].Dirty);
        EXPECT_TRUE(changed.empty());
        EXPECT_TRUE(agent->Chats.empty());
        // The text handed over is the final service message's, behind the destination as written,
        // "$notes".
        EXPECT_EQ(reported, std::vector<std::string>{"$notes: " + c.reported});
        EXPECT_EQ(log.CountStartingWith(
                      "The query for $notes ended without an answer: " + c.reported + "\n"),
                  1u);
    }
}

TEST(AgentFlowTest, UpdateWithoutAnIDIsWarnedAboutAndHandledLikeAnyOther) {
    FakeService service;
    LogCapture log;
    auto agent = MakeAgent(R"({"enabled": true})");
    agent->RequestCompletion("hello", nullptr, "0", "#chatlist");
    ogpt::Chat nameless = service.AnswerRecord(0, "chatbot");
    // Each update is delivered and drained on its own, so the warning is logged twice and both
    // updates go to the same entry.
    nameless.ID.clear();
    nameless.FullText = "a";
    service.Deliver(0, nameless);
    nameless.FullText = "ab";
    service.Deliver(0, nameless);
    ASSERT_EQ(agent->Chats.size(), 2u);
    EXPECT_EQ(agent->Chats[1].FullText, "ab");
    EXPECT_EQ(log.CountStartingWith("WARNING: result.ID is empty\n"), 2u);
}

// A service far ahead of the main loop: every update of three answers waits in the hand-off
// before the first one runs, and updates of one answer are merged there.
TEST(AgentFlowTest, MergedUpdatesKeepTheFirstTheEndsAndTheirOrder) {
    FakeService service;
    auto agent = MakeAgent(R"({"enabled": true, "memory": [{"Name": "a"}, {"Name": "b"}],
        "when-result": [{"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "1",
                         "put-answer-in-memory": "$x"}]})");
    CallbackLog callbacks;
    callbacks.Watch(*agent);
    std::vector<std::string> changed;
    agent->MemoryChangedCallback = [&](Agent& changedAgent, const std::string& name) {
        changed.push_back(name + "=" + changedAgent.GetFromMemory(name).substr(0, 3));
    };
    agent->RequestCompletion("to the list", nullptr, "0", "#chatlist");
    // Two slot answers at level "2", which no rule matches.
    agent->RequestCompletion("into a", nullptr, "2", "$a");
    agent->RequestCompletion("into b", nullptr, "2", "$b");
    ASSERT_EQ(service.requests.size(), 3u);

    constexpr int kPieces = 2000;
    std::vector<std::string> expected(3);
    std::vector<std::string> ids(3);
    std::thread worker([&] {
        for (std::size_t r = 0; r < 3; ++r) {
            // As the service hands them over: each update with only the new piece.
            ogpt::Chat update = service.AnswerRecord(r, "chatbot");
            ids[r] = update.ID;
            for (int i = 0; i < kPieces; ++i) {
                // Each update carries only its new piece, placed at the length of the text so far.
                update.TextOffset = expected[r].size();
                update.FullText = update.UserText =
                    std::to_string(r) + "." + std::to_string(i) + " ";
                expected[r] += update.FullText;
                // Called straight from the worker, so all 6003 updates wait before the main loop
                // runs any of them.
                service.requests[r].callback(update);
            }
            update.TextOffset = expected[r].size();
            update.FullText = update.UserText = "";
            update.IsEnd = true;
            update.Ending = ogpt::AnswerEnding::Complete;
            service.requests[r].callback(update);
        }
    });
    worker.join();
    DrainMainLoop();

    ASSERT_EQ(agent->Chats.size(), 2u);
    EXPECT_EQ(agent->Chats[1].FullText, expected[0]);
    EXPECT_TRUE(agent->Chats[1].IsEnd);
    EXPECT_EQ(agent->GetFromMemory("a"), expected[1]);
    EXPECT_EQ(agent->GetFromMemory("b"), expected[2]);
    // The first update of the list's answer ran on its own and appended the chat.
    ASSERT_GE(callbacks.lastTexts.size(), 2u);
    EXPECT_EQ(callbacks.lastTexts.front(), "0.0 ");
    EXPECT_EQ(callbacks.lastTexts.back(), expected[0]);
    // The list's answer reached Callback twice: once for its first update, and once for all the
    // rest merged.
    EXPECT_EQ(callbacks.ids.size(), 2u) << "the updates after the first were not merged";
    // The rules ran once, for the one completed answer in the list; each slot was announced
    // once, in order, with its whole answer.
    EXPECT_EQ(service.requests.size(), 4u);
    // Only the first three characters are kept; slot "a" starts "1.0 " and "b" starts "2.0 ",
    // announced in the order their answers ended.
    EXPECT_EQ(changed, (std::vector<std::string>{"a=1.0", "b=2.0"}));
}

// Merged or not, pieces land where their offsets say, also when a later one rewrites the end.
TEST(AgentFlowTest, PiecesSpliceAtTheirOffsetsWhetherMergedOrNot) {
    struct Piece {
        const char* text;
        std::size_t offset;
    };
    // Traced: "abc" at 0, then "def" at 3 gives "abcdef". "XY" at 1 cuts from there and gives
    // "aXY", and "Z" at 3 gives "aXYZ". The empty last piece at 4 changes nothing and ends the
    // answer.
    const Piece kPieces[] = {{"abc", 0}, {"def", 3}, {"XY", 1}, {"Z", 3}, {"", 4}};
    for (bool merged : {true, false}) {
        SCOPED_TRACE(merged ? "merged" : "one at a time");
        FakeService service;
        auto agent = MakeAgent(R"({"enabled": true})");
        agent->RequestCompletion("q", nullptr, "0", "#chatlist");
        ogpt::Chat update = service.AnswerRecord(0, "chatbot");
        // The callback only posts to the main loop, so it may be called from here.
        for (const Piece& piece : kPieces) {
            update.FullText = update.UserText = piece.text;
            update.TextOffset = piece.offset;
            // Only the last piece, found by its address, ends the answer.
            update.IsEnd = &piece == &kPieces[4];
            service.requests[0].callback(update);
            if (!merged) DrainMainLoop();
        }
        DrainMainLoop();
        ASSERT_EQ(agent->Chats.size(), 2u);
        EXPECT_EQ(agent->Chats[1].FullText, "aXYZ");
        EXPECT_EQ(agent->Chats[1].UserText, "aXYZ");
        // The stored record holds the whole text, so its offset is back to 0.
        EXPECT_EQ(agent->Chats[1].TextOffset, 0u);
    }
}

TEST(AgentFlowTest, UpdatesForAnAgentThatIsGoneAreDropped) {
    FakeService service;
    auto agent = MakeAgent(R"({"enabled": true})");
    agent->RequestCompletion("hello", nullptr, "0", "#chatlist");
    ogpt::Chat update = service.AnswerRecord(0, "chatbot");
    ogpt::FnCompletionCallback callback = service.requests[0].callback;

    // The update is posted to the main loop before the agent is destroyed, and it runs only after.
    std::thread worker([&] { callback(update); });
    worker.join();
    agent.reset();
    DrainMainLoop();  // must not reach the destroyed agent
    // The test passes by reaching here; it has nothing else to check.
    SUCCEED();
}

}  // namespace
