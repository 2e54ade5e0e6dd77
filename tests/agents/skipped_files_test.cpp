// What the user learns about agent files that are left out, shared identifiers and a missing
// agents folder: one log line each, and the listing's report of damaged files.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent.hpp"
#include "agents/agent_flow_support.hpp"
#include "agents/widget_tree.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// A watchdog: a load that blocks ends the test process instead of hanging the suite.
class Deadline {
public:
    // alarm raises SIGALRM after the given seconds and its default action ends the process; the
    // destructor cancels the pending alarm with alarm(0).
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
};

std::string Enabled(const std::string& members) {
    // The ID is "id-" plus the length of members, so Enabled("") gives "id-0"; members of
    // different lengths get different IDs, equal lengths share one, and members follow a ", " only
    // when given.
    return R"({"enabled": true, "globalID": "id-)" + std::to_string(members.size()) + "\"" +
           (members.empty() ? "" : ", " + members) + "}";
}

std::string Nested(std::size_t depth) {
    std::string widget = R"({"type": "label", "title": "deepest"})";
    for (std::size_t i = 1; i < depth; ++i)
        widget = R"({"type": "box", "Contents": [)" + widget + "]}";
    return widget;
}

std::string Labels(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are joined with ", " and none comes before the first, so the result fits inside
        // a JSON array.
        list += std::string(i == 0 ? "" : ", ") + R"({"type": "label", "title": "l"})";
    }
    return list;
}

std::string WidgetsMember(const std::string& list) {
    return R"("widgets": [)" + list + "]";
}

// The log's entries that hold a text (after their time stamp and source location).
class LogEntries {
public:
    std::size_t CountStartingWith(const std::string& text) const {
        std::istringstream lines(log_.Text());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            // Counts lines, not occurrences, and needs ": " right before the text, so the text
            // must open a message for the line to count.
            if (line.find(": " + text) != std::string::npos) ++count;
        }
        return count;
    }

private:
    agents_testing::LogCapture log_;
};

class SkippedFilesTest : public ::testing::Test {
protected:
    void SetUp() override { agents::Agents.clear(); }
    void TearDown() override { agents::Agents.clear(); }
    LogEntries log;
};

TEST_F(SkippedFilesTest, EachFileLeftOutHasOneLogLineWithItsReason) {
    struct Case {
        std::string file;
        std::string content;
        std::string reason;  // what the log line says after "skipped: "
        bool damaged;        // reported in the listing (disabled agents are left out on purpose)
    };
    std::string tooLong;
    while (tooLong.size() <= agents::kMaxWidgetTextBytes) tooLong += "words and ";
    // The "big" goals value alone is kMaxAgentFileBytes long, so the JSON around it takes the file
    // past the size limit; disabled files log a reason but are not counted as damaged.
    const std::vector<Case> cases = {
        {"comma.json", R"({"enabled": true, "name": "c",})", "not valid JSON: ", true},
        {"empty.json", "", "not valid JSON: ", true},
        {"utf16.json", std::string("\xff\xfe{\0\"\0}\0", 8), "not valid JSON: ", true},
        {"array.json", R"([{"enabled": true}])", "not a JSON object", true},
        {"off.json", R"({"enabled": false})", R"(disabled ("enabled" is false))", false},
        {"string.json", R"({"enabled": "true"})",
         R"(disabled ("enabled" is the string "true", not the value true))", false},
        {"none.json", R"({"name": "n"})", R"(disabled (it has no "enabled": true))", false},
        {"many.json", Enabled(WidgetsMember(Labels(agents::kMaxFormWidgets + 1))),
         "its form has more than the 100 widgets allowed", true},
        {"deep.json", Enabled(WidgetsMember(Nested(agents::kMaxFormNesting + 1))),
         "its form nests widgets more than the 16 levels allowed", true},
        {"long.json", Enabled(R"("widgets": [{"type": "label", "title": ")" + tooLong + "\"}]"),
         "its form has a text of " + std::to_string(tooLong.size()) +
             " bytes, more than the 4096 allowed",
         true},
        {"word.json",
         Enabled(R"("widgets": [{"type": "text", "title": "a )" +
                 std::string(agents::kMaxWidgetWordBytes + 1, 'w') + " b\"}]"),
         "its form has a word of 257 bytes without a space, more than the 256 allowed", true},
        {"big.json",
         Enabled(R"("goals": [{"Name": ")" + std::string(agents::kMaxAgentFileBytes, 'g') + "\"}]"),
         "it is 1.0 MB, more than the 1.0 MB allowed", true},
    };
    TempDir folder;
    for (const Case& c : cases) folder.Write(c.file, c.content);
    // Just inside every limit: loads.
    folder.Write("within.json",
                 Enabled(WidgetsMember(Labels(agents::kMaxFormWidgets - agents::kMaxFormNesting) +
                                       ", " + Nested(agents::kMaxFormNesting))));
    // A label in a script written without spaces, far longer than the word limit: loads.
    std::string unspaced;
    // A thousand copies of one character with no space between them.
    for (int i = 0; i < 1000; ++i) unspaced += "\u5b57";
    folder.Write("zh.json", Enabled(R"("name": "zh", "widgets": [{"type": "label", "title": ")" +
                                    unspaced + "\"}]"));
    // A directory with an agent file's name; the log calls it a folder, yet it is not among the
    // cases, so it is not expected in damagedFiles.
    ASSERT_EQ(mkdir((folder / "folder.json").c_str(), 0700), 0);

    agents::LoadReport report = agents::LoadAgents(folder.path());

    // within.json has no name, so its file name stands in; agents come in file-name order.
    ASSERT_EQ(agents::Agents.size(), 2u);
    EXPECT_EQ(agents::Agents[0]->Name, "within.json");
    EXPECT_EQ(agents::Agents[1]->Name, "zh");
    EXPECT_FALSE(report.folderProblem);
    std::vector<std::string> damaged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(log.CountStartingWith("Agent file " + c.file + " skipped: " + c.reason), 1u);
        if (c.damaged) damaged.push_back(c.file);
    }
    EXPECT_EQ(log.CountStartingWith("Agent file folder.json skipped: it is a folder"), 1u);
    // The report is expected in sorted file-name order, so the expected list is sorted to match.
    std::sort(damaged.begin(), damaged.end());
    EXPECT_EQ(report.damagedFiles, damaged);
    // Files that load write no "Agent file" line.
    EXPECT_EQ(log.CountStartingWith("Agent file within.json"), 0u);
    EXPECT_EQ(log.CountStartingWith("Agent file zh.json"), 0u);
}

TEST_F(SkippedFilesTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    TempDir folder;
    // Opening a FIFO for reading blocks until a writer opens it, and nothing here ever writes to
    // it.
    ASSERT_EQ(mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    folder.Write("z.json", R"({"enabled": true, "name": "after the pipe"})");
    {
        // The block scopes the deadline to the load alone; had the load opened the pipe, the alarm
        // would end the process after 20 seconds.
        Deadline deadline(20);
        agents::LoadAgents(folder.path());
    }
    ASSERT_EQ(agents::Agents.size(), 1u);
    EXPECT_EQ(agents::Agents[0]->Name, "after the pipe");
    // The reason for the pipe names its full path.
    EXPECT_EQ(log.CountStartingWith("Agent file pipe.json skipped: " + folder.path() +
                                    "/pipe.json is not a regular file"),
              1u);
}

TEST_F(SkippedFilesTest, ANameThatIsNotAStringGivesWayToTheFileName) {
    TempDir folder;
    folder.Write("number.json", R"({"enabled": true, "name": 7})");
    folder.Write("missing.json", R"({"enabled": true})");
    folder.Write("named.json", R"({"enabled": true, "name": "Named"})");
    agents::LoadAgents(folder.path());
    ASSERT_EQ(agents::Agents.size(), 3u);
    // The order follows file names, not shown names, and a name that is a number is replaced by
    // the file name just like a missing one.
    EXPECT_EQ(agents::Agents[0]->Name, "missing.json");
    EXPECT_EQ(agents::Agents[1]->Name, "Named");
    EXPECT_EQ(agents::Agents[2]->Name, "number.json");
}

TEST_F(SkippedFilesTest, SharedGlobalIDsAreLoggedOnceAndAreNotUnique) {
    TempDir folder;
    folder.Write("a.json", R"({"enabled": true, "globalID": "same"})");
    folder.Write("b.json", R"({"enabled": true, "globalID": "same"})");
    folder.Write("c.json", R"({"enabled": true, "globalID": "own"})");
    folder.Write("d.json", R"({"enabled": true})");
    folder.Write("e.json", R"({"enabled": true})");
    folder.Write("f.json", R"({"enabled": true, "globalID": "alone"})");
    folder.Write("g.json", R"({"enabled": true})");
    agents::LoadAgents(folder.path());
    ASSERT_EQ(agents::Agents.size(), 7u);

    // Agents with no globalID get one line of their own; "own" and "alone" each appear once and
    // get no line.
    EXPECT_EQ(
        log.CountStartingWith(
            R"(Agents sharing the globalID "same": a.json, b.json; each keeps a form of its own)"),
        1u);
    EXPECT_EQ(
        log.CountStartingWith(
            "Agents without a globalID: d.json, e.json, g.json; each keeps a form of its own"),
        1u);
    EXPECT_EQ(log.CountStartingWith("Agents sharing the globalID \"own\""), 0u);
    std::vector<bool> unique;
    for (const auto& agent : agents::Agents) unique.push_back(agents::IsGlobalIDUnique(*agent));
    // Only c.json and f.json, whose IDs appear once, count as unique; shared and missing IDs both
    // give false.
    EXPECT_EQ(unique, (std::vector<bool>{false, false, true, false, false, true, false}));
}

TEST_F(SkippedFilesTest, AFolderThatIsMissingOrAFileIsReported) {
    TempDir home;
    // Write returns the path of the file it made, here a plain file named "agents".
    const std::string file = home.Write("agents", "not a folder");
    struct Case {
        std::string folder;
        std::string problem;
    };
    for (const Case& c : std::vector<Case>{
             {home / "missing", "The agents folder " + home / "missing" + " does not exist"},
             {file, "The agents folder " + file + " is not a folder"},
         }) {
        SCOPED_TRACE(c.folder);
        // Each case expects no agents, the problem text in the report and that same text logged
        // exactly once.
        agents::LoadReport report = agents::LoadAgents(c.folder);
        EXPECT_TRUE(agents::Agents.empty());
        EXPECT_EQ(report.folderProblem, c.problem);
        EXPECT_EQ(log.CountStartingWith(c.problem), 1u);
    }
}

}  // namespace
