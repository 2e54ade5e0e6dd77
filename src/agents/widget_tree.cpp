#include "agents/widget_tree.hpp"

#include <utility>
#include <vector>

#include "util/json.hpp"

namespace agents {

const rapidjson::Value* WidgetContents(const rapidjson::Value& widget) {
    if (!widget.IsObject()) return nullptr;
    const rapidjson::Value* contents = nullptr;
    for (const auto& member : widget.GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        if (member.value.IsArray() && util::json::EqualFold(key, "Contents")) {
            contents = &member.value;
        }
    }
    return contents;
}

namespace {

// The longest string anywhere inside the value, found without recursion.
std::size_t LongestString(const rapidjson::Value& root) {
    std::size_t longest = 0;
    std::vector<const rapidjson::Value*> pending{&root};
    while (!pending.empty()) {
        const rapidjson::Value* value = pending.back();
        pending.pop_back();
        if (value->IsString()) {
            longest = std::max<std::size_t>(longest, value->GetStringLength());
        } else if (value->IsArray()) {
            for (const auto& element : value->GetArray()) pending.push_back(&element);
        } else if (value->IsObject()) {
            for (const auto& member : value->GetObject()) pending.push_back(&member.value);
        }
    }
    return longest;
}

}  // namespace

std::optional<std::string> CheckFormLimits(const rapidjson::Value& widgets) {
    if (!widgets.IsArray()) return std::nullopt;
    if (std::size_t longest = LongestString(widgets); longest > MaxWidgetTextBytes) {
        return "its form has a text of " + std::to_string(longest) + " bytes, more than the " +
               std::to_string(MaxWidgetTextBytes) + " allowed";
    }
    std::size_t count = 0;
    // Each entry is a widget and its level, the top level being 1.
    std::vector<std::pair<const rapidjson::Value*, std::size_t>> pending;
    for (const auto& element : widgets.GetArray()) pending.emplace_back(&element, 1);
    while (!pending.empty()) {
        auto [widget, level] = pending.back();
        pending.pop_back();
        if (++count > MaxFormWidgets) {
            return "its form has more than the " + std::to_string(MaxFormWidgets) +
                   " widgets allowed";
        }
        if (level > MaxFormNesting) {
            return "its form nests widgets more than the " + std::to_string(MaxFormNesting) +
                   " levels allowed";
        }
        if (const rapidjson::Value* contents = WidgetContents(*widget)) {
            for (const auto& element : contents->GetArray()) pending.emplace_back(&element, level + 1);
        }
    }
    return std::nullopt;
}

}  // namespace agents
