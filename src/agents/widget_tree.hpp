#pragma once
// The tree of an agent's form as written in its file: widget objects whose "Contents" hold
// further widget objects. The loader checks the tree against the form limits and the form is
// built from it, both walking the same parsed tree once.

#include <cstddef>
#include <optional>
#include <string>

#include <rapidjson/document.h>

namespace agents {

// Limits that no real agent comes near (the agents that come with the program have a dozen
// widgets, three levels and a few hundred bytes of text). A file beyond one is refused as a
// whole, with a log line, so that neither loading it nor building its form holds up the window.
inline constexpr std::size_t kMaxAgentFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxFormWidgets = 100;
inline constexpr std::size_t kMaxFormNesting = 16;
inline constexpr std::size_t kMaxWidgetTextBytes = 4 * 1024;
// ASCII text without a space or line break that does not fit a line is broken inside it, at a
// cost that grows with both its length and its paragraph's: in a form's narrow text area, a text
// at the limit made of runs of 1,000 bytes took some 40 ms per layout, and a text view lays its
// text out more than once. No prose or link of a real agent comes near this. Text in scripts
// written without spaces (Chinese, Japanese) can break between any two characters, so non-ASCII
// bytes end a run.
inline constexpr std::size_t kMaxWidgetWordBytes = 256;

// The "Contents" array of a widget object by the key rules of agent files (any case, the later
// of two keys); nullptr when it has none, or when the value is not an array.
const rapidjson::Value* WidgetContents(const rapidjson::Value& widget);

// Why the form of a "widgets" array goes beyond the limits above, or nothing when it does not.
// Every element counts as a widget, at every level, and every string inside it as a text.
std::optional<std::string> CheckFormLimits(const rapidjson::Value& widgets);

}  // namespace agents
