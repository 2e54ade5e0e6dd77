#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "ogpt/chat.hpp"
#include "util/error.hpp"

namespace ui {

// One bubble: a framed, word-wrapped text view in a horizontal box.
class ChatItem {
  public:
    // With a chat, shows its UserText; with nullptr the item is an (editable, empty) entry.
    explicit ChatItem(const ogpt::Chat* chat);
    ~ChatItem();
    ChatItem(const ChatItem&) = delete;
    ChatItem& operator=(const ChatItem&) = delete;

    Gtk::Box& box() { return box_; }
    Gtk::Frame& frame() { return frame_; }
    Gtk::TextView& textView() { return textView_; }

    util::Error SetText(const std::string& text);
    // Whether the item shows exactly this text now (reads the whole buffer).
    bool ShowsText(const std::string& text);
    void Show();
    void Hide();
    void SetCssClass(const std::string& className, const Glib::RefPtr<Gtk::CssProvider>& provider);

    // Called when the text changes other than through SetText.
    std::function<void()> OnOutsideEdit;

  private:
    Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Frame frame_;
    Gtk::TextView textView_;
    bool settingText_ = false;
    // Someone else may hold the buffer longer than this item lives.
    sigc::connection bufferChanged_;
    // The provider already attached to the text view: adding it again would restyle the view.
    Glib::RefPtr<Gtk::CssProvider> attachedProvider_;
};

// Makes a new item; see the constructor.
std::unique_ptr<ChatItem> CreateChatItem(const ogpt::Chat* chat);

}  // namespace ui
