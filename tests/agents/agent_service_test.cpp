// The completion flow against the real completion service, which talks to a loopback server.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_flow_support.hpp"
#include "agents/agent.hpp"
#include "ogpt/completion.hpp"
#include "support/chat_stream.hpp"
#include "support/loopback_server.hpp"
#include "support/main_loop.hpp"

namespace {

using agents::Agent;
using agents_testing::MakeAgent;
using testing_support::PumpUntil;

// Runs the service's worker thread against a LoopbackServer, which records each request and
// answers with the responses queued on it.
class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both are read by the worker, which starts only after them.
        ::setenv("OPENAI_BASE_URL", server.url().c_str(), 1);
        ogpt::OpenAiApiKey = "test-key";
        ogpt::StartThread();
    }
    void TearDown() override {
        // The worker stops before its key and address are cleared, and the main loop is drained
        // last so callbacks queued here cannot run in the next test.
        ogpt::StopThread();
        ogpt::OpenAiApiKey.clear();
        ::unsetenv("OPENAI_BASE_URL");
        agents_testing::DrainMainLoop();
    }

    // The body of a request the service sent, as the messages it should hold make it.
    std::string Body(std::size_t index) const {
        auto requests = server.Requests();
        // A missing request yields a text no body equals, so the comparison fails instead of
        // indexing past the end.
        return index < requests.size() ? requests[index].body : "<no request>";
    }
    static std::string Expected(const std::vector<ogpt::ApiMessage>& messages) {
        // Expected bodies come from the service's own encoder with its model name, so tests
        // compare messages, not JSON layout.
        return ogpt::BuildRequestBody("gpt-3.5-turbo", messages);
    }

    // As a member the server is built before SetUp reads its url and destroyed after TearDown.
    testing_support::LoopbackServer server;
};

TEST_F(AgentServiceTest, StreamedAnswerFillsTheChatListAndItsRuleFillsASlot) {
    // The first response answers the question, the second the query the when-result rule sends.
    server.Enqueue(testing_support::StreamResponse({"Hel", "lo"}));
    server.Enqueue(testing_support::StreamResponse({"no", "ted"}));
    // The rule fires when an answer at chain level "0" ends, sends "Q" at chain level "1" and puts
    // its answer into $notes.
    auto agent = MakeAgent(R"({"enabled": true, "memory": [{"Name": "notes"}],
        "when-result": [{"if-chain-level-is-equal": "0", "run-query": "Q", "chain-level": "1",
                         "put-answer-in-memory": "$notes"}]})");
    std::vector<std::string> answerIDs;
    bool onMainThread = true;
    agent->Callback = [&](const std::string& id, Agent&) {
        onMainThread = onMainThread && util::IsMainThread();
        answerIDs.push_back(id);
    };
    std::vector<std::string> changed;
    agent->MemoryChangedCallback = [&](Agent&, const std::string& name) {
        onMainThread = onMainThread && util::IsMainThread();
        changed.push_back(name);
    };

    agent->RequestCompletion("hi", nullptr, "0", "#chatlist");

    // The slot's notification is the last event, so waiting for it covers both requests.
    ASSERT_TRUE(PumpUntil([&] { return !changed.empty(); }));
    EXPECT_EQ(agent->GetFromMemory("notes"), "noted");
    EXPECT_EQ(changed, std::vector<std::string>{"notes"});
    EXPECT_TRUE(onMainThread);

    // Only the question and its answer join the list; the slot's answer goes to memory alone.
    ASSERT_EQ(agent->Chats.size(), 2u);
    const ogpt::Chat& answer = agent->Chats[1];
    EXPECT_EQ(answer.FullText, "Hello");
    EXPECT_EQ(answer.From, "chatbot");
    EXPECT_TRUE(answer.IsEnd);
    EXPECT_EQ(answer.ChainLevel, "0");
    EXPECT_NE(answer.ID, agent->Chats[0].ID);
    // Two pieces and the end, all for the one answer; the slot's answer calls nothing. The
    // updates after the first may have been merged on their way to the main loop.
    EXPECT_GE(answerIDs.size(), 2u);
    EXPECT_LE(answerIDs.size(), 3u);
    EXPECT_EQ(answerIDs, std::vector<std::string>(answerIDs.size(), answer.ID));

    // Each query stands once, last; the supporting query for the slot gets the conversation.
    EXPECT_EQ(Body(0), R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"hi"}],)"
                       R"("stream":true})");
    EXPECT_EQ(Body(1), Expected({{"user", "hi"}, {"assistant", "Hello"}, {"user", "Q"}}));
    // Chain level "1" does not match the rule's "0", so no third request follows.
    EXPECT_EQ(server.Requests().size(), 2u);
}

// Pieces of several lengths, some of several bytes a character, and a paragraph now and then.
std::vector<std::string> LongAnswerPieces(int count) {
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i) {
        // Every seventh piece starts with "é", two bytes in UTF-8, and every hundredth ends in a
        // newline: i = 0 gives "é0 ", i = 1 "w1 ", i = 99 "w8\n".
        std::string piece = i % 7 == 0 ? "é" + std::to_string(i) : "w" + std::to_string(i % 13);
        pieces.push_back(piece + (i % 100 == 99 ? "\n" : " "));
    }
    return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
}

TEST_F(AgentServiceTest, ALongAnswerArrivesWholeInTheListAndInASlot) {
    // Reversing the slot's copy makes its text differ from the list's, so any mix-up of the two
    // answers shows.
    const auto listPieces = LongAnswerPieces(16000);
    auto slotPieces = LongAnswerPieces(16000);
    std::reverse(slotPieces.begin(), slotPieces.end());
    server.Enqueue(testing_support::StreamResponse(listPieces));
    server.Enqueue(testing_support::StreamResponse(slotPieces));
    auto agent = MakeAgent(R"({"enabled": true, "memory": [{"Name": "notes"}]})");
    std::vector<std::string> changed;
    agent->MemoryChangedCallback = [&](Agent&, const std::string& name) {
        changed.push_back(name);
    };

    agent->RequestCompletion("long", nullptr, "0", "#chatlist");
    agent->RequestCompletion("longer", nullptr, "0", "$notes");

    ASSERT_TRUE(PumpUntil([&] { return !changed.empty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(agent->Chats.size(), 2u);
    // EXPECT_TRUE over == keeps a failure from printing two texts of many kilobytes.
    EXPECT_TRUE(agent->Chats[1].FullText == Joined(listPieces)) << "the list's answer differs";
    EXPECT_EQ(agent->Chats[1].UserText, agent->Chats[1].FullText);
    EXPECT_TRUE(agent->GetFromMemory("notes") == Joined(slotPieces)) << "the slot differs";
    // Thousands of pieces still give one notification, from the final write.
    EXPECT_EQ(changed, std::vector<std::string>{"notes"});
}

TEST_F(AgentServiceTest, FailureArrivesAsAnAnswerAndStartsNoRules) {
    server.Enqueue(testing_support::ErrorResponse(401, "Incorrect API key provided"));
    auto agent = MakeAgent(R"({"enabled": true,
        "when-result": [{"if-chain-level-is-equal": "0", "run-query": "Q"}]})");

    agent->RequestCompletion("hi", nullptr, "0", "#chatlist");

    ASSERT_TRUE(PumpUntil([&] { return agent->Chats.size() == 2; }));
    EXPECT_EQ(agent->Chats[1].From, "system");
    EXPECT_TRUE(agent->Chats[1].FullText.starts_with("There was an error: "))
        << agent->Chats[1].FullText;
    EXPECT_NE(agent->Chats[1].FullText.find("Incorrect API key provided"), std::string::npos);
    // The pause gives a wrongly started rule time to send its query, which the count below would
    // catch.
    testing_support::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(agent->Chats.size(), 2u);
}

// Three turns, the second cut short after a few words: the next request holds who said what,
// the words said before the cut, and none of the service's messages.
TEST_F(AgentServiceTest, TheConversationGoesByRolesAndWithoutTheErrorMessages) {
    using testing_support::ChunkJson;
    using testing_support::DataEvent;
    server.Enqueue(testing_support::StreamResponse({"Scattering."}));
    server.Enqueue(testing_support::ScriptedResponse(200)
                       .Header("Content-Type", "text/event-stream")
                       .Body(DataEvent(ChunkJson("It is ")))
                       .Body(DataEvent(ChunkJson("dark")))
                       .Cut());
    server.Enqueue(testing_support::StreamResponse({"Yes."}));
    auto agent = MakeAgent(R"({"enabled": true})");

    for (const char* query : {"Why is the sky blue?", "And at night?", "And the sun?"}) {
        std::size_t before = agent->Chats.size();
        agent->RequestCompletion(query, nullptr, "0", "#chatlist");
        // A turn is done when a new answer has ended and is either a complete answer or the
        // service's error message, so the cut turn waits for the error after its partial answer.
        ASSERT_TRUE(PumpUntil([&] {
            return agent->Chats.size() > before + 1 && agent->Chats.back().IsEnd &&
                   agent->Chats.back().From != "user" &&
                   (agent->Chats.back().From == "system" ||
                    agent->Chats.back().Ending == ogpt::AnswerEnding::Complete);
        })) << query;
    }

    // Three questions, three answers and one error message, which sits after the partial answer.
    ASSERT_EQ(agent->Chats.size(), 7u);
    EXPECT_EQ(agent->Chats[3].FullText, "It is dark") << "the words already shown stay";
    EXPECT_EQ(agent->Chats[4].FullText, "There was an error: the answer was cut short");
    EXPECT_NE(agent->Chats[4].ID, agent->Chats[3].ID);
    // The third request keeps the partial answer as the assistant's words and leaves out the error
    // message.
    EXPECT_EQ(Body(2), Expected({{"user", "Why is the sky blue?"},
                                 {"assistant", "Scattering."},
                                 {"user", "And at night?"},
                                 {"assistant", "It is dark"},
                                 {"user", "And the sun?"}}));
}

}  // namespace
