/*
 * Tests how util::OrvuSettings finds its folders from HOME and the XDG variables, loads, saves and
 * formats settings.json, handles a settings file it cannot read or parse, keeps the log private to
 * the user, and seeds the agents folder. The SettingsTest fixture gives each test a fresh HOME and
 * resets printing, so every Load acts like the first start of a new process. The parameterised
 * suites list each case's inputs beside the outcome expected on disk and in the printed text.
 * Tests that lean on folder permissions skip under root, because root writes and reads regardless
 * of them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/print.hpp"
#include "util/settings.hpp"

namespace {

using testing_support::ReadAll;
using testing_support::TempDir;

// Points HOME and the XDG variables at a temporary folder for one test.
class SettingsTest : public ::testing::Test {
protected:
    // Printing is reset first, so a log opened by an earlier test is not reused. The XDG variables
    // are cleared, so every path below is derived from HOME alone.
    void SetUp() override {
        util::ResetPrintingForTests();
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        // The cache parent exists by default; ANewAccountWithoutCacheFolderGetsItMade removes it
        // to check that LoadDefaults makes it.
        std::filesystem::create_directories(home / ".cache");
    }
    void TearDown() override { util::ResetPrintingForTests(); }

    // Load prints both to stdout and to stderr, so both are captured and kept in stdout_ and
    // stderr_ for later checks. The path Load reports is returned.
    std::string loadQuietly(util::OrvuSettings& settings) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::string path = settings.Load();
        stdout_ = ::testing::internal::GetCapturedStdout();
        stderr_ = ::testing::internal::GetCapturedStderr();
        return path;
    }

    TempDir home;
    std::string stdout_, stderr_;
};

// Returns only the permission bits, e.g. 0600. When stat cannot reach the path, info stays zeroed
// and the result is 0.
int mode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// On a fresh home the first Load derives every folder from HOME, makes the db folder and creates
// no log file. After a save, a second Load reads the stored values back and opens the log.
TEST_F(SettingsTest, FirstRunMakesFoldersAndNoLogSecondRunOpensTheLog) {
    util::OrvuSettings first;
    std::string path = loadQuietly(first);
    EXPECT_EQ(path, home / ".config/orvu/settings.json");
    EXPECT_EQ(first.LogFolder, home / ".cache/orvu/logs");
    EXPECT_EQ(first.DbFolder, home / ".cache/orvu/db");
    EXPECT_EQ(first.AgentPath, home / ".cache/orvu/agents");
    EXPECT_EQ(first.ListenAddress, "127.0.0.1");
    // Base 57 digits of a 128-bit number: 22 mostly, 21 for one number in about forty.
    EXPECT_GE(first.ClientID.size(), 21u);
    EXPECT_LE(first.ClientID.size(), 22u);
    EXPECT_TRUE(std::filesystem::is_directory(first.DbFolder));
    EXPECT_NE(stderr_.find("Loading settings from " + path), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / ".cache/orvu/logs/orvu.log"));

    first.SelectedAgentID = "agent-7";
    first.Save();
    // Save writes the file readable and writable by the owner alone.
    EXPECT_EQ(mode(path), 0600);

    // Without this reset the second Load would find printing already set up and would not open the
    // log file.
    util::ResetPrintingForTests();
    util::OrvuSettings second;
    loadQuietly(second);
    EXPECT_EQ(second.SelectedAgentID, "agent-7");
    EXPECT_EQ(second.ClientID, first.ClientID) << "the stored identifier replaces the new one";
    util::Log("hello");
    EXPECT_NE(ReadAll(home / ".cache/orvu/logs/orvu.log").find("hello\n"), std::string::npos);
}

TEST_F(SettingsTest, SavedFileHasTheExactFormat) {
    util::OrvuSettings s;
    s.SelectedAgentID = "a<b>&c";
    s.ClientID = "id";
    // With ConfigFolder set to home, Save writes home/settings.json directly.
    s.ConfigFolder = home.path();
    s.OpenAiApiKey = "k\"ey";
    s.MainWindowX = -5;
    s.MainWindowH = 500;
    s.AgentPath = "/p";
    s.Save();
    EXPECT_EQ(ReadAll(home / "settings.json"),
              "{\n"
              " \"SelectedAgentID\": \"a\\u003cb\\u003e\\u0026c\",\n"
              " \"ListenAddress\": \"\",\n"
              " \"ClientID\": \"id\",\n"
              " \"ConfigFolder\": \"" +
                  home.path() +
                  "\",\n"
                  " \"TaskTypesFolder\": \"\",\n"
                  " \"LogFolder\": \"\",\n"
                  " \"DbFolder\": \"\",\n"
                  " \"OpenAiApiKey\": \"k\\\"ey\",\n"
                  " \"OpenAiModel\": \"\",\n"
                  " \"MainWindowX\": -5,\n"
                  " \"MainWindowY\": 0,\n"
                  " \"MainWindowW\": 0,\n"
                  " \"MainWindowH\": 500,\n"
                  " \"AgentPath\": \"/p\"\n"
                  "}");
    EXPECT_EQ(mode(home / "settings.json"), 0600);
}

// FromJson matches keys without regard to case ("openaiapikey" sets OpenAiApiKey) and ignores
// unknown keys such as ShowUI. Fields absent from the input keep their values. A field of the
// wrong type keeps its value while the other fields still apply. Text after the first object is
// reported with "error:", but the object's values stay applied.
TEST_F(SettingsTest, ReadRules) {
    util::OrvuSettings s;
    s.OpenAiModel = "kept";
    s.MainWindowW = 9;
    ::testing::internal::CaptureStderr();
    s.FromJson(
        R"({"openaiapikey":"lower","ShowUI":false,"MainWindowW":"wide","MainWindowH":3} {"x")");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.OpenAiApiKey, "lower");
    EXPECT_EQ(s.OpenAiModel, "kept");
    EXPECT_EQ(s.MainWindowW, 9) << "a wrong type leaves its field";
    EXPECT_EQ(s.MainWindowH, 3);
    EXPECT_NE(err.find("error:"), std::string::npos);

    ::testing::internal::CaptureStderr();
    // A syntax error inside the object makes the whole call a no-op, so OpenAiApiKey keeps "lower"
    // from the first call.
    s.FromJson("{\"OpenAiApiKey\": \"changed\", oops}");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.OpenAiApiKey, "lower") << "invalid JSON changes nothing";
}

// An empty file is reported as " error:EOF", and the log is still opened afterwards.
TEST_F(SettingsTest, EmptyFileReportsEOFAndStillOpensTheLog) {
    util::OrvuSettings s;
    std::filesystem::create_directories(home / ".config/orvu");
    home.Write(".config/orvu/settings.json", "");
    loadQuietly(s);
    EXPECT_NE(stderr_.find(" error:EOF\n"), std::string::npos) << stderr_;
    util::Log("opened");
    EXPECT_NE(ReadAll(home / ".cache/orvu/logs/orvu.log").find("opened"), std::string::npos);
}

TEST_F(SettingsTest, FailedSaveKeepsThePreviousFile) {
    util::OrvuSettings s;
    s.ConfigFolder = home / "missing-folder";
    ::testing::internal::CaptureStderr();
    // A ConfigFolder that does not exist makes Save print the write error instead of creating the
    // folder.
    s.Save();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error while writing:"),
              std::string::npos);

    s.ConfigFolder = home.path();
    s.OpenAiApiKey = "first";
    s.Save();
    // Read and exec only: the folder can be listed but nothing can be created or renamed inside
    // it, so the save of "second" fails.
    std::filesystem::permissions(
        home.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    s.OpenAiApiKey = "second";
    ::testing::internal::CaptureStderr();
    s.Save();
    std::string err = ::testing::internal::GetCapturedStderr();
    // The write permission is restored before the skip and the checks, so the folder is writable
    // again whatever happens below.
    std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all);
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    EXPECT_NE(err.find("Error while writing:"), std::string::npos);
    EXPECT_NE(ReadAll(home / "settings.json").find("\"first\""), std::string::npos);
}

// Values from env are passed to setenv as they are, so an empty value is set as an empty string;
// the emptyXdg case expects that to count the same as unset.
struct FolderCase {
    const char* name;
    std::map<std::string, std::string> env;  // "" value means unset
    std::string config;
    std::string cache;
};

class FolderRulesTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRulesTest, FollowTheXdgVariables) {
    // All three variables are cleared first, so only those listed in the case are seen.
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) unsetenv(var);
    for (const auto& [name, value] : GetParam().env) setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(util::ConfigFolderPath(), GetParam().config);
    EXPECT_EQ(util::CacheFolderPath(), GetParam().cache);
}

// "/c/" becomes "/c/orvu" with no doubled slash. With nothing set at all, the paths are relative.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRulesTest,
    ::testing::Values(FolderCase{"home", {{"HOME", "/h"}}, "/h/.config/orvu", "/h/.cache/orvu"},
                      FolderCase{
                          "xdg",
                          {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c/"}, {"XDG_CACHE_HOME", "/k"}},
                          "/c/orvu",
                          "/k/orvu"},
                      FolderCase{"emptyXdg",
                                 {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}},
                                 "/h/.config/orvu",
                                 "/h/.cache/orvu"},
                      FolderCase{"nothing", {}, ".config/orvu", ".cache/orvu"}),
    [](const auto& info) { return std::string(info.param.name); });

// LoadDefaults makes the missing ~/.cache itself, with mode 0700, and makes the logs folder with
// 0700 as well.
TEST_F(SettingsTest, ANewAccountWithoutCacheFolderGetsItMade) {
    std::filesystem::remove(home / ".cache");
    util::OrvuSettings s;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    s.LoadDefaults();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_directory(s.DbFolder));
    EXPECT_EQ(mode(home / ".cache"), 0700) << "a parent is made as the XDG rules ask";
    EXPECT_EQ(mode(s.LogFolder), 0700);
}

// Both paths end at 0600: Load narrows a log that already exists at 0644, and CreateLog creates a
// new log in a folder that has none.
TEST_F(SettingsTest, LogIsTheUsersAlone) {
    util::OrvuSettings s;
    home.Write(".config/orvu/settings.json", "{}");
    // A log an earlier version left readable to all is closed to others too.
    home.Write(".cache/orvu/logs/orvu.log", "old line\n");
    std::filesystem::permissions(home / ".cache/orvu/logs/orvu.log", std::filesystem::perms(0644));
    loadQuietly(s);
    EXPECT_EQ(mode(home / ".cache/orvu/logs/orvu.log"), 0600);

    TempDir fresh;
    util::ResetPrintingForTests();
    util::CreateLog(fresh.path());
    util::Log("question");
    EXPECT_EQ(mode(fresh / "orvu.log"), 0600);
}

// A plain file at ~/.cache makes the mkdir of .cache/orvu fail. EXPECT_EXIT runs LoadDefaults in a
// child process and expects exit code 1 with a message naming that path.
TEST_F(SettingsTest, AFolderInTheWayOfTheCacheStopsTheProcess) {
    std::filesystem::remove(home / ".cache");
    home.Write(".cache", "a file");
    util::OrvuSettings s;
    EXPECT_EXIT(s.LoadDefaults(), ::testing::ExitedWithCode(1), "mkdir .*\\.cache/orvu");
}

// A settings file that cannot be read or taken whole: what the user is told and what is on
// disk after the first save.
struct UnreadableCase {
    const char* name;
    std::string content;
    std::vector<std::string> takenNames;  // settings.json.broken names already used
    // With noReadPermission set, the file's permissions are set to none; the case is skipped under
    // root.
    bool noReadPermission = false;
    bool folder = false;   // a folder named settings.json, holding the content
    std::string keptAs;    // "" when the file is read normally
    std::string reason;    // part of the printed reason
    std::string keyAfter;  // the API key the record holds after loading
};

class UnreadableSettingsTest : public SettingsTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

// Load only reads: the unreadable file stays in place. The first Save moves it aside under the
// first free settings.json.broken name, prints and logs where it went and why, then writes the new
// file. Later saves just write. Save returns a util::Error that is false on success.
TEST_P(UnreadableSettingsTest, IsKeptBeforeTheFirstSave) {
    const UnreadableCase& c = GetParam();
    const std::string folder = home / ".config/orvu";
    const std::string file = home.Write(".config/orvu/settings.json", c.content);
    for (const auto& name : c.takenNames) home.Write(".config/orvu/" + name, "older " + name);
    if (c.noReadPermission) {
        if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
        std::filesystem::permissions(file, std::filesystem::perms::none);
    }
    if (c.folder) {
        // Unreadable for root too: a folder where the file should be.
        std::filesystem::remove(file);
        home.Write(".config/orvu/settings.json/inside", c.content);
    }

    util::OrvuSettings s;
    loadQuietly(s);
    EXPECT_EQ(s.OpenAiApiKey, c.keyAfter);
    // The settings path is a directory only in the folder case, which shows that Load moved
    // nothing.
    EXPECT_EQ(std::filesystem::is_directory(file), c.folder) << "nothing moved at load";

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(s.Save());
    std::string printed = ::testing::internal::GetCapturedStdout();
    s.OpenAiApiKey = "sk-later";
    EXPECT_FALSE(s.Save()) << "later saves just save";

    EXPECT_NE(ReadAll(file).find("sk-later"), std::string::npos);
    for (const auto& name : c.takenNames) {
        EXPECT_EQ(ReadAll(folder + "/" + name), "older " + name) << "earlier copies stay";
    }
    if (c.keptAs.empty()) {
        EXPECT_EQ(s.KeptFileNotice(), "");
        EXPECT_FALSE(std::filesystem::exists(folder + "/settings.json.broken"));
        return;
    }
    const std::string kept = folder + "/" + c.keptAs;
    // The moved file carries its zero permissions along, so owner read is given back before its
    // content is compared.
    if (c.noReadPermission) std::filesystem::permissions(kept, std::filesystem::perms::owner_read);
    EXPECT_EQ(ReadAll(c.folder ? kept + "/inside" : kept), c.content)
        << "the unreadable file is kept whole";
    EXPECT_NE(printed.find("kept as " + kept), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
    EXPECT_NE(s.KeptFileNotice().find("kept as " + kept), std::string::npos);
    const std::string log = ReadAll(home / ".cache/orvu/logs/orvu.log");
    EXPECT_NE(log.find("kept as " + kept), std::string::npos) << "and logged:\n" << log;
}

const std::string validWithKey = R"({"OpenAiApiKey": "sk-secret"})";

// WrongType keeps the key it could read (keyAfter "sk-secret"), yet the file is still moved aside.
// Empty gives the reason "(EOF)". In EarlierCopiesKept, .broken and .broken.1 are taken, so the
// next free name is settings.json.broken.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettingsTest,
    ::testing::Values(UnreadableCase{"Valid", validWithKey, {}, false, false, "", "", "sk-secret"},
                      UnreadableCase{"TrailingComma",
                                     R"({"OpenAiApiKey": "sk-secret",})",
                                     {},
                                     false,
                                     false,
                                     "settings.json.broken",
                                     "settings.json could not be read",
                                     ""},
                      UnreadableCase{"Truncated",
                                     R"({"OpenAiApiKey": "sk-sec)",
                                     {},
                                     false,
                                     false,
                                     "settings.json.broken",
                                     "settings.json could not be read",
                                     ""},
                      UnreadableCase{
                          "Empty", "", {}, false, false, "settings.json.broken", "(EOF)", ""},
                      UnreadableCase{"WrongType",
                                     R"({"OpenAiApiKey": "sk-secret", "MainWindowW": "wide"})",
                                     {},
                                     false,
                                     false,
                                     "settings.json.broken",
                                     "MainWindowW",
                                     "sk-secret"},
                      UnreadableCase{"NoReadPermission",
                                     validWithKey,
                                     {},
                                     true,
                                     false,
                                     "settings.json.broken",
                                     "Permission denied",
                                     ""},
                      UnreadableCase{"AFolderInItsPlace",
                                     validWithKey,
                                     {},
                                     false,
                                     true,
                                     "settings.json.broken",
                                     "Is a directory",
                                     ""},
                      UnreadableCase{"EarlierCopiesKept",
                                     "{",
                                     {"settings.json.broken", "settings.json.broken.1"},
                                     false,
                                     false,
                                     "settings.json.broken.2",
                                     "could not be read",
                                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// When the file cannot be moved aside because the folder is read-only, Save returns an error
// naming the rename, writes nothing, leaves the old file as it was and sets no notice. Once the
// folder is writable again, the next Save moves the file to .broken and saves.
TEST_F(SettingsTest, WithoutTheRenameNothingIsWritten) {
    const std::string file = home.Write(".config/orvu/settings.json", "{\"OpenAiApiKey\": 1,");
    util::OrvuSettings s;
    loadQuietly(s);
    std::filesystem::permissions(home / ".config/orvu", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    ::testing::internal::CaptureStderr();
    util::Error error = s.Save();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::filesystem::permissions(home / ".config/orvu", std::filesystem::perms::owner_all);
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(error);
    EXPECT_NE(err.find("Error while writing:rename"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(file), "{\"OpenAiApiKey\": 1,");
    EXPECT_EQ(s.KeptFileNotice(), "");
    EXPECT_FALSE(s.Save()) << "the next save moves it aside and saves";
    EXPECT_EQ(ReadAll(file + ".broken"), "{\"OpenAiApiKey\": 1,");
}

// Only entries ending in lowercase ".json" or ".png" that are regular files are copied, so b.JSON,
// d.txt and the folder f.json are left out. Copying stops after the first source folder that
// exists, so z.json in the second source never arrives. The missing folder listed first is passed
// over.
TEST_F(SettingsTest, SeedingCopiesJsonAndPngFilesInNameOrder) {
    TempDir source;
    for (const char* name : {"e.tar.json", "b.JSON", "a.json", "d.txt", "c.png", ".json"}) {
        source.Write(name, name);
    }
    std::filesystem::create_directories(source / "f.json");
    TempDir second;
    second.Write("z.json", "never");

    std::string agents = home / "agents";
    ::testing::internal::CaptureStdout();
    util::SeedAgents(agents, {home / "no-such-folder", source.path(), second.path()});
    std::string out = ::testing::internal::GetCapturedStdout();

    std::vector<std::string> copied;
    for (const auto& entry : std::filesystem::directory_iterator(agents)) {
        copied.push_back(entry.path().filename().string());
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{".json", "a.json", "c.png", "e.tar.json"}));
    // Each file's content is its own name, so the byte counts equal the name lengths, printed in
    // name order: .json 5, a.json 6, c.png 5, e.tar.json 10.
    EXPECT_EQ(out, "Bytes Written: 5\nBytes Written: 6\nBytes Written: 5\nBytes Written: 10\n");
    EXPECT_EQ(ReadAll(agents + "/a.json"), "a.json");
}

// When every source is missing, the error names the last one tried and the agents folder is never
// created.
TEST_F(SettingsTest, NoSeedSourceLeavesNoAgentsFolder) {
    ::testing::internal::CaptureStderr();
    util::SeedAgents(home / "agents", {home / "none1", home / "none2"});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("none2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / "agents"));
}

}  // namespace
