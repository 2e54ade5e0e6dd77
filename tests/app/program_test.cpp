// The real program, started as a user would start it, in a fresh HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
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

// Each test starts the built binary from the build folder.
const std::string program = std::string(ORVU_BINARY_DIR) + "/orvu";

class ProgramTest : public ::testing::Test {
protected:
    Environment env() const {
        Environment e;
        e.set["HOME"] = home.path();
        // With the XDG folders unset, config and cache fall back under HOME, which settingsPath
        // and the log paths assume.
        e.unset = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "OPENAI_BASE_URL"};
        return e;
    }
    std::string settingsPath() const { return home / ".config/orvu/settings.json"; }

    // Polls every 20 ms; the condition is checked before the deadline, so one already true returns
    // at once, and false comes only once the timeout has passed.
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
            // --pid limits the search to this test's child, each xdotool run is capped at 5 s, and
            // its output lists one window ID per line.
            found = RunProcess({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                std::to_string(orvu.pid()), "--classname", "TALVERO"},
                               {}, 5s)
                        .out;
            return !found.empty();
        });
        if (ids != nullptr) *ids = found;
        return ok;
    }

    // The home starts with .cache only, so any settings file the tests wait for is one the program
    // writes.
    void SetUp() override { std::filesystem::create_directories(home / ".cache"); }

    // Waits until the start task has saved the settings (the program is fully up).
    bool waitForSavedSettings(const std::string& homePath) {
        return waitFor([&] {
            // The settings count as saved once they hold a "ClientID" key, which none of the files
            // these tests write by hand contain.
            return ReadAll(homePath + "/.config/orvu/settings.json").find("\"ClientID\"") !=
                   std::string::npos;
        });
    }

    TempDir home;
};

// Every file under a folder with its size and modification time.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        files[entry.path().string()] = std::to_string(info.st_size) + "@" +
                                       std::to_string(info.st_mtim.tv_sec) + "." +
                                       std::to_string(info.st_mtim.tv_nsec);
    }
    return files;
}

// Whether the child has not ended yet; leaves an ended one for its Wait to collect.
bool running(const ChildProcess& child) {
    siginfo_t info{};
    // WNOHANG returns at once and WNOWAIT leaves an ended child waitable; si_pid stays 0 while the
    // child runs, and a failed waitid counts as not running.
    return waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

int fileMode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    // Permission bits only; if stat fails, info stays zeroed and the result is 0.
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
        EXPECT_TRUE(
            std::regex_search(result.out, std::regex("\x1b\\[37m0000 \\| \\d\\d:\\d\\d:\\d\\d \\| "
                                                     "\x1b\\[0m\x1b\\[34m🤖 READY\x1b\\[0m\n")))
            << result.out;
        EXPECT_NE(result.err.find("Loading settings from " + settingsPath()), std::string::npos);
        EXPECT_NE(result.err.find("Starting orvu..."), std::string::npos)
            << "no log file on the first run";
        EXPECT_NE(result.err.find("Shutting down orvu...\n"), std::string::npos);
        EXPECT_NE(result.err.find("Shut down complete.\n"), std::string::npos);
        std::string saved = ReadAll(settingsPath());
        // Width and height must start with a non-zero digit, so a real window size was saved at
        // shutdown.
        EXPECT_TRUE(std::regex_search(saved, std::regex("\"MainWindowW\": [1-9]"))) << saved;
        EXPECT_TRUE(std::regex_search(saved, std::regex("\"MainWindowH\": [1-9]"))) << saved;
    }
    {
        ChildProcess orvu({program}, env());
        ASSERT_TRUE(waitForWindow(orvu));
        std::string log = home / ".cache/orvu/logs/orvu.log";
        // From the second start the log goes to orvu.log, each message once as a stamped entry and
        // once bare.
        EXPECT_NE(ReadAll(log).find(": Starting orvu...\nStarting orvu...\n"), std::string::npos)
            << "the second start logs into the file, entry and bare copy";
        // SIGINT this time, so both signals are shown to end the program with status 0.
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
    // With both display variables unset GTK cannot start; the test expects exit 1 and the settings
    // already written.
    e.unset.push_back("DISPLAY");
    e.unset.push_back("WAYLAND_DISPLAY");
    auto result = RunProcess({program}, e, 20s);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find("\x1b[31mUnable to initialise GTK:"), std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find("Running in UI mode, but could not create UI. Please change ShowUI to "
                        "false in settings file: " +
                        settingsPath()),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(settingsPath()));
}

TEST_F(ProgramTest, WindowIsFoundByItsClassName) {
    ChildProcess orvu({program}, env());
    std::string ids;
    ASSERT_TRUE(waitForWindow(orvu, &ids));
    // Exactly one ID followed by a newline: one visible window of that class.
    EXPECT_TRUE(std::regex_match(ids, std::regex("\\d+\n"))) << ids;
    orvu.Signal(SIGTERM);
    EXPECT_EQ(orvu.Wait(10s).exitStatus, 0);
}

TEST_F(ProgramTest, UnreadableSettingsAreKeptAndTheUserIsTold) {
    // The trailing comma makes the file invalid JSON while it still holds a key the test looks for
    // afterwards.
    const std::string broken = R"({"OpenAiApiKey": "sk-keep-me",})";
    home.Write(".config/orvu/settings.json", broken);
    ChildProcess orvu({program}, env());
    ASSERT_TRUE(waitForSavedSettings(home.path()));
    orvu.Signal(SIGTERM);
    auto result = orvu.Wait(10s);
    EXPECT_EQ(result.exitStatus, 0);

    const std::string kept = settingsPath() + ".broken";
    EXPECT_EQ(ReadAll(kept), broken);
    // The rewritten settings do not carry over the key from the unreadable file.
    EXPECT_EQ(ReadAll(settingsPath()).find("sk-keep-me"), std::string::npos);
    EXPECT_NE(result.out.find("settings.json could not be read"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("kept as " + kept), std::string::npos) << result.out;
    EXPECT_NE(ReadAll(home / ".cache/orvu/logs/orvu.log").find("kept as " + kept),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(kept + ".1")) << "moved once, not at every save";
}

// What the first instance logs when a later start brings its window forward; tests look for it in
// one instance's log.
const std::string presentedLine = "Window brought forward for a later start of the program";

TEST_F(ProgramTest, SecondStartOnOneHomeBringsTheFirstForwardAndTouchesNothing) {
    home.Write(".config/orvu/settings.json", R"({"OpenAiApiKey": "sk-first"})");
    ChildProcess first({program}, env());
    ASSERT_TRUE(waitForWindow(first));
    ASSERT_TRUE(waitForSavedSettings(home.path()));
    const std::string log = home / ".cache/orvu/logs/orvu.log";
    // The search below starts at this old length, so only lines logged after the second start
    // count.
    const std::string logBefore = ReadAll(log);
    auto before = snapshot(home.path());
    // The log is left out of both snapshots because the first instance keeps writing to it.
    before.erase(log);

    // RunProcess waits up to 30 s for the second start to end.
    auto second = RunProcess({program}, env(), 30s);
    EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("orvu already runs for " + home.path() +
                              "/.config/orvu; its "
                              "window was brought forward"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.err, "") << "nothing logged by the second start";

    auto after = snapshot(home.path());
    after.erase(log);
    EXPECT_EQ(after, before) << "the second start read or wrote files of the home";
    // The log is the first instance's alone; it records the request.
    EXPECT_TRUE(waitFor(
        [&] { return ReadAll(log).find(presentedLine, logBefore.size()) != std::string::npos; }));

    EXPECT_TRUE(running(first)) << "the first instance goes on";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(10s).exitStatus, 0);
    // The first instance's key survives its shutdown save.
    EXPECT_NE(ReadAll(settingsPath()).find("sk-first"), std::string::npos);
}

TEST_F(ProgramTest, TwoStartsAtOnceOnOneHomeLeaveOneInstance) {
    ChildProcess a({program}, env());
    ChildProcess b({program}, env());
    // The one that lost the lock waits for the other to come up, asks it, and ends.
    ASSERT_TRUE(waitFor([&] { return running(a) != running(b); }, 40s));
    ChildProcess& winner = running(a) ? a : b;
    ChildProcess& loser = running(a) ? b : a;
    // The loser has already ended, so a short wait only collects its status and output.
    auto ended = loser.Wait(1s);
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_NE(ended.out.find("its window was brought forward"), std::string::npos) << ended.out;
    EXPECT_TRUE(waitForWindow(winner));
    winner.Signal(SIGTERM);
    EXPECT_EQ(winner.Wait(10s).exitStatus, 0);
}

TEST_F(ProgramTest, TwoHomesAtOnceOnOneBusNeverMeet) {
    TempDir otherHome;
    std::filesystem::create_directories(otherHome / ".cache");
    for (const TempDir* h : {&home, &otherHome}) {
        h->Write(".config/orvu/settings.json", "{}");  // so that each run has its log file
    }
    Environment otherEnv = env();
    otherEnv.set["HOME"] = otherHome.path();

    ChildProcess a({program}, env());
    ChildProcess b({program}, otherEnv);
    ASSERT_TRUE(waitForWindow(a));
    ASSERT_TRUE(waitForWindow(b));
    ASSERT_TRUE(waitForSavedSettings(home.path()));
    ASSERT_TRUE(waitForSavedSettings(otherHome.path()));
    EXPECT_TRUE(running(a) && running(b)) << "a home in use elsewhere does not stop a start";

    // A later start for the second home reaches the second instance only.
    auto third = RunProcess({program}, otherEnv, 30s);
    EXPECT_EQ(third.exitStatus, 0);
    EXPECT_NE(third.out.find("its window was brought forward"), std::string::npos) << third.out;
    EXPECT_TRUE(waitFor([&] {
        return ReadAll(otherHome / ".cache/orvu/logs/orvu.log").find(presentedLine) !=
               std::string::npos;
    }));
    // The first home's log never records the request, so the third start reached only the instance
    // of its own home.
    EXPECT_EQ(ReadAll(home / ".cache/orvu/logs/orvu.log").find(presentedLine), std::string::npos);

    a.Signal(SIGTERM);
    b.Signal(SIGTERM);
    EXPECT_EQ(a.Wait(10s).exitStatus, 0);
    EXPECT_EQ(b.Wait(10s).exitStatus, 0);
}

}  // namespace

namespace {

// Two configuration folders that share one cache folder make two instances that the instance
// lock does not keep apart: the conversation database is held by the first, and the second
// keeps no conversation rather than share the file.
TEST_F(ProgramTest, TwoInstancesNeverShareTheConversationDatabase) {
    // Both instances use this path, since they share HOME and so the cache folder.
    const std::string db = home / ".cache/orvu/db/conversations.db";
    ChildProcess first({program}, env());
    ASSERT_TRUE(waitForWindow(first));
    // A "-wal" file beside the database shows SQLite has it open in write-ahead log mode, so the
    // first instance holds it before the second starts.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(db + "-wal"); }))
        << "the first instance opened its database";

    Environment otherConfig = env();
    // Only the configuration folder differs; the cache, and with it the database path, stays the
    // same.
    otherConfig.set["XDG_CONFIG_HOME"] = home / "other-config";
    ChildProcess second({program}, otherConfig);
    EXPECT_TRUE(second.WaitForOutput("conversations are not kept in this run", 20s))
        << second.err();
    // The second instance's log output carries SQLite's "database is locked" error.
    EXPECT_NE(second.err().find("database is locked"), std::string::npos) << second.err();
    EXPECT_TRUE(running(first) && running(second));

    second.Signal(SIGTERM);
    // The second is stopped first, while the first still holds the database.
    first.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(10s).exitStatus, 0);
    EXPECT_EQ(first.Wait(10s).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(db));
    // After both end, the database is left in place, not set aside as broken, and stays readable
    // by its owner only.
    EXPECT_FALSE(std::filesystem::exists(db + ".broken")) << "a file in use is not damaged";
    EXPECT_EQ(fileMode(db), 0600);
}

}  // namespace
