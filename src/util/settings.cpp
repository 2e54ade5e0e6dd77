#include "util/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <glib.h>
#include <sys/stat.h>

#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/print.hpp"

namespace util {
namespace {

constexpr const char* kProgramFolder = "orvu";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string xdgFolder(const char* variable, const char* fallback) {
    std::string base = environment(variable);
    if (base.empty()) base = JoinPath(environment("HOME"), fallback);
    return JoinPath(base, kProgramFolder);
}

// Creates a folder when it does not exist, with its missing parents; a failure is a fatal
// stop. Parents get mode 0700, as the XDG rules ask of a program that makes them (a new
// account's ~/.cache), the folder itself `mode`.
void ensureFolder(const std::string& path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty() && parent != path) ensureFolder(parent, 0700);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        Fatal("", "mkdir " + path + ": " + std::strerror(errno));
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

struct Listing {
    std::vector<std::filesystem::directory_entry> entries;
    Error error;
};

Listing listFolder(const std::string& path) {
    Listing listing;
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) {
        listing.error = "open " + path + ": " + ec.message();
        return listing;
    }
    for (const auto& entry : it) listing.entries.push_back(entry);
    std::sort(listing.entries.begin(), listing.entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    return listing;
}

json::ObjectReader readerFor(OrvuSettings& s) {
    json::ObjectReader reader;
    reader.String("SelectedAgentID", s.SelectedAgentID)
        .String("ListenAddress", s.ListenAddress)
        .String("ClientID", s.ClientID)
        .String("ConfigFolder", s.ConfigFolder)
        .String("TaskTypesFolder", s.TaskTypesFolder)
        .String("LogFolder", s.LogFolder)
        .String("DbFolder", s.DbFolder)
        .String("OpenAiApiKey", s.OpenAiApiKey)
        .String("OpenAiModel", s.OpenAiModel)
        .Int("MainWindowX", s.MainWindowX)
        .Int("MainWindowY", s.MainWindowY)
        .Int("MainWindowW", s.MainWindowW)
        .Int("MainWindowH", s.MainWindowH)
        .String("AgentPath", s.AgentPath);
    return reader;
}

}  // namespace

std::vector<std::string> SeedSources() {
    const std::string exe = ExecutableFolder();
    return {
        CleanPath(exe + "/../../agents/agents"),
        JoinPath(exe, "default_agents"),
        CleanPath(exe + "/../share/orvu/default_agents"),
    };
}

void SeedAgents(const std::string& agentsFolder, const std::vector<std::string>& sources) {
    Listing listing{{}, "no source of default agents"};
    std::string source;
    for (const auto& candidate : sources) {
        listing = listFolder(candidate);
        if (!listing.error) {
            source = candidate;
            break;
        }
    }
    if (listing.error) {
        Println(*listing.error);
        return;
    }
    if (::mkdir(agentsFolder.c_str(), 0755) != 0) {
        Fatal("", "mkdir " + agentsFolder + ": " + std::strerror(errno));
    }
    for (const auto& entry : listing.entries) {
        std::string name = entry.path().filename().string();
        std::string_view ext = Extension(name);
        std::error_code ec;
        if ((ext == ".json" || ext == ".png") && !entry.is_directory(ec)) {
            CopyFile(JoinPath(source, name), JoinPath(agentsFolder, name));
        }
    }
}

std::string ConfigFolderPath() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
std::string CacheFolderPath() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

void OrvuSettings::LoadDefaults() {
    SelectedAgentID.clear();
    ListenAddress = "127.0.0.1";
    ClientID = NewShortID();

    std::string config = ConfigFolderPath();
    if (g_mkdir_with_parents(config.c_str(), 0755) != 0) {
        Fatal("", "mkdir " + config + ": " + std::strerror(errno));
    }
    ConfigFolder = config;

    std::string cache = CacheFolderPath();
    LogFolder = JoinPath(cache, "logs");
    DbFolder = JoinPath(cache, "db");
    AgentPath = JoinPath(cache, "agents");
    ensureFolder(cache, 0755);
    // The log holds the user's questions: its folder is the user's alone.
    ensureFolder(LogFolder, 0700);
    ensureFolder(DbFolder, 0755);

    struct stat info {};
    if (::stat(AgentPath.c_str(), &info) != 0) SeedAgents(AgentPath, SeedSources());
}

std::string OrvuSettings::Load() {
    LoadDefaults();
    std::string path = JoinPath(ConfigFolder, "settings.json");
    Println("Loading settings from ", path);
    // Only a file that is not there means a first run; one that is there but cannot be read
    // still holds the user's settings.
    if (!exists(path)) return path;
    TextResult file = ReadFile(path);
    Error error = file.error;
    if (error) {
        Println("error:", *error);
    } else {
        error = FromJson(file.text);
    }
    if (error) {
        unreadablePath_ = path;
        unreadableReason_ = *error;
    }
    CreateLog(LogFolder);
    return path;
}

Error OrvuSettings::FromJson(std::string_view text) {
    rapidjson::Document doc;
    Error error = json::ParseFirst(text, doc);
    if (!error) error = readerFor(*this).Read(doc);
    if (error) Println("error:", *error);
    return error;
}

Error OrvuSettings::keepUnreadableFile() {
    std::string kept = unreadablePath_ + ".broken";
    for (int n = 1; exists(kept); ++n) kept = unreadablePath_ + ".broken." + std::to_string(n);
    // The instance lock keeps every other start away from this folder, so the name found
    // free stays free until the rename.
    if (::rename(unreadablePath_.c_str(), kept.c_str()) != 0) {
        return "rename " + unreadablePath_ + " " + kept + ": " + std::strerror(errno);
    }
    keptFileNotice_ = "settings.json could not be read (" + unreadableReason_ + "); kept as " +
                      kept + ", new settings saved";
    PrintRed(keptFileNotice_);
    unreadablePath_.clear();
    unreadableReason_.clear();
    return std::nullopt;
}

std::string OrvuSettings::ToJson() const {
    auto str = [](std::string_view key, const std::string& value) {
        return " \"" + std::string(key) + "\": " + json::Quote(value);
    };
    auto num = [](std::string_view key, std::int64_t value) {
        return " \"" + std::string(key) + "\": " + std::to_string(value);
    };
    const std::string members[] = {
        str("SelectedAgentID", SelectedAgentID),
        str("ListenAddress", ListenAddress),
        str("ClientID", ClientID),
        str("ConfigFolder", ConfigFolder),
        str("TaskTypesFolder", TaskTypesFolder),
        str("LogFolder", LogFolder),
        str("DbFolder", DbFolder),
        str("OpenAiApiKey", OpenAiApiKey),
        str("OpenAiModel", OpenAiModel),
        num("MainWindowX", MainWindowX),
        num("MainWindowY", MainWindowY),
        num("MainWindowW", MainWindowW),
        num("MainWindowH", MainWindowH),
        str("AgentPath", AgentPath),
    };
    std::string text = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        text += members[i];
        text += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    text += "}";
    return text;
}

Error OrvuSettings::Save() {
    if (!unreadablePath_.empty()) {
        // Writing over a file that could not be read would lose what it holds, the API key
        // first of all: without the rename there is no save.
        if (Error error = keepUnreadableFile()) {
            Println("Error while writing:", *error);
            return error;
        }
    }
    std::string path = JoinPath(ConfigFolder, "settings.json");
    std::string text = ToJson();
    GError* error = nullptr;
    // Written to a temporary file, flushed and renamed over the old one: a failed save leaves
    // the previous settings whole. The file holds the API key, so only its owner may read it.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0600, &error)) {
        std::string message = error->message;
        g_error_free(error);
        Println("Error while writing:", message);
        return message;
    }
    return std::nullopt;
}

}  // namespace util
