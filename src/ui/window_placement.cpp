/*
 * Drives the program's window through the xdotool command line: it finds the visible window by
 * class name and activates the first match, or sends key chords that move the focused window right
 * or to the bottom. Failures print a red message instead of returning an error.
 */
#include "ui/window_placement.hpp"

#include <algorithm>
#include <string_view>

#include "util/files.hpp"
#include "util/print.hpp"

namespace ui {
namespace {

constexpr std::string_view kNoWindow = "Could not get Orvu window";
constexpr std::string_view kNotActivated = "Could not activate Orvu window";
constexpr std::string_view kNotMoved = "Could not move Orvu window";

// X11 window ids are 32-bit; a longer run of digits is not an id.
constexpr std::size_t kMaxIdDigits = 10;

// Guards the command line built from xdotool's output: only 1 to 10 decimal digits pass, so
// "41943047" passes while "" or "4194 3047" do not.
bool isWindowId(std::string_view text) {
    return !text.empty() && text.size() <= kMaxIdDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void runOrComplain(const std::string& commandLine, std::string_view failureMessage) {
    if (util::RunCommand(commandLine).error) util::PrintRed(failureMessage);
}

}  // namespace

// Returns the ids xdotool prints, one per line with the last newline removed, or an empty string
// after a failed command.
std::string GetOurWindowPidUbuntu() {
    util::TextResult result = util::RunCommand("xdotool search --onlyvisible --classname TALVERO");
    if (result.error) {
        util::PrintRed(kNoWindow);
        return {};
    }
    if (!result.text.empty() && result.text.back() == '\n') result.text.pop_back();
    return result.text;
}

void MakeWindowForeground() {
    std::string output = GetOurWindowPidUbuntu();
    if (output.empty()) return;
    // Several matching windows print several lines; the first one is as good as any.
    std::string_view firstLine = std::string_view(output).substr(0, output.find('\n'));
    if (!isWindowId(firstLine)) {
        util::PrintRed(kNoWindow);
        return;
    }
    runOrComplain("xdotool windowactivate " + std::string(firstLine), kNotActivated);
}

void MoveWindowToBottom() {
    // The key chord goes to whichever window has focus; no window id is involved.
    runOrComplain("xdotool key Super_L+KP_Down", kNotMoved);
}

void MoveWindowToRight() {
    runOrComplain("xdotool key Super_L+Right", kNotMoved);
}

}  // namespace ui
