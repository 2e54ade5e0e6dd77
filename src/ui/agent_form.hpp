#pragma once
// The records of an agent's form, built from the widget objects of its file.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm.h>
#include <rapidjson/document.h>

#include "ui/chat_entry.hpp"
#include "ui/chat_list.hpp"
#include "ui/chat_suggestions.hpp"

namespace ui {

// The decoded form of one widget object.
struct AgentWidget {
    std::string Type;
    std::string Title;
    std::string Size;
    bool Primary = false;
    std::string Action;
    std::string Memory;
    std::vector<std::string> Values;
    std::vector<std::string> Text;
    std::vector<std::string> Contents;  // raw JSON text of each nested widget object
};

// Decodes a widget object's raw JSON text. Keys match in any case, an exact match first; a
// member that does not decode keeps its default, and so does everything when the text is not
// a JSON object.
AgentWidget DecodeAgentWidget(std::string_view raw);
// The same for a parsed widget object, leaving Contents empty: the form is built by walking the
// parsed tree, so that nested contents are never written out and parsed again.
AgentWidget DecodeAgentWidget(const rapidjson::Value& object);

// The widgets a form needs for a conversation; when a form has several candidates, the last
// one built wins. The pointers refer to widgets of the agent's form (see form_widget.hpp).
struct PrimaryWidgets {
    Gtk::Button* button = nullptr;
    ui::ChatList* ChatList = nullptr;
    ui::ChatEntry* ChatEntry = nullptr;
};

}  // namespace ui
