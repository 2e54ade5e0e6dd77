#pragma once

#include <gtkmm.h>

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
    ChatItem(const ChatItem&) = delete;
    ChatItem& operator=(const ChatItem&) = delete;

    Gtk::Box& box() { return box_; }
    Gtk::Frame& frame() { return frame_; }
    Gtk::TextView& textView() { return textView_; }

    util::Error SetText(const std::string& text);
    // SetText unless the item already shows exactly this text. A streamed answer refreshes
    // every item of the conversation, so an unchanged item must cost next to nothing.
    void UpdateText(const std::string& text);
    void Show();
    void Hide();
    void SetCssClass(const std::string& className, const Glib::RefPtr<Gtk::CssProvider>& provider);

    // Styles the item as a bubble of the conversation: the user's chats get "green_bg" and an
    // indent at the start, all others an indent at the end; the text becomes read-only. What
    // an earlier call gave the item stays; a step already taken is skipped without a GTK call.
    void StyleAsListItem(bool fromUser, const Glib::RefPtr<Gtk::CssProvider>& provider);

  private:
    Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Frame frame_;
    Gtk::TextView textView_;
    // The text last put into the buffer; trusted only while the buffer has not changed since.
    std::string shownText_;
    bool shownTextValid_ = false;
    // The provider already attached to the text view: adding it again would restyle the view.
    Glib::RefPtr<Gtk::CssProvider> attachedProvider_;
    // The steps StyleAsListItem has taken.
    bool styledAsUser_ = false;
    bool styledAsOther_ = false;
    bool readOnly_ = false;
};

// Makes a new item; see the constructor.
std::unique_ptr<ChatItem> CreateChatItem(const ogpt::Chat* chat);

}  // namespace ui
