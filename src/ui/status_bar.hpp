#pragma once

#include <string>

#include <gtkmm.h>

namespace ui {

// One status section: a status bar whose "Main" context always holds exactly one message.
class Status {
public:
    void Create();
    void SetText(const std::string& str);
    std::string Text() const { return text_; }
    Gtk::Statusbar* StatusBar() { return created_ ? &statusBar_ : nullptr; }

private:
    Gtk::Statusbar statusBar_;
    std::string text_;
    bool created_ = false;
};

}  // namespace ui
