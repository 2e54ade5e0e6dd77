#include "ui/form_build.hpp"

#include "agents/widget_tree.hpp"
#include "util/json.hpp"

namespace ui {

std::size_t BuildCost(const AgentWidget& widget) {
    std::size_t bytes = widget.Title.size();
    for (const std::string& value : widget.Values) bytes += value.size();
    for (const std::string& text : widget.Text) bytes += text.size();
    return 1 + bytes / 256;
}

FormBuild::FormBuild(const std::vector<std::string>& rawWidgets) {
    for (const std::string& raw : rawWidgets) {
        auto document = std::make_unique<rapidjson::Document>();
        if (util::json::ParseWhole(raw, *document)) continue;
        documents_.push_back(std::move(document));
    }
    // A stack: the first widget on top.
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it)
        pending_.push_back(it->get());
}

const AgentWidget& FormBuild::Peek() {
    if (next_) return *next_;
    const rapidjson::Value& object = *pending_.back();
    pending_.pop_back();
    // An explicit stack rather than recursion: deep nesting cannot exhaust the call stack, and
    // the work grows with the size of the text, whatever the depth.
    if (const rapidjson::Value* contents = agents::WidgetContents(object)) {
        for (auto it = contents->End(); it != contents->Begin();) pending_.push_back(&*--it);
    }
    next_ = DecodeAgentWidget(object);
    return *next_;
}

AgentWidget FormBuild::Take() {
    Peek();
    AgentWidget taken = std::move(*next_);
    next_.reset();
    return taken;
}

}  // namespace ui
