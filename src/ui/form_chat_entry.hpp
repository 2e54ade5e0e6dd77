#pragma once
// The query entry: Return in it sends, and it is the form's entry and first focus.

#include "ui/chat_entry.hpp"
#include "ui/form_widget.hpp"

namespace ui {

class FormChatEntry : public FormWidget {
public:
    FormChatEntry(const AgentWidget& agentWidget, FormHost& host) : FormWidget(agentWidget.Memory) {
        widget_ = &entry_.Create();
        entry_.textView().signal_key_press_event().connect(
            [&host, view = &entry_.textView()](GdkEventKey* event) {
                return host.OnKeyPress(*view, event);
            },
            false);  // before the text view's own handler, which would insert the line break
        entry_.GrabFocus();
    }

    Gtk::Widget* widget() const override { return widget_; }
    ChatEntry& entry() { return entry_; }
    void TakePrimary(PrimaryWidgets& primary) override { primary.ChatEntry = &entry_; }

private:
    ChatEntry entry_;
    Gtk::Widget* widget_ = nullptr;
};

}  // namespace ui
