/*
 * Builds and trims formatted text while keeping its runs tidy. Append adds text and stretches the
 * last run when the style is the same, so neighbouring runs always differ in style. The second
 * Append copies another text run by run and shifts its blocks. Truncate cuts the text, the runs
 * and the blocks together. CountChars and IsOpenableLink are helpers on plain byte strings.
 */
#include "markdown/formatted_text.hpp"

#include <algorithm>
#include <cctype>

namespace markdown {

std::vector<std::string> Style::Names() const {
    std::vector<std::string> names;
    if (heading > 0) names.push_back("h" + std::to_string(heading));
    if (strong) names.push_back("strong");
    if (emphasis) names.push_back("emphasis");
    if (code) names.push_back("code");
    if (codeBlock) names.push_back("code-block");
    if (quote) names.push_back("quote");
    if (rule) names.push_back("rule");
    if (indent > 0) names.push_back("indent-" + std::to_string(indent));
    if (!link.empty()) names.push_back("link");
    return names;
}

// An empty piece adds no run, so no run has zero length; appending "ab" and then "cd" in the same
// style leaves one run [0,4).
void Formatted::Append(std::string_view more, const Style& style) {
    if (more.empty()) return;
    const std::size_t begin = text.size();
    text.append(more);
    if (!runs.empty() && runs.back().style == style) {
        runs.back().end = text.size();
    } else {
        runs.push_back(Run{begin, text.size(), style});
    }
}

void Formatted::Append(const Formatted& other) {
    const std::size_t offset = text.size();
    for (const Run& run : other.runs) {
        Append(std::string_view(other.text).substr(run.begin, run.end - run.begin), run.style);
    }
    // Each copied block is shifted by this text's length before the append; with 10 bytes already
    // here, a block at byte 3 of the other text lands at 13.
    for (Block block : other.blocks) {
        block.sourceStart = 0;  // the other text's source offsets mean nothing here
        block.visibleStart += offset;
        blocks.push_back(block);
    }
}

// With 10 bytes and runs [0,4) and [4,10), Truncate(6) leaves [0,4) and [4,6); a run starting at
// the cut or later is dropped, and a block starting exactly at the cut stays.
void Formatted::Truncate(std::size_t bytes) {
    if (bytes >= text.size()) return;
    text.resize(bytes);
    while (!runs.empty() && runs.back().begin >= bytes) runs.pop_back();
    if (!runs.empty()) runs.back().end = std::min(runs.back().end, bytes);
    while (!blocks.empty() && blocks.back().visibleStart > bytes) blocks.pop_back();
}

std::size_t CountChars(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Each byte that is not a UTF-8 continuation byte (10xxxxxx) starts a code point, so "é"
        // (two bytes) counts as 1.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool IsOpenableLink(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(address.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "mailto") return colon + 1 < address.size();
    // A web address needs a host: "http:foo" or "https:///x" would leave the browser guessing.
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = address.substr(colon + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

}  // namespace markdown
