#pragma once
// The settings record, its file settings.json, and the data folders.

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace util {

struct OrvuSettings {
    std::string SelectedAgentID;
    std::string ListenAddress;
    std::string ClientID;
    std::string ConfigFolder;
    std::string TaskTypesFolder;
    std::string LogFolder;
    std::string DbFolder;
    std::string OpenAiApiKey;
    std::string OpenAiModel;
    std::int64_t MainWindowX = 0;
    std::int64_t MainWindowY = 0;
    std::int64_t MainWindowW = 0;
    std::int64_t MainWindowH = 0;
    std::string AgentPath;

    // Defaults, folders and first-run seeding.
    void LoadDefaults();
    // LoadDefaults, then settings.json over them; opens the log file when the file exists.
    // A file that exists but cannot be read or taken whole is kept for the first Save to move
    // aside. Returns the path of settings.json.
    std::string Load();
    // Writes settings.json atomically with mode 0600; failures are printed and returned. The
    // first Save after a Load that could not take the file whole first renames that file to
    // settings.json.broken (or the first free settings.json.broken.N), printing and logging
    // where it went and why; when that rename fails, nothing is written.
    Error Save();
    // What the user is told about a settings file that was moved aside, once it has been;
    // empty otherwise.
    const std::string& KeptFileNotice() const { return keptFileNotice_; }

    std::string ToJson() const;
    // Reads the first JSON value of the text over the record's fields; the error is printed
    // and returned.
    Error FromJson(std::string_view text);

private:
    Error keepUnreadableFile();

    // The settings file Load could not take whole, and why; empty once it has been moved.
    std::string unreadablePath_;
    std::string unreadableReason_;
    std::string keptFileNotice_;
};

// Copies the default agent files (".json" and ".png", not folders) into a new agents folder,
// from the first source folder that can be listed.
void SeedAgents(const std::string& agentsFolder, const std::vector<std::string>& sources);
// Where an installation keeps its default agents, in the order they are tried.
std::vector<std::string> SeedSources();

// The folders of the XDG rules, from the environment as it was at process start.
std::string ConfigFolderPath();
std::string CacheFolderPath();

}  // namespace util
