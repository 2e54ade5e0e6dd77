// What an agent hands its keeper: each chat once it is complete, at its place in the chat
// list, never a piece of a growing answer; and the name its conversation is kept under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_flow_support.hpp"
#include "agents/agent.hpp"
#include "agents/conversation_key.hpp"

namespace {

using agents::Agent;
using agents_testing::FakeService;
using agents_testing::MakeAgent;

struct KeptCall {
    std::string conversation;
    std::int64_t position = -1;
    std::string from;
    std::string text;  // empty for a Forget
};

class RecordingKeeper : public agents::ChatKeeper {
public:
    void Keep(const std::string& conversation, std::int64_t position,
              const ogpt::Chat& chat) override {
        EXPECT_TRUE(chat.IsEnd) << "kept before it was complete: " << chat.FullText;
        calls.push_back({conversation, position, chat.From, chat.UserText});
    }
    void Forget(const std::string& conversation) override {
        calls.push_back({conversation, -1, "", ""});
    }

    std::vector<std::string> Summary() const {
        std::vector<std::string> lines;
        for (const KeptCall& call : calls) {
            lines.push_back(call.position < 0 ? "forget " + call.conversation
                                              : std::to_string(call.position) + " " + call.from +
                                                    ": " + call.text);
        }
        return lines;
    }

    std::vector<KeptCall> calls;
};

constexpr const char* kPlainAgent = R"({"name": "Plain", "globalID": "plain", "enabled": true})";

class ConversationKeepingTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent = MakeAgent(kPlainAgent);
        agent->Keeper = &keeper;
        agent->ConversationKey = "id:plain";
    }

    FakeService service;
    RecordingKeeper keeper;
    std::unique_ptr<Agent> agent;
};

TEST_F(ConversationKeepingTest, TheQuestionWhenSentTheAnswerWhenItEndsNeverAPiece) {
    agent->RequestCompletion("Why is the sky blue?", nullptr, "0", "#chatlist");
    EXPECT_EQ(keeper.Summary(), std::vector<std::string>{"0 user: Why is the sky blue?"});

    service.Answer(0, {"Rayleigh", " scattering", "."});
    EXPECT_EQ(keeper.Summary(), (std::vector<std::string>{"0 user: Why is the sky blue?",
                                                          "1 chatbot: Rayleigh scattering."}));
    EXPECT_EQ(keeper.calls[1].conversation, "id:plain");
}

// The form is ready again while an answer still streams, so a second question can take the
// place after it: each chat is kept at its own place, whatever order they end in.
TEST_F(ConversationKeepingTest, ChatsKeepTheirPlacesWhenAnAnswerEndsAfterTheNextQuestion) {
    agent->RequestCompletion("first", nullptr, "0", "#chatlist");
    ogpt::Chat answer = service.AnswerRecord(0, "chatbot");
    answer.FullText = answer.UserText = "one, still";
    service.Deliver(0, answer);
    agent->RequestCompletion("second", nullptr, "0", "#chatlist");
    answer.FullText = answer.UserText = "one, still growing";
    answer.IsEnd = true;
    service.Deliver(0, answer);
    // The service's message follows under an ID of its own and is kept when shown.
    ogpt::Chat error = service.AnswerRecord(1, "system");
    error.FullText = error.UserText = "There was an error: the server sent no answer";
    error.IsEnd = true;
    service.Deliver(1, error);

    EXPECT_EQ(keeper.Summary(),
              (std::vector<std::string>{
                  "0 user: first", "2 user: second", "1 chatbot: one, still growing",
                  "3 system: There was an error: the server sent no answer"}));
}

TEST_F(ConversationKeepingTest, AnswersForAMemorySlotAreNotPartOfTheConversation) {
    auto withSlot = MakeAgent(R"({"name": "S", "globalID": "s", "enabled": true,
                                  "memory": [{"Name": "notes"}]})");
    withSlot->Keeper = &keeper;
    withSlot->RequestCompletion("summarise", nullptr, "1", "$notes");
    service.Answer(0, {"short"});
    EXPECT_TRUE(keeper.calls.empty());
    EXPECT_EQ(withSlot->GetFromMemory("notes"), "short");
}

TEST_F(ConversationKeepingTest, ClearingStartsANewConversationEverywhere) {
    agent->RequestCompletion("first", nullptr, "0", "#chatlist");
    service.Answer(0, {"one"});
    agent->ClearConversation();
    EXPECT_TRUE(agent->Chats.empty());
    agent->RequestCompletion("again", nullptr, "0", "#chatlist");
    EXPECT_EQ(keeper.Summary(), (std::vector<std::string>{"0 user: first", "1 chatbot: one",
                                                          "forget id:plain", "0 user: again"}));
}

// An answer that is still arriving when the conversation is cleared stays, whole, as the first
// chat of the new one.
TEST_F(ConversationKeepingTest, AnAnswerOnItsWayOutlivesTheClearing) {
    agent->RequestCompletion("first", nullptr, "0", "#chatlist");
    ogpt::Chat answer = service.AnswerRecord(0, "chatbot");
    answer.FullText = answer.UserText = "The answer";
    service.Deliver(0, answer);
    agent->ClearConversation();
    answer.FullText = answer.UserText = "The answer, and the rest.";
    answer.IsEnd = true;
    answer.Ending = ogpt::AnswerEnding::Complete;
    service.Deliver(0, answer);
    ASSERT_EQ(agent->Chats.size(), 1u);
    EXPECT_EQ(agent->Chats[0].FullText, "The answer, and the rest.");
    EXPECT_EQ(keeper.Summary(), (std::vector<std::string>{"0 user: first", "forget id:plain",
                                                          "0 chatbot: The answer, and the rest."}));
}

// The name a conversation is kept under, with the other loaded agents around it.
struct KeyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> loaded;  // globalID, file
    std::size_t which;
    const char* key;
};

class ConversationKeyTest : public ::testing::TestWithParam<KeyCase> {
protected:
    void TearDown() override { agents::Agents.clear(); }
};

TEST_P(ConversationKeyTest, GlobalIDWhereItNamesOneAgentElseTheFileName) {
    for (const auto& [id, file] : GetParam().loaded) {
        auto agent = std::make_unique<Agent>();
        agent->GlobalID = id;
        agent->File = "/home/u/.cache/orvu/agents/" + file;
        agents::Agents.push_back(std::move(agent));
    }
    EXPECT_EQ(agents::ConversationKeyFor(*agents::Agents.at(GetParam().which)), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversationKeyTest,
    ::testing::Values(
        KeyCase{"unique_id", {{"chat", "chat.json"}, {"notes", "notes.json"}}, 1, "id:notes"},
        KeyCase{"shared_id", {{"chat", "a.json"}, {"chat", "b.json"}}, 1, "file:b.json"},
        KeyCase{"empty_id", {{"", "x.json"}}, 0, "file:x.json"},
        // A globalID that looks like a file key still cannot meet one: the prefixes differ.
        KeyCase{"id_like_a_file", {{"file:a.json", "z.json"}}, 0, "id:file:a.json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
