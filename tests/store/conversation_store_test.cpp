// The conversation database: chats kept across a restart, in order, per conversation; the
// file's mode and journal; damaged files moved aside; a file in use left alone.
#include "store/conversation_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "store/schema.hpp"
#include "support/temp_dir.hpp"

namespace {

using store::ConversationStore;
using testing_support::ReadAll;
using testing_support::TempDir;

// The ID is the sender and shown text joined by "-", so two chats with the same sender and text
// share an ID. Icon is empty for users and the sender's name otherwise, and Sequence is 0 for
// users and 1 otherwise. Every chat is ended and has the same destination.
ogpt::Chat makeChat(const std::string& from, const std::string& shown, const std::string& sent,
                    const std::string& chainLevel = "0") {
    ogpt::Chat chat;
    chat.ID = from + "-" + shown;
    chat.From = from;
    chat.Icon = from == "user" ? "" : from;
    chat.UserText = shown;
    chat.FullText = sent;
    chat.Sequence = from == "user" ? 0 : 1;
    chat.IsEnd = true;
    chat.ChainLevel = chainLevel;
    chat.ResultDestination = "#chatlist";
    return chat;
}

std::vector<std::string> shownTexts(const std::vector<ogpt::Chat>& chats) {
    std::vector<std::string> texts;
    for (const ogpt::Chat& chat : chats) texts.push_back(chat.UserText);
    return texts;
}

// What a file holds, compared without printing its bytes.
std::string contentDigest(const std::string& path) {
    // The size together with std::hash stands for the bytes. Two digests are only compared within
    // one run, so equal digests mean equal contents.
    std::string bytes = ReadAll(path);
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(bytes));
}

int fileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    // Only the permission bits are returned, and -1 if stat fails.
    return info.st_mode & 0777;
}

// A second connection, as another tool would open the file.
struct RawConnection {
    // The open's result is not checked. Query returns the first column of the first row, and empty
    // text when prepare fails, no row comes back or the value is NULL.
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~RawConnection() { sqlite3_close(db); }
    std::string Query(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* value = sqlite3_column_text(statement, 0);
            text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        }
        sqlite3_finalize(statement);
        return text;
    }
    sqlite3* db = nullptr;
};

class ConversationStoreTest : public ::testing::Test {
protected:
    // Each test has its own TempDir. open() builds a new store on the same folder, so dropping one
    // and opening another acts as a restart.
    std::string dbPath() const { return folder / ConversationStore::kFileName; }
    std::unique_ptr<ConversationStore> open() {
        return std::make_unique<ConversationStore>(
            folder.path(), [this](const std::string& text) { notices.push_back(text); });
    }

    TempDir folder;
    std::vector<std::string> notices;
};

TEST_F(ConversationStoreTest, ThreeTurnsComeBackInOrderAfterARestart) {
    // The turns mix chain level "1", a system error message, non-ASCII text and '<' and '&'
    // characters, so all of these must come back unchanged.
    const std::vector<ogpt::Chat> turns = {
        makeChat("user", "Why is the sky blue?", "Why is the sky blue? (be brief)"),
        makeChat("chatbot", "Rayleigh scattering.", "Rayleigh scattering."),
        makeChat("user", "And at night?", "And at night?"),
        makeChat("chatbot", "Dark: no sunlight ✓", "Dark: no sunlight ✓"),
        makeChat("user", "Stars <3 & more", "Stars <3 & more", "1"),
        makeChat("system", "There was an error: 500", "There was an error: 500"),
    };
    {
        auto kept = open();
        ASSERT_TRUE(kept->IsOpen());
        // An answer is kept when it ends, so it may reach the file after a later question.
        for (int position : {0, 2, 1, 3, 4, 5}) kept->Keep("id:sky", position, turns[position]);
        // A second conversation key is stored separately and must not mix into "id:sky".
        kept->Keep("id:other", 0, makeChat("user", "elsewhere", "elsewhere"));
    }
    auto kept = open();
    EXPECT_EQ(kept->Load("id:sky"), turns);
    EXPECT_EQ(shownTexts(kept->Load("id:other")), std::vector<std::string>{"elsewhere"});
    EXPECT_TRUE(kept->Load("id:nobody").empty());
    EXPECT_TRUE(notices.empty());

    // Kept again at its place, a chat replaces the one there (a second end of one answer).
    kept->Keep("id:sky", 1, makeChat("chatbot", "Scattering, again.", "Scattering, again."));
    // The same key and place replaces the old chat, so the count stays at six.
    EXPECT_EQ(kept->Load("id:sky")[1].UserText, "Scattering, again.");
    EXPECT_EQ(kept->Load("id:sky").size(), turns.size());
}

TEST_F(ConversationStoreTest, EmptyPlacesAreClosedUpSoTheNextChatFollowsTheLast) {
    {
        auto kept = open();
        // Place 1 was an answer that never ended; place 3 could not be written.
        kept->Keep("id:a", 0, makeChat("user", "q1", "q1"));
        // Places 0, 2 and 4 are written; 1 and 3 stay empty.
        kept->Keep("id:a", 2, makeChat("user", "q2", "q2"));
        kept->Keep("id:a", 4, makeChat("chatbot", "a2", "a2"));
    }
    {
        auto kept = open();
        std::vector<ogpt::Chat> chats = kept->Load("id:a");
        // After reopening, the chats come back closed up into places 0, 1 and 2, so a chat kept at
        // place 3 follows a2.
        EXPECT_EQ(shownTexts(chats), (std::vector<std::string>{"q1", "q2", "a2"}));
        // The agent's list now holds three chats, so its next chat is kept at place 3.
        kept->Keep("id:a", std::int64_t(chats.size()), makeChat("user", "q3", "q3"));
    }
    EXPECT_EQ(shownTexts(open()->Load("id:a")), (std::vector<std::string>{"q1", "q2", "a2", "q3"}));
}

TEST_F(ConversationStoreTest, ForgetClearsOneConversationForGood) {
    {
        auto kept = open();
        kept->Keep("id:a", 0, makeChat("user", "a", "a"));
        kept->Keep("file:b.json", 0, makeChat("user", "b", "b"));
        // Only "id:a" is cleared, and a Keep after Forget starts that conversation again from
        // place 0.
        kept->Forget("id:a");
        EXPECT_TRUE(kept->Load("id:a").empty());
        kept->Keep("id:a", 0, makeChat("user", "after", "after"));
    }
    auto kept = open();
    EXPECT_EQ(shownTexts(kept->Load("id:a")), std::vector<std::string>{"after"});
    EXPECT_EQ(shownTexts(kept->Load("file:b.json")), std::vector<std::string>{"b"});
}

TEST_F(ConversationStoreTest, FileIsTheUsersAloneInWalModeAtTheCurrentVersion) {
    auto kept = open();
    kept->Keep("id:a", 0, makeChat("user", "a", "a"));
    // Both the database and its -wal file must be readable and writable by the owner only.
    EXPECT_EQ(fileMode(dbPath()), 0600);
    EXPECT_EQ(fileMode(dbPath() + "-wal"), 0600);
    // The store is closed before the raw connection reads the file.
    kept.reset();
    RawConnection raw(dbPath());
    EXPECT_EQ(raw.Query("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.Query("PRAGMA user_version"), std::to_string(store::SchemaVersion()));
    // The shown_text column holds UserText.
    EXPECT_EQ(raw.Query("SELECT shown_text FROM chats"), "a");
}

// Two programs never write one file: the second finds it locked, keeps nothing and says so,
// and the first goes on keeping.
TEST_F(ConversationStoreTest, WhileOpenTheFileIsNobodyElses) {
    auto first = open();
    first->Keep("id:a", 0, makeChat("user", "mine", "mine"));
    RawConnection other(dbPath());
    // The second connection cannot read while the store is open, so Query yields "".
    EXPECT_EQ(other.Query("SELECT count(*) FROM chats"), "") << "read while held";

    std::vector<std::string> secondNotices;
    // The second store reports to its own list, so the fixture's notices must stay empty.
    ConversationStore second(folder.path(),
                             [&](const std::string& text) { secondNotices.push_back(text); });
    EXPECT_FALSE(second.IsOpen());
    ASSERT_EQ(secondNotices.size(), 1u);
    EXPECT_NE(secondNotices[0].find("locked"), std::string::npos) << secondNotices[0];
    // A locked file is not treated as damaged, so it is not moved aside.
    EXPECT_FALSE(std::filesystem::exists(dbPath() + ".broken"));

    first->Keep("id:a", 1, makeChat("chatbot", "still mine", "still mine"));
    EXPECT_EQ(shownTexts(first->Load("id:a")), (std::vector<std::string>{"mine", "still mine"}));
    EXPECT_TRUE(notices.empty());
}

TEST_F(ConversationStoreTest, AnExistingFileIsMadeTheUsersAlone) {
    open()->Keep("id:a", 0, makeChat("user", "a", "a"));
    ::chmod(dbPath().c_str(), 0644);
    auto kept = open();
    EXPECT_EQ(fileMode(dbPath()), 0600);
    EXPECT_EQ(kept->Load("id:a").size(), 1u);
}

// The file as version 1 of the layout wrote it, committed beside the tests.
TEST_F(ConversationStoreTest, AVersionOneFileOpensWithTheCurrentCode) {
    // ORVU_TEST_DATA comes from the build.
    std::filesystem::copy_file(std::string(ORVU_TEST_DATA) + "/conversations-v1.db", dbPath());
    auto kept = open();
    ASSERT_TRUE(kept->IsOpen());
    EXPECT_TRUE(notices.empty()) << notices.front();
    std::vector<ogpt::Chat> chats = kept->Load("id:chat-agent");
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(chats[0].UserText, "Why is the sky blue?");
    EXPECT_EQ(chats[0].FullText, "Why is the sky blue? Answer briefly.");
    EXPECT_EQ(chats[0].From, "user");
    EXPECT_EQ(chats[1].From, "chatbot");
    EXPECT_EQ(chats[1].ID, "0b7d2c9e-3f4a-4e8b-8c6d-5a4b3c2d1e0f");
    EXPECT_EQ(chats[1].FullText, "Rayleigh scattering.");
    EXPECT_EQ(chats[2].UserText, "Stopped.");
    EXPECT_EQ(shownTexts(kept->Load("file:notes.json")),
              std::vector<std::string>{"Émile says ünïcödé ✓"});
    // Three chats were loaded, so place 3 is the next free place.
    kept->Keep("id:chat-agent", 3, makeChat("user", "next", "next"));
    EXPECT_EQ(kept->Load("id:chat-agent").size(), 4u);
    kept.reset();
    // After closing, the file's user_version has been raised to the current version.
    EXPECT_EQ(RawConnection(dbPath()).Query("PRAGMA user_version"),
              std::to_string(store::SchemaVersion()));
}

TEST(Schema, StepsLeadFromAnEmptyFileToTheCurrentVersionOneAtATime) {
    // Steps must run 1, 2, 3 and so on with no gap, and the last step's target is SchemaVersion.
    // With no steps, expected stays at 1 and SchemaVersion must be 0.
    int expected = 1;
    for (const store::MigrationStep& step : store::MigrationSteps()) {
        EXPECT_EQ(step.to, expected++);
    }
    EXPECT_EQ(store::SchemaVersion(), expected - 1);
}

std::string validDatabaseBytes() {
    TempDir scratch;
    {
        // The empty notice callback is not needed here. Closing the store at the brace ends its
        // connection before the file is read.
        ConversationStore kept(scratch.path(), {});
        for (int i = 0; i < 200; ++i) {
            // 200 chats of 500 characters make a file many pages long, so the halfway cut and the
            // scribbled range both fall inside stored data.
            kept.Keep("id:a", i, makeChat("user", std::string(500, char('a' + i % 26)), "x"));
        }
    }
    return ReadAll(scratch / ConversationStore::kFileName);
}

std::string randomBytes(std::size_t size) {
    // Seed 23 gives the same bytes in every run.
    std::mt19937 random(23);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct DamagedFile {
    const char* name;
    // Puts the damaged thing at `path`.
    std::function<void(const std::string& path)> make;
    const char* reason;  // a word of the notice's reason
};

void writeBytes(const std::string& path, const std::string& bytes) {
    // An existing file at the path is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
}

class DamagedFileTest : public ConversationStoreTest,
                        public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFileTest, IsMovedAsideAndAFreshFileStarts) {
    GetParam().make(dbPath());
    // A directory has no bytes, so `before` stays empty and the contents checks are skipped.
    std::string before = std::filesystem::is_directory(dbPath()) ? "" : contentDigest(dbPath());

    auto kept = open();
    ASSERT_TRUE(kept->IsOpen());
    ASSERT_EQ(notices.size(), 1u);
    // The notice must name the .broken path and contain the case's reason word.
    EXPECT_NE(notices[0].find(dbPath() + ".broken"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(GetParam().reason), std::string::npos) << notices[0];
    EXPECT_TRUE(std::filesystem::exists(dbPath() + ".broken"));
    if (!before.empty()) {
        EXPECT_EQ(contentDigest(dbPath() + ".broken"), before) << "kept as it was";
    }
    // The fresh file must work at once.
    kept->Keep("id:a", 0, makeChat("user", "fresh", "fresh"));
    EXPECT_EQ(shownTexts(kept->Load("id:a")), std::vector<std::string>{"fresh"});
    kept.reset();

    // A second damaged file does not take the place of the first.
    GetParam().make(dbPath() + ".new");
    // The fresh database and its -wal are removed before the second damaged file takes its name,
    // so the next open meets only the damage. The first .broken must stay and the new one goes to
    // .broken.1.
    std::filesystem::remove(dbPath());
    std::filesystem::remove(dbPath() + "-wal");
    std::filesystem::rename(dbPath() + ".new", dbPath());
    notices.clear();
    EXPECT_TRUE(open()->IsOpen());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(dbPath() + ".broken.1"), std::string::npos) << notices[0];
    if (!before.empty()) {
        EXPECT_EQ(contentDigest(dbPath() + ".broken"), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(
        DamagedFile{"random_bytes",
                    [](const std::string& path) { writeBytes(path, randomBytes(64 * 1024)); },
                    "not a database"},
        DamagedFile{"truncated",
                    [](const std::string& path) {
                        std::string bytes = validDatabaseBytes();
                        writeBytes(path, bytes.substr(0, bytes.size() / 2));
                    },
                    "malformed"},
        DamagedFile{
            "directory",
            [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); },
            "not a file"},
        DamagedFile{"failing_integrity_check",
                    [](const std::string& path) {
                        std::string bytes = validDatabaseBytes();
                        // Scribble over the middle of a table page, past its header.
                        for (std::size_t i = 4096 * 3 + 200; i < 4096 * 3 + 1200; ++i) {
                            // The range runs from byte 12488 up to 13487, inside the page that
                            // starts at 12288 if pages are 4096 bytes.
                            bytes[i] = '\x7f';
                        }
                        writeBytes(path, bytes);
                    },
                    "integrity"},
        DamagedFile{"another_programs_database",
                    [](const std::string& path) {
                        RawConnection raw(path);
                        // A valid SQLite file whose only table is t and none of the store's
                        // tables.
                        sqlite3_exec(raw.db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
                    },
                    "another program"},
        DamagedFile{"later_version",
                    [](const std::string& path) {
                        RawConnection raw(path);
                        // An empty SQLite file whose user_version is 99.
                        sqlite3_exec(raw.db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
                    },
                    "later version"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that another program holds locked is not damaged: it stays where it is.
TEST_F(ConversationStoreTest, AFileInUseIsLeftAlone) {
    // The temporary store is closed at the end of this statement, before the other connection
    // locks the file.
    open()->Keep("id:a", 0, makeChat("user", "a", "a"));
    RawConnection other(dbPath());
    // Exclusive locking mode together with BEGIN EXCLUSIVE keeps the lock held, so the store
    // cannot open the file.
    ASSERT_EQ(sqlite3_exec(other.db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    auto kept = open();
    EXPECT_FALSE(kept->IsOpen());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("not kept in this run"), std::string::npos) << notices[0];
    // Keep on a store that is not open adds no notice.
    kept->Keep("id:a", 1, makeChat("user", "lost", "lost"));  // quietly nothing
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dbPath() + ".broken"));
    // COMMIT ends the exclusive transaction before the connection is closed.
    sqlite3_exec(other.db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace
