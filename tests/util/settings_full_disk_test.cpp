// Saving the settings into a folder whose file system is full must keep the previous
// settings.json whole. A small tmpfs makes the full disk; mounting it needs a private mount
// namespace, so the test runs itself again under unshare(1).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "util/settings.hpp"

namespace {

using testing_support::ReadAll;
using testing_support::TempDir;

constexpr const char* insideVariable = "ORVU_TEST_INSIDE_MOUNT_NAMESPACE";
constexpr int cannotMount = 77;

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes until the file system says it is full.
void fillUp(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(file);
}

std::string saveAndCaptureLog(util::OrvuSettings& settings) {
    ::testing::internal::CaptureStderr();
    settings.Save();
    return ::testing::internal::GetCapturedStderr();
}

// Runs inside the private mount namespace.
void saveIntoFullFolder() {
    TempDir mountPoint;
    if (::mount("orvu-test", mountPoint.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        std::fprintf(stderr, "cannot mount a tmpfs: %s\n", std::strerror(errno));
        std::_Exit(cannotMount);
    }
    // Unmounted before the folder is removed, whichever way the test ends.
    struct Unmount {
        const std::string& path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{mountPoint.path()};
    util::OrvuSettings settings;
    settings.ConfigFolder = mountPoint.path();
    settings.OpenAiApiKey = "sk-previous";
    settings.Save();
    const std::string settingsPath = mountPoint / "settings.json";
    const std::string previous = ReadAll(settingsPath);
    ASSERT_NE(previous.find("sk-previous"), std::string::npos);

    fillUp(mountPoint / "filler");
    settings.OpenAiApiKey = "sk-next";
    settings.SelectedAgentID = std::string(2000, 'a');
    std::string logged = saveAndCaptureLog(settings);
    EXPECT_NE(logged.find("Error while writing:"), std::string::npos) << logged;
    EXPECT_EQ(ReadAll(settingsPath), previous);
    EXPECT_EQ(folderEntries(mountPoint.path()),
              (std::vector<std::string>{"filler", "settings.json"}))
        << "a failed save left a temporary file behind";

    // With room again the same save goes through, so the failure above was the full disk.
    std::filesystem::remove(mountPoint / "filler");
    logged = saveAndCaptureLog(settings);
    EXPECT_EQ(logged.find("Error while writing:"), std::string::npos) << logged;
    EXPECT_NE(ReadAll(settingsPath).find("sk-next"), std::string::npos);
}

TEST(SettingsFullDisk, FailedSaveKeepsThePreviousFileWhole) {
    if (std::getenv(insideVariable) != nullptr) {
        saveIntoFullFolder();
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter =
        "--gtest_filter=SettingsFullDisk.FailedSaveKeepsThePreviousFileWhole";
    testing_support::Environment env;
    env.set[insideVariable] = "1";
    std::string tried;
    // As root a private mount namespace is enough; otherwise one inside a user namespace.
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"unshare", "--mount"},
          std::vector<std::string>{"unshare", "--map-root-user", "--mount"}}) {
        std::vector<std::string> argv = unshare;
        argv.push_back(self);
        argv.push_back(filter);
        testing_support::ProcessResult result =
            testing_support::RunProcess(argv, env, std::chrono::seconds(60));
        if (result.exitStatus == 0 && result.out.find("[  PASSED  ] 1 test") != std::string::npos) {
            return;
        }
        bool ranInside = result.out.find("[ RUN      ]") != std::string::npos;
        if (ranInside && result.exitStatus != cannotMount) {
            FAIL() << "inside the mount namespace:\n" << result.out << result.err;
        }
        tried += "\n" + result.err;  // unshare refused, or the mount did
    }
    GTEST_SKIP() << "no tmpfs could be mounted in a private mount namespace (unshare -m, "
                    "unshare -r -m), and a read-only folder does not stop root's writes:"
                 << tried;
}

}  // namespace
