#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ogpt/chat.hpp"
#include "ui/answer_text.hpp"
#include "util/error.hpp"

namespace ui {

// One bubble: a framed, word-wrapped text view in a horizontal box.
class ChatItem {
public:
    // With a chat, shows its UserText (an answer formatted, see SetAnswerText); with nullptr the
    // item is an (editable, empty) entry.
    explicit ChatItem(const ogpt::Chat* chat);
    ~ChatItem();
    ChatItem(const ChatItem&) = delete;
    ChatItem& operator=(const ChatItem&) = delete;

    Gtk::Box& box() { return box_; }
    Gtk::Frame& frame() { return frame_; }
    Gtk::TextView& textView() { return textView_; }

    // The ways the text changes. SetText replaces the whole text, which GTK lays out and
    // announces to assistive technologies whole. AppendText adds `tail` at the end of the text
    // shown, so only the new end is laid out and announced; it shows what SetText(shown + tail)
    // would (a tail that is not UTF-8 is repaired on its own). Callers that know the new text
    // extends the shown one (ChatList for a growing answer) append; any other change is set.
    // SetAnswerText and AppendAnswerText do the same for an answer, whose Markdown is drawn
    // formatted (see AnswerText): only the drawing changes, the text given stays the caller's.
    // `complete` once the answer has ended.
    util::Error SetText(const std::string& text);
    util::Error AppendText(std::string_view tail);
    void SetAnswerText(const std::string& text, bool complete);
    // Only on an item that draws an answer (see DrawsAs).
    void AppendAnswerText(std::string_view tail, bool complete);
    // Whether the item shows exactly this text as it is, now (reads the whole buffer).
    bool ShowsText(const std::string& text);
    // Whether the item shows this answer, formatted, in this state.
    bool ShowsAnswer(const std::string& text, bool complete) const;
    // Whether the item draws in this way: as an answer (and complete or not) or as it is.
    bool DrawsAs(bool answer, bool complete) const {
        return answer ? answer_ != nullptr && answer_->Complete() == complete : answer_ == nullptr;
    }
    // The formatting of an answer, or nullptr for an item that shows its text as it is.
    AnswerText* answer() { return answer_.get(); }
    void Show();
    void Hide();
    void SetCssClass(const std::string& className, const Glib::RefPtr<Gtk::CssProvider>& provider);

    // Called when the text changes other than through SetText.
    std::function<void()> OnOutsideEdit;

private:
    // A wrapped text view that asks for a new layout when its own allocation changes the size
    // it asks for (see on_size_allocate).
    class WrappedTextView : public Gtk::TextView {
    public:
        ~WrappedTextView() override;

    protected:
        void on_size_allocate(Gtk::Allocation& allocation) override;

    private:
        struct Request {
            int minimumWidth = 0, naturalWidth = 0, minimumHeight = 0, naturalHeight = 0;
            bool operator==(const Request&) const = default;
        };
        Request currentRequest();

        sigc::connection relayout_;
    };

    Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Frame frame_;
    WrappedTextView textView_;
    std::unique_ptr<AnswerText> answer_;  // after the view, which it works on
    bool settingText_ = false;
    // Someone else may hold the buffer longer than this item lives.
    sigc::connection bufferChanged_;
    // The provider already attached to the text view: adding it again would restyle the view.
    Glib::RefPtr<Gtk::CssProvider> attachedProvider_;
};

// Makes a new item; see the constructor.
std::unique_ptr<ChatItem> CreateChatItem(const ogpt::Chat* chat);

}  // namespace ui
