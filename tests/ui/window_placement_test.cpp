/*
 * Checks the window helpers by running them against FakeXdotool, which records each command line
 * it is asked to run and plays back the output and exit status set for each subcommand. Each test
 * builds its own fake and sets how "search" or another subcommand answers. It then calls one ui
 * function and compares the recorded calls and any red-coded text captured from standard output.
 * The parameterized foreground cases feed crafted search output and use a scratch file to detect
 * whether any of that output was run as a shell command.
 */
#include "ui/window_placement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fake_xdotool.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::FakeXdotool;
using Calls = std::vector<std::string>;

// The exact command line each window lookup is expected to issue first; every expected call list
// begins with it.
const std::string kSearch = "search --onlyvisible --classname TALVERO";

// Runs the operation and returns what it printed on standard output.
std::string Printed(const std::function<void()>& operation) {
    ::testing::internal::CaptureStdout();
    // Only text printed between starting the capture and collecting it here is returned, so the
    // operation must run in between.
    operation();
    return ::testing::internal::GetCapturedStdout();
}

TEST(WindowPlacement, SearchReturnsTheIdWithoutItsLineEnd) {
    FakeXdotool xdotool;
    // The trailing newline in the fake output is absent from the expected id, which proves the
    // line end is stripped.
    xdotool.SetOutput("search", "4194307\n");
    EXPECT_EQ(ui::GetOurWindowPidUbuntu(), "4194307");
    EXPECT_EQ(xdotool.Calls(), Calls{kSearch});
}

TEST(WindowPlacement, FailedSearchIsReportedAndGivesNothing) {
    FakeXdotool xdotool;
    xdotool.SetOutput("search", "4194307\n");
    // The output stays set, so only the nonzero status can explain the empty result.
    xdotool.SetExitStatus("search", 1);
    // Starts non-empty so that an id left unchanged cannot pass as the empty result.
    std::string id = "unset";
    std::string printed = Printed([&] { id = ui::GetOurWindowPidUbuntu(); });
    EXPECT_EQ(id, "");
    // The message must follow the red colour code directly.
    EXPECT_NE(printed.find("\x1b[31mCould not get Orvu window"), std::string::npos) << printed;
}

// searchOutput and searchStatus feed the fake search, and expectedCalls lists what must follow it;
// an empty expectedRed means no red text may appear at all.
struct ForegroundCase {
    const char* name;
    std::string searchOutput;
    int searchStatus;
    Calls expectedCalls;  // after the search
    std::string expectedRed;
};

class MakeWindowForeground : public ::testing::TestWithParam<ForegroundCase> {};

TEST_P(MakeWindowForeground, ActivatesOnlyAPlainWindowId) {
    const ForegroundCase& c = GetParam();
    FakeXdotool xdotool;
    testing_support::TempDir scratch;
    // Outputs that try to run a command make it create this file.
    std::string output = c.searchOutput;
    // The MARK placeholder becomes a path in the scratch folder, so "12; touch MARK\n" would
    // create scratch/ran if the output were ever run as a command.
    if (std::size_t mark = output.find("MARK"); mark != std::string::npos) {
        output.replace(mark, 4, scratch / "ran");
    }
    xdotool.SetOutput("search", output);
    xdotool.SetExitStatus("search", c.searchStatus);

    std::string printed = Printed([] { ui::MakeWindowForeground(); });

    Calls expected{kSearch};
    expected.insert(expected.end(), c.expectedCalls.begin(), c.expectedCalls.end());
    EXPECT_EQ(xdotool.Calls(), expected);
    // Checked in every case, including those whose output holds no MARK.
    EXPECT_FALSE(std::filesystem::exists(scratch / "ran")) << "search output ran as a command";
    if (c.expectedRed.empty()) {
        EXPECT_EQ(printed.find("\x1b[31m"), std::string::npos) << printed;
    } else {
        EXPECT_NE(printed.find("\x1b[31m" + c.expectedRed), std::string::npos) << printed;
    }
}

// Only the first line is used, and it must be plain unsigned digits of limited length; a signed,
// overlong or empty first line, or extra text on it, is refused with a red message. Empty output
// with status 0 ends quietly.
INSTANTIATE_TEST_SUITE_P(
    SearchOutputs, MakeWindowForeground,
    ::testing::Values(
        ForegroundCase{"OneId", "4194307\n", 0, {"windowactivate 4194307"}, ""},
        ForegroundCase{"IdWithoutLineEnd", "77", 0, {"windowactivate 77"}, ""},
        ForegroundCase{
            "TwoWindowsTakesTheFirst", "4194307\n8388611\n", 0, {"windowactivate 4194307"}, ""},
        ForegroundCase{"EmptyOutputDoesNothingQuietly", "", 0, {}, ""},
        ForegroundCase{"SearchFails", "", 1, {}, "Could not get Orvu window"},
        ForegroundCase{"CommandAfterId", "12; touch MARK\n", 0, {}, "Could not get Orvu window"},
        ForegroundCase{
            "CommandSubstitution", "$(touch MARK)\n", 0, {}, "Could not get Orvu window"},
        ForegroundCase{"SecondLineIsACommand", "12\ntouch MARK\n", 0, {"windowactivate 12"}, ""},
        ForegroundCase{"SignedNumber", "-5\n", 0, {}, "Could not get Orvu window"},
        ForegroundCase{
            "TooLongForAWindowId", "123456789012345678901\n", 0, {}, "Could not get Orvu window"},
        ForegroundCase{"LeadingBlankLine", "\n12\n", 0, {}, "Could not get Orvu window"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowPlacement, FailedActivationIsReported) {
    FakeXdotool xdotool;
    xdotool.SetOutput("search", "42\n");
    // The search succeeds, so the failure can only come from activation, which must still have
    // been tried with id 42.
    xdotool.SetExitStatus("windowactivate", 1);
    std::string printed = Printed([] { ui::MakeWindowForeground(); });
    EXPECT_EQ(xdotool.Calls(), (Calls{kSearch, "windowactivate 42"}));
    EXPECT_NE(printed.find("\x1b[31mCould not activate Orvu window"), std::string::npos) << printed;
}

// A move function paired with the key combination it should send.
struct MoveCase {
    const char* name;
    void (*move)();
    std::string keys;
};

class MoveWindow : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveWindow, SendsItsKeysWithoutActivatingAnything) {
    FakeXdotool xdotool;
    std::string printed = Printed(GetParam().move);
    // Exactly one key call and no search, so a move never looks up or activates the window.
    EXPECT_EQ(xdotool.Calls(), Calls{"key " + GetParam().keys});
    EXPECT_EQ(printed.find("\x1b[31m"), std::string::npos) << printed;
}

TEST_P(MoveWindow, FailureIsReported) {
    FakeXdotool xdotool;
    // Any nonzero status, here 2, counts as a failure.
    xdotool.SetExitStatus("key", 2);
    std::string printed = Printed(GetParam().move);
    EXPECT_NE(printed.find("\x1b[31mCould not move Orvu window"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, MoveWindow,
    ::testing::Values(MoveCase{"Bottom", ui::MoveWindowToBottom, "Super_L+KP_Down"},
                      MoveCase{"Right", ui::MoveWindowToRight, "Super_L+Right"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
