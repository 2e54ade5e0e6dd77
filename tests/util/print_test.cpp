/*
 * Tests printing: numbered console lines with a grey prefix, and log entries that keep only the
 * grey colour code. It also checks a log destination that moves from stderr to the log file to
 * stdout, numbering that stays ordered across threads, and Fatal's exit. Printing state is shared
 * by the whole process, so each test resets it before and after with ResetPrintingForTests.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/print.hpp"

namespace {

using testing_support::ReadAll;
using testing_support::TempDir;

class PrintTest : public ::testing::Test {
protected:
    // Resets numbering and log state, so each test's first printed line is number 0000.
    void SetUp() override { util::ResetPrintingForTests(); }
    void TearDown() override { util::ResetPrintingForTests(); }
    TempDir dir;
};

TEST_F(PrintTest, NumberedLineOnConsoleAndColourFreeLineInLog) {
    util::CreateLog(dir.path());
    ::testing::internal::CaptureStdout();
    // Printed as entry 0000: the grey number and time, then the text in red.
    util::PrintRed("x");
    util::PrintOrv(std::string("a") + "\x1b[37m" + "b" + "\x1b[31m" + "c");
    std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(std::regex_search(
        console,
        std::regex("^\x1b\\[37m0000 \\| \\d\\d:\\d\\d:\\d\\d \\| \x1b\\[0m\x1b\\[31mx\x1b\\[0m\n")))
        << console;
    EXPECT_NE(console.find("0001 | "), std::string::npos);
    EXPECT_NE(console.find("a\x1b[37mb\x1b[31mc\n"), std::string::npos)
        << "colours stay on the console";

    std::string log = ReadAll(dir / "orvu.log");
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d print\\.cpp:\\d+: 0000 \\| x\n")))
        << log;
    // In the log the red code is stripped, but the grey one inside the text is kept.
    EXPECT_NE(log.find("0001 | a\x1b[37mbc\n"), std::string::npos) << "only the grey code survives";
}

TEST_F(PrintTest, NumbersGrowPastFourDigits) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // 10001 lines take indices 0 to 10000, so the number is padded to four digits and then widens;
    // stderr is captured alongside and discarded.
    for (int i = 0; i < 10001; ++i) util::PrintOrv("n");
    std::string console = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("\x1b[37m9999 | "), std::string::npos);
    EXPECT_NE(console.find("\x1b[37m10000 | "), std::string::npos);
    EXPECT_EQ(util::NextPrintIndex(), 10001);
}

TEST_F(PrintTest, LogDestinationFollowsTheLogFile) {
    ::testing::internal::CaptureStderr();
    util::Log("before");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(err, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d before\n")))
        << err;

    util::CreateLog(dir.path());
    // With a log file open, the arguments are joined without a space and written as a timestamped
    // entry with its source location, followed by a bare copy of the text.
    util::Println("error:", std::string("EOF"));
    std::string log = ReadAll(dir / "orvu.log");
    EXPECT_TRUE(
        std::regex_match(log, std::regex("\\S+ \\S+ print\\.cpp:\\d+: error:EOF\nerror:EOF\n")))
        << log;

    util::CloseLogFile();
    ::testing::internal::CaptureStdout();
    // After the log is closed, entries go to stdout instead.
    util::Log("after");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex("\\S+ \\S+ print\\.cpp:\\d+: after\n"))) << out;
    EXPECT_EQ(ReadAll(dir / "orvu.log"), log) << "nothing reaches a closed log";
}

TEST_F(PrintTest, LinesFromManyThreadsStayWholeAndNumberedInOrder) {
    util::CreateLog(dir.path());
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each print 200 numbered lines and 200 log entries, interleaving freely.
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                util::PrintOrv("p");
                util::Log("l");
            }
        });
    }
    for (auto& t : threads) t.join();
    ::testing::internal::GetCapturedStdout();
    std::string log = ReadAll(dir / "orvu.log");
    std::istringstream lines(log);
    std::string line;
    int expected = 0;
    std::string previous;
    while (std::getline(lines, line)) {
        // A bare "l" must directly follow its timestamped entry, so each pair is written without
        // interruption.
        if (line == "l") {
            EXPECT_TRUE(previous.ends_with(": l")) << "the bare copy follows its entry";
        } else if (line.ends_with(" | p")) {
            char number[16];
            // Numbered lines must appear in the log in index order from 0000 to 0799, which holds
            // only if each number is taken and written as one step.
            std::snprintf(number, sizeof number, "%04d | p", expected++);
            EXPECT_TRUE(line.ends_with(number)) << line;
        }
        previous = line;
    }
    EXPECT_EQ(expected, 800);
}

TEST(FatalTest, WritesOneEntryAndExitsWithOne) {
    // Fatal joins its arguments without a space, and the child process must exit with status 1.
    EXPECT_EXIT(util::Fatal("Unable to create label:", "boom"), ::testing::ExitedWithCode(1),
                "Unable to create label:boom");
}

}  // namespace
