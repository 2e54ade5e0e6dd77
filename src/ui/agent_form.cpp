#include "ui/agent_form.hpp"

#include <rapidjson/document.h>

#include "util/json.hpp"

namespace ui {

AgentWidget DecodeAgentWidget(std::string_view raw) {
    AgentWidget widget;
    rapidjson::Document doc;
    if (util::json::ParseWhole(raw, doc)) return widget;

    util::json::ObjectReader reader;
    reader.String("type", widget.Type)
        .String("title", widget.Title)
        .String("size", widget.Size)
        .Bool("primary", widget.Primary)
        .String("action", widget.Action)
        .String("memory", widget.Memory)
        .StringList("values", widget.Values)
        .StringList("text", widget.Text)
        .Field("Contents", [&widget](const rapidjson::Value& value) {
            if (!value.IsArray()) return false;
            widget.Contents.clear();
            for (const auto& element : value.GetArray()) {
                widget.Contents.push_back(util::json::Serialize(element));
            }
            return true;
        });
    // Type errors are not reported: what decoded is kept, the rest stays at its default.
    (void)reader.Read(doc);
    return widget;
}

}  // namespace ui
