#pragma once
// The records of an agent's form, built from the widget objects of its file.

#include <memory>
#include <string>
#include <vector>

#include <gtkmm.h>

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
    std::vector<std::string> Contents;  // raw JSON widget objects
};

// Decodes a widget object's raw JSON text; a decoding failure leaves defaults.
AgentWidget DecodeAgentWidget(std::string_view raw);

// One built widget of a form.
struct OrvWidget {
    Gtk::Widget* Widget = nullptr;  // placed in the form
    std::string MemoryName;
    Gtk::TextView* TextView = nullptr;
    std::unique_ptr<ChatList> chatList;
    std::unique_ptr<ChatEntry> chatEntry;
    std::unique_ptr<ChatSuggestions> Suggestions;
    Gtk::ComboBoxText* Combo = nullptr;
    std::vector<std::string> Texts;
    std::vector<std::string> Values;
    // Owns the GTK widgets made for this record.
    std::vector<std::unique_ptr<Gtk::Widget>> owned;
};

struct PrimaryWidgets {
    Gtk::Button* button = nullptr;
    ChatList* chatList = nullptr;
    ChatEntry* chatEntry = nullptr;
};

}  // namespace ui
