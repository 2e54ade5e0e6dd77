#include "store/schema.hpp"

#include <cstdlib>
#include <string>

namespace store {
namespace {

// Version 1: each agent's chats by their place in its chat list.
//  conversation  the agent's identity (see agents::ConversationKeys)
//  position      the chat's place in the agent's chat list, from 0
//  kept_at       when the chat was complete, in milliseconds since 1970 (UTC)
//  shown_text    what the user saw
//  sent_text     what the model was sent, or NULL when that is the shown text (most chats)
//  the others    the chat record's fields
constexpr const char* kVersion1 = R"sql(
CREATE TABLE chats (
    conversation TEXT NOT NULL,
    position     INTEGER NOT NULL,
    id           TEXT NOT NULL,
    sender       TEXT NOT NULL,
    icon         TEXT NOT NULL,
    shown_text   TEXT NOT NULL,
    sent_text    TEXT,
    sequence     INTEGER NOT NULL,
    chain_level  TEXT NOT NULL,
    destination  TEXT NOT NULL,
    kept_at      INTEGER NOT NULL,
    UNIQUE (conversation, position)
);
)sql";

constexpr MigrationStep kSteps[] = {
    {1, kVersion1},
};

SqlResult refused(std::string message) {
    return {SQLITE_FORMAT, std::move(message)};
}

}  // namespace

std::span<const MigrationStep> MigrationSteps() {
    return kSteps;
}

int SchemaVersion() {
    return kSteps[std::size(kSteps) - 1].to;
}

SqlResult CheckLayout(Database& db, long long* versionOut) {
    SqlResult result;
    const long long version =
        std::strtoll(db.QueryText("PRAGMA user_version", result).c_str(), nullptr, 10);
    if (!result.ok()) return result;
    if (version < 0 || version > SchemaVersion()) {
        return refused("made by a later version (layout " + std::to_string(version) + ")");
    }
    if (version == 0) {
        std::string tables = db.QueryText("SELECT count(*) FROM sqlite_schema", result);
        if (!result.ok()) return result;
        if (tables != "0") return refused("holds tables of another program");
    }
    if (versionOut != nullptr) *versionOut = version;
    return {};
}

SqlResult Migrate(Database& db) {
    long long version = 0;
    SqlResult result = CheckLayout(db, &version);
    if (!result.ok()) return result;
    for (const MigrationStep& step : kSteps) {
        if (step.to <= version) continue;
        Transaction transaction(db);
        if (!transaction.begun().ok()) return transaction.begun();
        result = db.Exec(step.sql);
        if (!result.ok()) return result;
        result = db.Exec("PRAGMA user_version = " + std::to_string(step.to));
        if (!result.ok()) return result;
        result = transaction.Commit();
        if (!result.ok()) return result;
    }
    return {};
}

}  // namespace store
