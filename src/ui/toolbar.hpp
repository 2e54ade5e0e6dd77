#pragma once

#include <functional>
#include <string>

#include <gtkmm.h>

namespace ui {

// The window's toolbar: "AI Bots" or "Home", blank expanding space, "Settings" or "Inspect",
// a separator, "Down" and "Right".
class Toolbar {
public:
    struct Actions {
        std::function<void()> home;
        std::function<void()> settings;
        std::function<void()> inspect;
        std::function<void()> down;
        std::function<void()> right;
    };

    Gtk::Toolbar& Create(const Actions& actions);
    void ChangeConfigButton(bool isMain);
    void ShowBackButton();
    void ShowHomeButton();

    // The tool button with that label, or nullptr.
    Gtk::ToolButton* Button(const std::string& label);
    // The button that opens the menu of the items that do not fit.
    Gtk::Widget* OverflowButton();

private:
    void LoadImages();
    Gtk::ToolButton& newButton(Glib::RefPtr<Gdk::Pixbuf> icon, const std::string& label,
                               const std::string& tooltip);
    void nameOverflowButton();

    Glib::RefPtr<Gdk::Pixbuf> imgHome, imgBack, imgRightAlign, imgBottomAlign, imgSettings,
        imgInspect;
    Gtk::Toolbar toolbar;
    Gtk::ToolButton* homeTb = nullptr;
    Gtk::ToolButton* backTb = nullptr;
    Gtk::ToolButton* settingsTB = nullptr;
    Gtk::ToolButton* inspectTB = nullptr;
};

}  // namespace ui
