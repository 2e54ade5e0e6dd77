#pragma once
// The layout of the conversation database and the steps that bring an older file up to it.
// PRAGMA user_version holds the layout's version; 0 is a file without our tables.

#include <span>

#include "store/sqlite_database.hpp"

namespace store {

// One step from version `to - 1` to version `to`, run in one transaction with the version
// change, so a file is always at one version or the next.
struct MigrationStep {
    int to;
    const char* sql;
};

// Every step from an empty file on, in order. A later layout adds a step here and never
// changes an earlier one: files of every earlier version are brought up step by step.
std::span<const MigrationStep> MigrationSteps();

// The version this build writes: the last step's.
int SchemaVersion();

// Refuses, without writing, a file of a later version or one at version 0 that already holds
// tables of something else (SQLITE_FORMAT, with a message); else gives the file's version.
SqlResult CheckLayout(Database& db, long long* version = nullptr);

// Brings the database up to SchemaVersion, after CheckLayout.
SqlResult Migrate(Database& db);

}  // namespace store
