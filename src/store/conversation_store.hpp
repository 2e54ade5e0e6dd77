#pragma once
// Each agent's conversation, kept in one SQLite file in the database folder so that it
// survives a restart. Chats are written one at a time, each in its own small transaction, on
// the thread that owns the store (the GTK main thread in the program): in WAL mode with
// synchronous=NORMAL a commit appends to the log file without waiting for the disk, and what
// was committed survives the process however it ends.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agents/chat_keeper.hpp"
#include "ogpt/chat.hpp"
#include "store/sqlite_database.hpp"

namespace store {

class ConversationStore : public agents::ChatKeeper {
public:
    // Tells the user about a file that was moved aside or a chat that could not be kept; the
    // store has already written the text to the log.
    using FnNotice = std::function<void(const std::string& text)>;

    static constexpr const char* kFileName = "conversations.db";

    // Opens the file in `folder`, or starts a new one there. A file that cannot be opened or is
    // damaged is moved aside (<file>.broken, or .broken.N when that is taken) and a new one is
    // started. When no file can be used, the store keeps nothing in this run and says so.
    ConversationStore(const std::string& folder, FnNotice notice);
    ~ConversationStore() override = default;
    ConversationStore(const ConversationStore&) = delete;
    ConversationStore& operator=(const ConversationStore&) = delete;

    bool IsOpen() const { return static_cast<bool>(db_); }
    const std::string& Path() const { return path_; }

    // The conversation's chats in order. Places left empty (an answer that never ended, a chat
    // that could not be written) are closed up, in the file too, so that a chat's place in
    // the list and in the file agree again.
    std::vector<ogpt::Chat> Load(const std::string& conversation);

    void Keep(const std::string& conversation, std::int64_t position,
              const ogpt::Chat& chat) override;
    void Forget(const std::string& conversation) override;

    // Folds the write-ahead log into the file and closes it; later calls keep nothing.
    void Close();

private:
    enum class Outcome { Opened, Damaged, Unusable };
    struct Attempt {
        Outcome outcome = Outcome::Opened;
        std::string reason;
    };

    Attempt open();
    Attempt prepareFile();
    Attempt setUp();
    void closeUp(std::vector<std::int64_t>& positions, const std::string& conversation);
    void reportWriteFailure(const SqlResult& failure, const std::string& what);
    void say(const std::string& text);

    std::string path_;
    FnNotice notice_;
    // Declared before the statements, so they are finalized before it closes.
    Database db_;
    Statement keep_;
    Statement forget_;
    Statement load_;
    Statement move_;
    // A write failed and was reported; the next failure stays quiet until a write succeeds.
    bool failing_ = false;
};

// Moves a damaged database file (and its write-ahead log) to the first free name of
// <path>.broken, <path>.broken.1, ...; returns that name, or empty with `error` set.
std::string MoveAside(const std::string& path, std::string& error);

}  // namespace store
