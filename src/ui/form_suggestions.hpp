#pragma once
// Suggested queries read from its memory slot; clicking one sends it.

#include "ui/chat_suggestions.hpp"
#include "ui/form_widget.hpp"

namespace ui {

class FormSuggestions : public FormWidget {
public:
    FormSuggestions(const AgentWidget& agentWidget, FormHost& host)
        : FormWidget(agentWidget.Memory), widget_(&suggestions_.Create()) {
        suggestions_.ClickCallback = [&host](const std::string& text) {
            host.OnChatSuggestionsLabelClick(text);
        };
    }

    Gtk::Widget* widget() const override { return widget_; }
    ChatSuggestions& suggestions() { return suggestions_; }
    // A hidden form gets the new labels but stays hidden until it is shown.
    void OnMemory(const std::string& value, bool formShown) override {
        suggestions_.SetData(value);
        if (formShown) {
            suggestions_.AnnounceCount();
        } else {
            suggestions_.box().hide();
        }
    }

private:
    ChatSuggestions suggestions_;
    Gtk::Widget* widget_;
};

}  // namespace ui
