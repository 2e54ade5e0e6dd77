/*
 * Makes a chat list into a form widget: the list creates its widget in the initializer, takes the
 * host's answer name, and becomes the form's primary chat list.
 */
#pragma once
// The conversation's chats; it is the form's chat list.

#include "ui/chat_list.hpp"
#include "ui/form_widget.hpp"

namespace ui {

class FormChatHistory : public FormWidget {
public:
    FormChatHistory(const AgentWidget& agentWidget, FormHost& host)
        : FormWidget(agentWidget.Memory), widget_(list_.Create()) {
        list_.SetAnswerName(host.AnswerName());
    }

    Gtk::Widget* widget() const override { return widget_; }
    ChatList& list() { return list_; }
    // Shows or hides the list itself as well as the packed widget.
    void SetVisible(bool visible) override {
        FormWidget::SetVisible(visible);
        if (visible) {
            list_.Show();
        } else {
            list_.Hide();
        }
    }
    void TakePrimary(PrimaryWidgets& primary) override { primary.ChatList = &list_; }

private:
    ChatList list_;
    Gtk::Widget* widget_;
};

}  // namespace ui
