#pragma once
// A line of text; it names the text area or drop-down built right after it.

#include "ui/form_widget.hpp"

namespace ui {

class FormLabel : public FormWidget {
public:
    FormLabel(const AgentWidget& agentWidget, FormHost& /*host*/)
        : FormWidget(agentWidget.Memory),
          label_(Require(Gtk::make_managed<Gtk::Label>(agentWidget.Title), "Label: ")) {}

    Gtk::Widget* widget() const override { return label_; }
    Gtk::Label* LabelForNext(Gtk::Label* /*pending*/) override { return label_; }

private:
    Gtk::Label* label_;
};

}  // namespace ui
