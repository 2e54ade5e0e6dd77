#include "store/conversation_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "store/schema.hpp"
#include "util/files.hpp"
#include "util/print.hpp"

namespace store {
namespace {

// A busy file can be waited for this long; the instance lock keeps other instances away, so
// only a tool opened on the file by hand makes it wait at all.
constexpr int kBusyTimeoutMs = 100;

// Pages of the write-ahead log (4 KiB each) after which a commit folds it into the file.
constexpr int kCheckpointPages = 10000;

constexpr const char* kKeepSql =
    "INSERT OR REPLACE INTO chats (conversation, position, id, sender, icon, shown_text, "
    "sent_text, sequence, chain_level, destination, kept_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kForgetSql = "DELETE FROM chats WHERE conversation = ?1";
constexpr const char* kLoadSql =
    "SELECT position, id, sender, icon, shown_text, coalesce(sent_text, shown_text), sequence, "
    "chain_level, "
    "destination FROM chats WHERE conversation = ?1 ORDER BY position";
constexpr const char* kMoveSql =
    "UPDATE chats SET position = ?1 WHERE conversation = ?2 AND position = ?3";

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Failures that say nothing about the file itself: it is left where it is.
bool passing(const SqlResult& result) {
    switch (result.primary()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_FULL:
        case SQLITE_NOMEM:
        case SQLITE_INTERRUPT:
            return true;
        default:
            return false;
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string MoveAside(const std::string& path, std::string& error) {
    std::string target = path + ".broken";
    for (int n = 1; exists(target) || exists(target + "-wal"); ++n) {
        if (n > 1000) {
            error = "no free name beside " + path;
            return {};
        }
        target = path + ".broken." + std::to_string(n);
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return {};
    }
    // The log may hold committed chats, and SQLite finds it by the file's name; the shared
    // memory index is rebuilt from it.
    for (const char* companion : {"-wal", "-journal"}) {
        std::string from = path + companion;
        if (exists(from)) ::rename(from.c_str(), (target + companion).c_str());
    }
    ::unlink((path + "-shm").c_str());
    return target;
}

ConversationStore::ConversationStore(const std::string& folder, FnNotice notice)
    : path_(util::JoinPath(folder, kFileName)), notice_(std::move(notice)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    Attempt attempt = open();
    if (attempt.outcome == Outcome::Damaged) {
        Close();
        std::string error;
        std::string aside = MoveAside(path_, error);
        if (aside.empty()) {
            say("The conversation database " + path_ + " is damaged (" + attempt.reason +
                ") and could not be moved aside (" + error +
                "): conversations are not kept in this run.");
            return;
        }
        Attempt fresh = open();
        if (fresh.outcome != Outcome::Opened) {
            Close();
            say("The conversation database " + path_ + " was damaged (" + attempt.reason +
                ") and moved to " + aside + "; a new one could not be started (" + fresh.reason +
                "): conversations are not kept in this run.");
            return;
        }
        say("The conversation database was damaged (" + attempt.reason + "): moved to " + aside +
            ", a new one started.");
    } else if (attempt.outcome == Outcome::Unusable) {
        Close();
        say("The conversation database " + path_ + " cannot be used (" + attempt.reason +
            "): conversations are not kept in this run.");
    }
}

// The file is made by us, readable by the user alone, before SQLite opens it: SQLite would
// create it with the default mode, and its log and index files take the file's mode.
ConversationStore::Attempt ConversationStore::prepareFile() {
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return {Outcome::Damaged, "not a file"};
        if ((info.st_mode & 0777) != 0600) ::chmod(path_.c_str(), 0600);
        return {};
    }
    if (errno != ENOENT) return {Outcome::Unusable, std::strerror(errno)};
    int fd = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return {Outcome::Unusable, std::strerror(errno)};
    ::close(fd);
    return {};
}

ConversationStore::Attempt ConversationStore::open() {
    Attempt attempt = prepareFile();
    if (attempt.outcome != Outcome::Opened) return attempt;
    SqlResult result;
    db_ = Database::Open(path_, result);
    if (!result.ok())
        return {passing(result) ? Outcome::Unusable : Outcome::Damaged, result.message};
    if (sqlite3_db_readonly(db_.get(), "main") == 1) return {Outcome::Damaged, "read-only"};
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    attempt = setUp();
    if (attempt.outcome != Outcome::Opened) Close();
    return attempt;
}

ConversationStore::Attempt ConversationStore::setUp() {
    auto failed = [](const SqlResult& result) {
        return Attempt{passing(result) ? Outcome::Unusable : Outcome::Damaged, result.message};
    };
    // Held from the first read to the close: a second instance of the program (or anything
    // else) cannot open the file while this one keeps chats in it. Set before the first access,
    // so the log needs no shared-memory index beside the file either.
    SqlResult result = db_.Exec("PRAGMA locking_mode = EXCLUSIVE");
    if (!result.ok()) return failed(result);
    // Checked before anything is written, so a refused file is moved aside as it was.
    result = CheckLayout(db_);
    if (!result.ok()) return failed(result);
    std::string check = db_.QueryText("PRAGMA quick_check", result);
    if (!result.ok()) return failed(result);
    if (check != "ok") return {Outcome::Damaged, "integrity check: " + check};
    std::string mode = db_.QueryText("PRAGMA journal_mode = WAL", result);
    if (!result.ok()) return failed(result);
    if (mode != "wal") util::Println("The conversation database runs in journal mode ", mode);
    result = db_.Exec("PRAGMA synchronous = NORMAL");
    if (!result.ok()) return failed(result);
    // Folding the log into the file waits for the disk, so it is rare during a run (about
    // every 40 MB of chats); closing the file at shut-down folds in the rest.
    result = db_.Exec("PRAGMA wal_autocheckpoint = " + std::to_string(kCheckpointPages));
    if (!result.ok()) return failed(result);
    result = Migrate(db_);
    if (!result.ok()) return failed(result);
    // Takes the exclusive lock now, not at the first chat; and writes the layout's version
    // again (unchanged), which makes the log file: its creation waits for the disk, here at
    // start rather than in the first chat's write.
    result = db_.Exec("BEGIN EXCLUSIVE; PRAGMA user_version = " + std::to_string(SchemaVersion()) +
                      "; COMMIT");
    if (!result.ok()) return failed(result);
    for (auto [statement, sql] : {std::pair{&keep_, kKeepSql}, std::pair{&forget_, kForgetSql},
                                  std::pair{&load_, kLoadSql}, std::pair{&move_, kMoveSql}}) {
        *statement = db_.Prepare(sql, result);
        if (!result.ok()) return failed(result);
    }
    return {};
}

void ConversationStore::Close() {
    keep_ = {};
    forget_ = {};
    load_ = {};
    move_ = {};
    db_.Close();
}

std::vector<ogpt::Chat> ConversationStore::Load(const std::string& conversation) {
    std::vector<ogpt::Chat> chats;
    if (!db_) return chats;
    std::vector<std::int64_t> positions;
    load_.Bind(1, conversation);
    int code;
    while ((code = load_.Step()) == SQLITE_ROW) {
        positions.push_back(load_.Int(0));
        ogpt::Chat& chat = chats.emplace_back();
        chat.ID = load_.Text(1);
        chat.From = load_.Text(2);
        chat.Icon = load_.Text(3);
        chat.UserText = load_.Text(4);
        chat.FullText = load_.Text(5);
        chat.Sequence = load_.Int(6);
        chat.ChainLevel = load_.Text(7);
        chat.ResultDestination = load_.Text(8);
        chat.IsEnd = true;
    }
    load_.Reset();
    if (code != SQLITE_DONE) {
        util::Println("The conversation ", conversation,
                      " could not be read whole: ", db_.Failure(code).message);
    }
    closeUp(positions, conversation);
    return chats;
}

// Places only ever move down, taken in ascending order, so no two chats meet on one place.
void ConversationStore::closeUp(std::vector<std::int64_t>& positions,
                                const std::string& conversation) {
    bool gaps = false;
    for (std::size_t i = 0; i < positions.size(); ++i) gaps |= positions[i] != std::int64_t(i);
    if (!gaps) return;
    Transaction transaction(db_);
    SqlResult result = transaction.begun();
    for (std::size_t i = 0; result.ok() && i < positions.size(); ++i) {
        if (positions[i] == std::int64_t(i)) continue;
        move_.Bind(1, std::int64_t(i)).Bind(2, conversation).Bind(3, positions[i]);
        int code = move_.Step();
        move_.Reset();
        if (code != SQLITE_DONE) result = db_.Failure(code);
    }
    if (result.ok()) result = transaction.Commit();
    if (!result.ok()) reportWriteFailure(result, "the conversation's order could not be kept");
}

void ConversationStore::Keep(const std::string& conversation, std::int64_t position,
                             const ogpt::Chat& chat) {
    if (!db_) return;
    keep_.Bind(1, conversation).Bind(2, position).Bind(3, chat.ID).Bind(4, chat.From);
    keep_.Bind(5, chat.Icon).Bind(6, chat.UserText);
    if (chat.FullText != chat.UserText) keep_.Bind(7, chat.FullText);  // else NULL
    keep_.Bind(8, chat.Sequence).Bind(9, chat.ChainLevel).Bind(10, chat.ResultDestination);
    keep_.Bind(11, nowMs());
    int code = keep_.Step();
    keep_.Reset();
    if (code == SQLITE_DONE) {
        failing_ = false;
    } else {
        reportWriteFailure(db_.Failure(code), "a chat could not be kept");
    }
}

void ConversationStore::Forget(const std::string& conversation) {
    if (!db_) return;
    forget_.Bind(1, conversation);
    int code = forget_.Step();
    forget_.Reset();
    if (code == SQLITE_DONE) {
        failing_ = false;
    } else {
        reportWriteFailure(db_.Failure(code), "the kept conversation could not be cleared");
    }
}

void ConversationStore::reportWriteFailure(const SqlResult& failure, const std::string& what) {
    if (failing_) return;
    failing_ = true;
    if (failure.primary() == SQLITE_FULL) {
        say("The disk is full: " + what + ".");
    } else {
        say("Conversation database: " + what + " (" + failure.message + ").");
    }
}

void ConversationStore::say(const std::string& text) {
    util::Println(text);
    if (notice_) notice_(text);
}

}  // namespace store
