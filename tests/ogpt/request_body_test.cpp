// What a request says: the conversation by roles, and the body around it.

#include "ogpt/request_body.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using ogpt::ApiMessage;
using ogpt::Chat;

// Every chat gets the same UserText, so the expected messages show that the content sent is
// FullText. The shown text is never sent.
Chat chat(const std::string& from, const std::string& fullText) {
    Chat c;
    c.From = from;
    c.FullText = fullText;
    c.UserText = "shown";
    return c;
}

// "chatbot" becomes role "assistant". Chats from "system", chats with empty text and chats with an
// empty sender are all dropped. The question always comes last as a "user" message, and an empty
// history yields only that message.
TEST(BuildMessages, KeepsWhoSaidWhatAndLeavesOutTheServicesMessages) {
    struct Case {
        const char* name;
        std::vector<Chat> history;
        std::vector<ApiMessage> expected;
    };
    const std::vector<Case> cases = {
        {"empty history", {}, {{"user", "Q"}}},
        {"a turn",
         {chat("user", "q1 (prompt as sent)"), chat("chatbot", "a1")},
         {{"user", "q1 (prompt as sent)"}, {"assistant", "a1"}, {"user", "Q"}}},
        {"service messages and chats without text",
         {chat("user", "q1"), chat("system", "There was an error: x"), chat("user", ""),
          chat("system", "Stopped."), chat("chatbot", "partial"), chat("", "unknown")},
         {{"user", "q1"}, {"assistant", "partial"}, {"user", "Q"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ogpt::BuildMessages(c.history, "Q"), c.expected) << c.name;
    }
}

// A long conversation is sent from its newest chats back, as far as the budget goes.
TEST(BuildMessages, SendsOnlyTheNewestChatsThatFitTheBudgetAndAlwaysTheQuestion) {
    // Texts of 4, 3, 5 and 2 characters ("é" and "✓" are one each), question "Q" of 1.
    const std::vector<Chat> history = {chat("user", "oldé"), chat("chatbot", "a✓1"),
                                       chat("system", "There was an error: long, not sent"),
                                       chat("user", "newer"), chat("chatbot", "a2")};
    struct Case {
        std::size_t budget;
        std::vector<ApiMessage> expected;
    };
    // The question counts against the budget, and chats are added from the newest back, stopping
    // at the first that does not fit. The long "system" text is skipped and costs nothing. Running
    // totals are Q=1, a2=3, newer=8, a✓1=11, oldé=15, so budget 15 sends all, 14 stops before
    // oldé, and 8 stops before a✓1.
    const std::vector<Case> cases = {
        {100,
         {{"user", "oldé"},
          {"assistant", "a✓1"},
          {"user", "newer"},
          {"assistant", "a2"},
          {"user", "Q"}}},
        {15,
         {{"user", "oldé"},
          {"assistant", "a✓1"},
          {"user", "newer"},
          {"assistant", "a2"},
          {"user", "Q"}}},
        // One short: the oldest goes, and nothing older is picked out past it.
        {14, {{"assistant", "a✓1"}, {"user", "newer"}, {"assistant", "a2"}, {"user", "Q"}}},
        {8, {{"user", "newer"}, {"assistant", "a2"}, {"user", "Q"}}},
        {3, {{"assistant", "a2"}, {"user", "Q"}}},
        {1, {{"user", "Q"}}},
        {0, {{"user", "Q"}}},  // the question is sent even past the budget
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ogpt::BuildMessages(history, "Q", c.budget), c.expected) << c.budget;
    }
    // The 200-character question alone already exceeds 100. It is still sent, but no history
    // follows it, not even the 2-character "a2".
    EXPECT_EQ(ogpt::BuildMessages(history, std::string(200, 'q'), 100).size(), 1u);
}

TEST(BuildMessages, BudgetComesFromTheEnvironmentWhenItIsAWholeNumber) {
    struct Case {
        const char* value;  // nullptr: unset
        std::size_t expected;
    };
    // Only a plain run of digits is taken. An unset or empty variable, a sign, a suffix or a
    // leading space all fall back to 24000. "0" is accepted as a budget of zero.
    for (const Case& c :
         {Case{nullptr, 24'000}, Case{"", 24'000}, Case{"5000", 5'000}, Case{"0", 0},
          Case{"-1", 24'000}, Case{"12k", 24'000}, Case{" 80", 24'000}}) {
        // setenv and unsetenv change the whole process's environment, so each case overwrites the
        // one before it.
        if (c.value == nullptr) {
            unsetenv("OPENAI_HISTORY_CHARS");
        } else {
            setenv("OPENAI_HISTORY_CHARS", c.value, 1);
        }
        EXPECT_EQ(ogpt::HistoryChars(), c.expected) << (c.value ? c.value : "unset");
    }
    // With a budget of 3, "ab" (2) plus "Q" (1) fits and "old" does not, giving 2 messages. This
    // shows that BuildMessages without a budget argument reads HistoryChars.
    setenv("OPENAI_HISTORY_CHARS", "3", 1);
    EXPECT_EQ(ogpt::BuildMessages({chat("user", "old"), chat("chatbot", "ab")}, "Q").size(), 2u)
        << "the default budget is the environment's";
    // Unset again so that later tests see the default budget.
    unsetenv("OPENAI_HISTORY_CHARS");
}

TEST(RequestBody, HoldsTheMembersInOrderWithHtmlCharactersEscaped) {
    EXPECT_EQ(ogpt::BuildRequestBody("m", {{"user", "a<b>&\"c\"\n\\"}, {"assistant", "ok"}}),
              R"({"model":"m","messages":[{"role":"user","content":)"
              R"("a\u003cb\u003e\u0026\"c\"\n\\"},{"role":"assistant","content":"ok"}],)"
              R"("stream":true})");
}

}  // namespace
