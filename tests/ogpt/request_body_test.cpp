// What a request says: the conversation by roles, and the body around it.

#include <gtest/gtest.h>

#include "ogpt/request_body.hpp"

namespace {

using ogpt::ApiMessage;
using ogpt::Chat;

Chat chat(const std::string& from, const std::string& fullText) {
    Chat c;
    c.From = from;
    c.FullText = fullText;
    c.UserText = "shown";
    return c;
}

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

TEST(RequestBody, HoldsTheMembersInOrderWithHtmlCharactersEscaped) {
    EXPECT_EQ(ogpt::BuildRequestBody("m", {{"user", "a<b>&\"c\"\n\\"}, {"assistant", "ok"}}),
              R"({"model":"m","messages":[{"role":"user","content":)"
              R"("a\u003cb\u003e\u0026\"c\"\n\\"},{"role":"assistant","content":"ok"}],)"
              R"("stream":true})");
}

}  // namespace
