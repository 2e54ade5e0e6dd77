#pragma once
// A vertical box; it neither holds a value nor breaks the tie of a label to the next field.

#include "ui/form_widget.hpp"

namespace ui {

class FormBox : public FormWidget {
public:
    FormBox(const AgentWidget& agentWidget, FormHost& /*host*/)
        : FormWidget(agentWidget.Memory),
          box_(Require(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0), "Box: ")) {}

    Gtk::Widget* widget() const override { return box_; }
    Gtk::Label* LabelForNext(Gtk::Label* pending) override { return pending; }

private:
    Gtk::Box* box_;
};

}  // namespace ui
