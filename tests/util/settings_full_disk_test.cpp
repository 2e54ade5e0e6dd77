// Saving the settings into a folder whose file system is full must keep the previous
// settings.json whole. A small tmpfs makes the full disk; mounting it needs a private mount
// namespace, so the test runs itself again under unshare(1).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"
#include "util/settings.hpp"

namespace {

using testing_support::ReadAll;
using testing_support::SmallTmpfs;

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string saveAndCaptureLog(util::OrvuSettings& settings) {
    ::testing::internal::CaptureStderr();
    settings.Save();
    return ::testing::internal::GetCapturedStderr();
}

// Runs inside the private mount namespace.
void saveIntoFullFolder() {
    SmallTmpfs mountPoint("64k");
    util::OrvuSettings settings;
    settings.ConfigFolder = mountPoint.path();
    settings.OpenAiApiKey = "sk-previous";
    settings.Save();
    const std::string settingsPath = mountPoint / "settings.json";
    const std::string previous = ReadAll(settingsPath);
    ASSERT_NE(previous.find("sk-previous"), std::string::npos);

    EXPECT_TRUE(testing_support::FillUp(mountPoint / "filler"));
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
    if (testing_support::InsidePrivateMountNamespace()) {
        saveIntoFullFolder();
        return;
    }
    testing_support::RunTestInPrivateMountNamespace(
        "SettingsFullDisk.FailedSaveKeepsThePreviousFileWhole");
}

}  // namespace
