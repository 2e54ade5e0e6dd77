#pragma once
// An editable text area in a framed scrolled window; its text goes to its memory slot.

#include "ui/focus_mark.hpp"
#include "ui/form_widget.hpp"
#include "ui/gtk_helpers.hpp"

namespace ui {

// A new, unpacked scrolled window with an etched frame (managed: pack it or delete it).
inline Gtk::ScrolledWindow* TextScrolledWindow(util::Error& error) {
    auto* window = Gtk::make_managed<Gtk::ScrolledWindow>();
    if (window == nullptr || window->gobj() == nullptr) {
        error = "Unable to create ScrolledWindow";
        util::PrintOrv(std::string(util::Red) + *error + std::string(util::Reset));
        return nullptr;
    }
    window->set_shadow_type(Gtk::SHADOW_ETCHED_IN);
    // Its text view takes the focus; the window around it is no stop of its own.
    window->set_can_focus(false);
    error.reset();
    return window;
}

class FormTextArea : public FormWidget {
public:
    FormTextArea(const AgentWidget& agentWidget, FormHost& host)
        : FormWidget(agentWidget.Memory), scrolled_(newScrolled()) {
        SetSideMargins(*scrolled_, 20);
        textView_ = Require(Gtk::make_managed<Gtk::TextView>(), "Unable to create TextView:");
        textView_->set_border_width(10);
        WrapWhenAllocated(*textView_, Gtk::WRAP_WORD_CHAR);
        // Tab moves on through the form, as everywhere else in it.
        textView_->set_accepts_tab(false);
        textView_->get_buffer()->set_text(agentWidget.Title);
        scrolled_->add(*textView_);
        MarkFocus(*textView_, *scrolled_);
        host.LabelField(*textView_, agentWidget);
    }

    Gtk::Widget* widget() const override { return scrolled_; }
    Gtk::TextView& textView() const { return *textView_; }
    void ReadInto(agents::MemoryMap& memory) const override {
        memory[memoryName()] = textView_->get_buffer()->get_text(true);
    }

private:
    static Gtk::ScrolledWindow* newScrolled() {
        util::Error error;
        Gtk::ScrolledWindow* scrolled = TextScrolledWindow(error);
        if (scrolled == nullptr) {
            std::cerr << *error << std::endl;
            util::Fatal(*error);
        }
        return scrolled;
    }

    Gtk::ScrolledWindow* scrolled_;
    Gtk::TextView* textView_ = nullptr;
};

}  // namespace ui
