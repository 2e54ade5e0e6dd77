#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm.h>

namespace ui {

// The lines of a text as a column of clickable labels.
class ChatSuggestions {
public:
    ChatSuggestions();
    Gtk::Box& Create();
    Gtk::Box& box() { return box_; }

    void SetData(const std::string& text);
    void SyncLabels(const std::vector<std::string>& lines);
    void Show();

    std::function<void(const std::string&)> ClickCallback;

    const std::vector<std::unique_ptr<Gtk::Label>>& labels() const { return labels_; }
    const std::vector<std::unique_ptr<Gtk::EventBox>>& events() const { return events_; }

private:
    bool OnLabelClick(Gtk::EventBox& eventBox, GdkEventButton* event);

    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    std::vector<std::unique_ptr<Gtk::Label>> labels_;
    std::vector<std::unique_ptr<Gtk::EventBox>> events_;
    Glib::RefPtr<Gtk::CssProvider> cssProvider;
    Glib::RefPtr<Gdk::Cursor> handCursor;
    Glib::RefPtr<Gdk::Cursor> defaultCursor;
};

}  // namespace ui
