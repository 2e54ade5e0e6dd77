#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// The lines of a text as a column of clickable labels. Each is also a button for the keyboard
// and for assistive technologies: a Tab stop that Return or Space uses as a click does.
class ChatSuggestions {
public:
    ChatSuggestions();
    ChatSuggestions(const ChatSuggestions&) = delete;
    ChatSuggestions& operator=(const ChatSuggestions&) = delete;

    Gtk::Box& Create();
    Gtk::Box& box() { return box_; }

    void SetData(const std::string& text);
    void SyncLabels(const std::vector<std::string>& lines);
    void Show();
    // Tells the screen reader how many suggestions there are now, if any.
    void AnnounceCount();

    std::function<void(const std::string&)> ClickCallback;

    const std::vector<std::unique_ptr<Gtk::Label>>& labels() const { return labels_; }
    const std::vector<std::unique_ptr<Gtk::EventBox>>& events() const { return events_; }

    // Splits at every "\n" and nothing else; an empty text is one empty line.
    static std::vector<std::string> SplitLines(const std::string& text);

private:
    bool OnLabelClick(Gtk::EventBox& eventBox, GdkEventButton* event);
    bool onLabelKey(Gtk::EventBox& eventBox, GdkEventKey* event);
    void use(Gtk::EventBox& eventBox);
    void addLabel(const std::string& line);
    void setHover(Gtk::EventBox& eventBox, Gtk::Label& label, bool hover);

    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    std::vector<std::unique_ptr<Gtk::Label>> labels_;
    std::vector<std::unique_ptr<Gtk::EventBox>> events_;
    Glib::RefPtr<Gtk::CssProvider> cssProvider;
    Glib::RefPtr<Gdk::Cursor> handCursor;
    Glib::RefPtr<Gdk::Cursor> defaultCursor;

    // A click callback may set new data (a memory write), which replaces the very event box
    // whose handler is still running; the old widgets are kept here, out of the box, until the
    // next SyncLabels outside a click.
    int clickDepth_ = 0;
    std::vector<std::unique_ptr<Gtk::Label>> retiredLabels_;
    std::vector<std::unique_ptr<Gtk::EventBox>> retiredEvents_;
};

}  // namespace ui
