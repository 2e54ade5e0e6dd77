#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ogpt/chat.hpp"
#include "ui/chat_item.hpp"

namespace ui {

// A scrolling column of chat items that mirrors a list of chats position by position.
class ChatList {
public:
    ChatList();
    ~ChatList();
    ChatList(const ChatList&) = delete;
    ChatList& operator=(const ChatList&) = delete;

    Gtk::Box* Create();  // mainBox, or nullptr when the inner box cannot be made
    Gtk::Box& mainBox() { return mainBox_; }

    // Reuses items by position; only the difference in count makes or removes widgets.
    void UpdateChat(const std::vector<ogpt::Chat>& chats);
    // A position outside the list is ignored.
    void RemoveChatItem(std::size_t position);
    void Clear();
    void AddLoremIpsum();
    // A negative width (or one below 60) leaves the content width unlimited.
    void Resize(int width, int height);
    void Show();
    void Hide();
    // The name a screen reader gives the bubbles that are not the user's ("You"): the agent's.
    void SetAnswerName(const std::string& name);

    std::size_t ItemCount() const { return ChatItems.size(); }
    ChatItem& Item(std::size_t position) { return *ChatItems.at(position); }
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    Gtk::Viewport& viewPort() { return viewPort_; }
    Gtk::Box& itemBox() { return box_; }

private:
    // The steps of styling that UpdateChat has taken on an item; they are never taken back.
    struct Styled {
        bool asUser = false;
        bool asOther = false;
        bool readOnly = false;
        int namedAs = -1;  // the accessible name given: -1 none, 1 the user's, 0 the agent's
    };

    void AddChatItemToBox(ChatItem& item);
    void updateTexts(const std::vector<ogpt::Chat>& chats);
    void styleItem(std::size_t position, bool fromUser);
    void forgetShownTexts(std::size_t from);
    // Answers are drawn formatted, the user's own messages as typed.
    static void setItemText(ChatItem& item, const std::string& text, bool answer, bool complete);
    void scrollToEnd();
    void nameItem(std::size_t position, bool fromUser);
    // Keeps the caret of a focused bubble in view, also in a bubble taller than the list.
    void followCaret(ChatItem& item);
    static void onCaretMoved(GtkTextView* view, GtkMovementStep step, gint count, gboolean extend,
                             gpointer self);

    Gtk::Box mainBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Viewport viewPort_{Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>()};
    Gtk::ScrolledWindow scroller_;
    std::vector<std::unique_ptr<ChatItem>> ChatItems;
    Glib::RefPtr<Gtk::CssProvider> cssProvider;
    bool addedViewPort = false;

    // A streamed answer refreshes the whole list for every piece, so what the items show is
    // also kept here, in a few contiguous arrays: an unchanged item then costs one pass over
    // memory in order, and no visit to its widgets.
    std::vector<Styled> styled_;          // one per item
    std::string shownTexts_;              // the items' texts, one after another
    std::vector<std::size_t> shownEnds_;  // where each text ends; items past its size: unknown
    std::uint64_t outsideEdits_ = 0;      // texts changed behind the list's back, and
    std::uint64_t seenOutsideEdits_ = 0;  // how many of those UpdateChat has accounted for
    bool created_ = false;
    sigc::connection resizeLater_;  // see Resize
    std::string answerName_ = "Answer";
};

// The classic one-sentence filler text shown by AddLoremIpsum.
inline constexpr const char* kLoremIpsum =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
    "ut labore et dolore magna aliqua.";

}  // namespace ui
