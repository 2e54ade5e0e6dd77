#pragma once
// One widget of an agent's form, and what it may ask of the form it is built into. Each kind
// of widget is one class in a file of its own (form_*.hpp) and one row of the table in
// form_widgets.cpp, which builds a widget from its decoded object.
//
// Lifetimes: the form (its FormHost) owns its widgets and outlives them; a widget's GTK
// widget is managed by the box it is packed into, while what a kind owns besides (the chat
// widgets) lives as long as the kind's object, which the form destroys before its box.

#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <gtkmm.h>

#include "agents/agent.hpp"
#include "ui/agent_form.hpp"
#include "util/print.hpp"

namespace ui {

// What a widget kind may call back into. GTK main thread only.
class FormHost {
public:
    // The send action: `button`, when given, is insensitive while the request runs.
    virtual void onBtnSubmitClick(Gtk::Button* button) = 0;
    // A key press in the chat entry before the entry handles it; true when it was taken.
    virtual bool OnKeyPress(Gtk::TextView& textView, GdkEventKey* event) = 0;
    virtual void OnChatSuggestionsLabelClick(const std::string& text) = 0;
    // Names a field after the label built just before it, or else after its memory slot.
    virtual void LabelField(Gtk::Widget& field, const AgentWidget& agentWidget) = 0;
    // The name the chat history shows on the answers.
    virtual std::string AnswerName() const = 0;

protected:
    ~FormHost() = default;
};

class FormWidget {
public:
    explicit FormWidget(std::string memoryName) : memoryName_(std::move(memoryName)) {}
    FormWidget(const FormWidget&) = delete;
    FormWidget& operator=(const FormWidget&) = delete;
    virtual ~FormWidget() = default;

    // The widget placed in the form, or none when it could not be made.
    virtual Gtk::Widget* widget() const = 0;
    const std::string& memoryName() const { return memoryName_; }

    // Writes what the user entered or chose to `memory`; most kinds hold nothing to send.
    virtual void ReadInto(agents::MemoryMap& /*memory*/) const {}
    // The memory slot this widget is bound to now holds `value`.
    virtual void OnMemory(const std::string& /*value*/, bool /*formShown*/) {}
    virtual void SetVisible(bool visible) {
        if (visible) {
            widget()->show_all();
        } else {
            widget()->hide();
        }
    }
    // Enters this widget in the form's primary widgets when it is one of them.
    virtual void TakePrimary(PrimaryWidgets& /*primary*/) {}
    // The label that names the field built next, given the one pending before this widget:
    // anything built in between breaks the tie.
    virtual Gtk::Label* LabelForNext(Gtk::Label* /*pending*/) { return nullptr; }

private:
    std::string memoryName_;
};

// The widget of the decoded object, or none when its type names no kind.
std::unique_ptr<FormWidget> MakeFormWidget(const AgentWidget& agentWidget, FormHost& host);

// GTK reports a failed construction with a missing object; without a widget the form cannot
// be built, so the program stops.
template <typename W>
W* Require(W* widget, std::string_view prefix) {
    if (widget != nullptr && widget->gobj() != nullptr) return widget;
    std::string message = std::string(prefix) + "widget could not be created";
    std::cerr << message << std::endl;
    util::Fatal(message);
}

inline void SetSideMargins(Gtk::Widget& widget, int margin) {
    widget.set_margin_start(margin);
    widget.set_margin_end(margin);
}

}  // namespace ui
