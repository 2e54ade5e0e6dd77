// A conversation database on a full disk: the chat that cannot be written is lost, the user is
// told once, and the store goes on keeping chats once there is room again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/conversation_store.hpp"
#include "support/mount_namespace.hpp"

namespace {

ogpt::Chat chat(const std::string& text) {
    ogpt::Chat c;
    c.ID = "id-" + text.substr(0, 8);
    c.From = "user";
    c.UserText = text;
    c.FullText = text;
    c.IsEnd = true;
    c.ChainLevel = "0";
    c.ResultDestination = "#chatlist";
    return c;
}

std::vector<std::string> texts(const std::vector<ogpt::Chat>& chats) {
    std::vector<std::string> shown;
    for (const ogpt::Chat& c : chats) shown.push_back(c.UserText.substr(0, 8));
    return shown;
}

// Runs inside the private mount namespace.
void keepOnAFullDisk() {
    testing_support::SmallTmpfs disk("512k");
    std::vector<std::string> notices;
    store::ConversationStore kept(disk.path(),
                                  [&](const std::string& text) { notices.push_back(text); });
    ASSERT_TRUE(kept.IsOpen());
    kept.Keep("id:a", 0, chat("first question"));

    ASSERT_TRUE(testing_support::FillUp(disk / "filler"));
    // Larger than the whole disk, so no slack in the log's pages can take it.
    kept.Keep("id:a", 1, chat("lost answer " + std::string(600 * 1024, 'x')));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "The disk is full: a chat could not be kept.");
    kept.Keep("id:a", 2, chat("also lost " + std::string(600 * 1024, 'y')));
    EXPECT_EQ(notices.size(), 1u) << "said once: " << notices.back();
    EXPECT_TRUE(kept.IsOpen());

    std::filesystem::remove(disk / "filler");
    kept.Keep("id:a", 3, chat("after room was made"));
    EXPECT_EQ(texts(kept.Load("id:a")), (std::vector<std::string>{"first qu", "after ro"}));
    EXPECT_EQ(notices.size(), 1u);

    // A second time the disk fills up is a new failure, told again.
    ASSERT_TRUE(testing_support::FillUp(disk / "filler"));
    kept.Keep("id:a", 2, chat("lost again " + std::string(600 * 1024, 'z')));
    EXPECT_EQ(notices.size(), 2u);
    std::filesystem::remove(disk / "filler");
    kept.Close();
    store::ConversationStore reopened(disk.path(), {});
    EXPECT_EQ(texts(reopened.Load("id:a")), (std::vector<std::string>{"first qu", "after ro"}));
}

TEST(ConversationStoreFullDisk, LosesOnlyWhatCouldNotBeWrittenAndSaysSoOnce) {
    if (testing_support::InsidePrivateMountNamespace()) {
        keepOnAFullDisk();
    } else {
        testing_support::RunTestInPrivateMountNamespace(
            "ConversationStoreFullDisk.LosesOnlyWhatCouldNotBeWrittenAndSaysSoOnce");
    }
}

}  // namespace
