// The real program, started as a user would start it, in a fresh HOME.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Environment;
using testing_support::ReadAll;
using testing_support::RunProcess;
using testing_support::TempDir;

const std::string program = std::string(ORVU_BINARY_DIR) + "/orvu";

class ProgramTest : public ::testing::Test {
protected:
    Environment env() const {
        Environment e;
        e.set["HOME"] = home.path();
        e.unset = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "OPENAI_BASE_URL"};
        return e;
    }
    std::string settingsPath() const { return home / ".config/orvu/settings.json"; }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The window as xdotool sees it, by the class name the placement commands use.
    // Tests run side by side on one display: only the window of this test's own process counts.
    bool waitForWindow(const ChildProcess& orvu, std::string* ids = nullptr) {
        std::string found;
        bool ok = waitFor([&] {
            found = RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                std::to_string(orvu.pid()), "--classname", "TALVERO"},
                               {}, 5s).out;
            return !found.empty();
        });
        if (ids != nullptr) *ids = found;
        return ok;
    }

    void SetUp() override { std::filesystem::create_directories(home / ".cache"); }

    TempDir home;
};

int fileMode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(ProgramTest, FirstAndSecondStartInAnEmptyHome) {
    {
        ChildProcess orvu({program}, env());
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(settingsPath()); }))
            << "the start task saves the settings";
        EXPECT_EQ(fileMode(settingsPath()), 0600);
        EXPECT_TRUE(std::filesystem::is_directory(home / ".cache/orvu/agents"));
        orvu.Signal(SIGTERM);
        auto result = orvu.Wait(10s);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(result.out.starts_with("Starting orvu\n")) << result.out;
        EXPECT_TRUE(std::regex_search(
            result.out, std::regex("\x1b\\[37m0000 \\| \\d\\d:\\d\\d:\\d\\d \\| \x1b\\[0m\x1b\\[34m🤖 READY\x1b\\[0m\n")))
            << result.out;
        EXPECT_NE(result.err.find("Loading settings from " + settingsPath()), std::string::npos);
        EXPECT_NE(result.err.find("Starting orvu..."), std::string::npos)
            << "no log file on the first run";
        EXPECT_NE(result.err.find("Shutting down orvu...\n"), std::string::npos);
        EXPECT_NE(result.err.find("Shut down complete.\n"), std::string::npos);
        std::string saved = ReadAll(settingsPath());
        EXPECT_TRUE(std::regex_search(saved, std::regex("\"MainWindowW\": [1-9]"))) << saved;
        EXPECT_TRUE(std::regex_search(saved, std::regex("\"MainWindowH\": [1-9]"))) << saved;
    }
    {
        ChildProcess orvu({program}, env());
        ASSERT_TRUE(waitForWindow(orvu));
        std::string log = home / ".cache/orvu/logs/orvu.log";
        EXPECT_NE(ReadAll(log).find(": Starting orvu...\nStarting orvu...\n"), std::string::npos)
            << "the second start logs into the file, entry and bare copy";
        orvu.Signal(SIGINT);
        auto result = orvu.Wait(10s);
        EXPECT_EQ(result.exitStatus, 0);
        std::string text = ReadAll(log);
        EXPECT_NE(text.find(": Shutting down orvu...\nShutting down orvu...\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Shut down complete."), std::string::npos);
    }
}

TEST_F(ProgramTest, WithoutADisplayItSavesSettingsAndFails) {
    Environment e = env();
    e.unset.push_back("DISPLAY");
    e.unset.push_back("WAYLAND_DISPLAY");
    auto result = RunProcess({program}, e, 20s);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find("\x1b[31mUnable to initialise GTK:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Running in UI mode, but could not create UI. Please change ShowUI to "
                              "false in settings file: " + settingsPath()),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(settingsPath()));
}

TEST_F(ProgramTest, WindowIsFoundByItsClassName) {
    ChildProcess orvu({program}, env());
    std::string ids;
    ASSERT_TRUE(waitForWindow(orvu, &ids));
    EXPECT_TRUE(std::regex_match(ids, std::regex("\\d+\n"))) << ids;
    orvu.Signal(SIGTERM);
    EXPECT_EQ(orvu.Wait(10s).exitStatus, 0);
}

}  // namespace
