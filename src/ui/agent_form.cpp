/*
 * Decodes an agent's widget objects into AgentWidget records. The parsed-value overload fills the
 * scalar and list members through one ObjectReader; the raw-text overload parses first, reuses
 * that decoder, then stores each nested widget that agents::WidgetContents finds as its own
 * serialized JSON text.
 */
#include "ui/agent_form.hpp"

#include <rapidjson/document.h>

#include "agents/widget_tree.hpp"
#include "util/json.hpp"

namespace ui {

AgentWidget DecodeAgentWidget(const rapidjson::Value& object) {
    AgentWidget widget;
    util::json::ObjectReader reader;
    reader.String("type", widget.Type)
        .String("title", widget.Title)
        .String("size", widget.Size)
        .Bool("primary", widget.Primary)
        .String("action", widget.Action)
        .String("memory", widget.Memory)
        .StringList("values", widget.Values)
        .StringList("text", widget.Text);
    // Type errors are not reported: what decoded is kept, the rest stays at its default.
    (void)reader.Read(object);
    return widget;
}

AgentWidget DecodeAgentWidget(std::string_view raw) {
    rapidjson::Document doc;
    // Text that ParseWhole rejects yields a widget with every member at its default.
    if (util::json::ParseWhole(raw, doc)) return AgentWidget{};
    AgentWidget widget = DecodeAgentWidget(static_cast<const rapidjson::Value&>(doc));
    if (const rapidjson::Value* contents = agents::WidgetContents(doc)) {
        for (const auto& element : contents->GetArray()) {
            // Each nested object becomes standalone text, so Contents keeps no reference into the
            // parsed document.
            widget.Contents.push_back(util::json::Serialize(element));
        }
    }
    return widget;
}

}  // namespace ui
