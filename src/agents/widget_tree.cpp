/*
 * Finds a widget's "Contents" array and checks a "widgets" array against the form limits.
 * CheckFormLimits makes two walks over the same parsed tree. The first measures every string value
 * anywhere in the array. The second goes from widget to widget through Contents arrays only,
 * counting widgets and tracking their level. Both walks keep an explicit stack instead of
 * recursing, so deep nesting grows a vector rather than the call stack.
 */
#include "agents/widget_tree.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace agents {

const rapidjson::Value* WidgetContents(const rapidjson::Value& widget) {
    if (!widget.IsObject()) return nullptr;
    const rapidjson::Value* contents = nullptr;
    for (const auto& member : widget.GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        // The loop does not break at a match, so the last matching key with an array value wins. A
        // matching key whose value is not an array is passed over, leaving an earlier array under
        // another casing in place.
        if (member.value.IsArray() && util::json::EqualFold(key, "Contents")) {
            contents = &member.value;
        }
    }
    return contents;
}

namespace {

struct TextSizes {
    std::size_t longest = 0;      // bytes of the longest string
    std::size_t longestWord = 0;  // bytes of the longest ASCII run without a space or line break
};

void measure(std::string_view text, TextSizes& sizes) {
    sizes.longest = std::max(sizes.longest, text.size());
    std::size_t run = 0;
    for (char c : text) {
        // (c & 0x80) is set for every byte of a multi-byte UTF-8 character, so such text ends a
        // run. For example, "ab cde" gives longestWord 3.
        const bool breaks = c == ' ' || c == '\n' || c == '\t' || (c & 0x80) != 0;
        run = breaks ? 0 : run + 1;
        sizes.longestWord = std::max(sizes.longestWord, run);
    }
}

// The strings anywhere inside the value, measured without recursion.
TextSizes measureStrings(const rapidjson::Value& root) {
    TextSizes sizes;
    std::vector<const rapidjson::Value*> pending{&root};
    while (!pending.empty()) {
        const rapidjson::Value* value = pending.back();
        pending.pop_back();
        if (value->IsString()) {
            measure(std::string_view(value->GetString(), value->GetStringLength()), sizes);
        } else if (value->IsArray()) {
            for (const auto& element : value->GetArray()) pending.push_back(&element);
        } else if (value->IsObject()) {
            // Only member values are pushed, so object keys are never measured.
            for (const auto& member : value->GetObject()) pending.push_back(&member.value);
        }
    }
    return sizes;
}

}  // namespace

std::optional<std::string> CheckFormLimits(const rapidjson::Value& widgets) {
    if (!widgets.IsArray()) return std::nullopt;
    const TextSizes sizes = measureStrings(widgets);
    // Text limits are checked over the whole array first, including strings in non-widget members.
    // When several limits are exceeded, the first one in this order is the reason reported.
    if (sizes.longest > kMaxWidgetTextBytes) {
        return "its form has a text of " + std::to_string(sizes.longest) +
               " bytes, more than the " + std::to_string(kMaxWidgetTextBytes) + " allowed";
    }
    if (sizes.longestWord > kMaxWidgetWordBytes) {
        return "its form has a word of " + std::to_string(sizes.longestWord) +
               " bytes without a space, more than the " + std::to_string(kMaxWidgetWordBytes) +
               " allowed";
    }
    std::size_t count = 0;
    // Each entry is a widget and its level, the top level being 1.
    std::vector<std::pair<const rapidjson::Value*, std::size_t>> pending;
    // Any element counts as a widget, even one that is not an object; WidgetContents gives nullptr
    // for it, so it simply adds no children.
    for (const auto& element : widgets.GetArray()) pending.emplace_back(&element, 1);
    while (!pending.empty()) {
        auto [widget, level] = pending.back();
        pending.pop_back();
        // With kMaxFormWidgets at 100, the 101st widget popped fails here. With kMaxFormNesting at
        // 16, a widget at level 17 fails the next check.
        if (++count > kMaxFormWidgets) {
            return "its form has more than the " + std::to_string(kMaxFormWidgets) +
                   " widgets allowed";
        }
        if (level > kMaxFormNesting) {
            return "its form nests widgets more than the " + std::to_string(kMaxFormNesting) +
                   " levels allowed";
        }
        if (const rapidjson::Value* contents = WidgetContents(*widget)) {
            for (const auto& element : contents->GetArray())
                pending.emplace_back(&element, level + 1);
        }
    }
    return std::nullopt;
}

}  // namespace agents
