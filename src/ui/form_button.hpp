#pragma once
// A button; the one whose action is "submit" sends the query and is the form's send button.

#include "ui/form_widget.hpp"

namespace ui {

class FormButton : public FormWidget {
public:
    FormButton(const AgentWidget& agentWidget, FormHost& host)
        : FormWidget(agentWidget.Memory),
          button_(Require(Gtk::make_managed<Gtk::Button>(agentWidget.Title), "Button: ")),
          submits_(agentWidget.Action == "submit") {
        SetSideMargins(*button_, 20);
        if (submits_) {
            button_->signal_clicked().connect(
                [&host, button = button_] { host.onBtnSubmitClick(button); });
        }
    }

    Gtk::Widget* widget() const override { return button_; }
    void TakePrimary(PrimaryWidgets& primary) override {
        if (submits_) primary.button = button_;
    }

private:
    Gtk::Button* button_;
    bool submits_;
};

}  // namespace ui
