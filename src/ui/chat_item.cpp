#include "ui/chat_item.hpp"

#include "ui/focus_mark.hpp"
#include "ui/gtk_helpers.hpp"
#include "util/print.hpp"
#include "util/utf8.hpp"

namespace ui {

ChatItem::ChatItem(const ogpt::Chat* chat) {
    frame_.add(textView_);
    textView_.set_border_width(1);
    textView_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);

    frame_.set_margin_start(10);
    frame_.set_margin_end(10);
    frame_.set_margin_top(10);
    frame_.set_margin_bottom(10);

    textView_.set_left_margin(10);
    textView_.set_right_margin(10);
    textView_.set_top_margin(10);
    textView_.set_bottom_margin(10);

    box_.pack_start(frame_, true, true, 0);
    // The caret alone is too faint a sign of which bubble the keyboard is in.
    MarkFocus(textView_, frame_);

    if (auto buffer = textView_.get_buffer()) {
        bufferChanged_ = buffer->signal_changed().connect([this] {
            if (!settingText_ && !(answer_ && answer_->Writing()) && OnOutsideEdit) OnOutsideEdit();
        });
    }

    if (chat == nullptr) {
        SetText("");
        if (auto buffer = textView_.get_buffer()) buffer->place_cursor(buffer->end());
        frame_.set_margin_start(20);
        frame_.set_margin_end(20);
    } else if (chat->From == "user") {
        SetText(chat->UserText);
    } else {
        SetAnswerText(chat->UserText, chat->IsEnd);
    }
}

ChatItem::~ChatItem() {
    bufferChanged_.disconnect();
}

ChatItem::WrappedTextView::~WrappedTextView() {
    relayout_.disconnect();
}

// A wrapped text view finds out how many lines its text takes at a new width (or after its
// text changed) only inside its own allocation, and asks for a resize from there, which GTK 3
// loses (see ResizeWhenIdle). The bubble would keep the height it had at the previous width
// until the window was laid out for another reason. So when the allocation changed what the
// view asks for, it asks again once the allocation is over; the next allocation at the same
// width changes nothing, so this ends there.
void ChatItem::WrappedTextView::on_size_allocate(Gtk::Allocation& allocation) {
    const Request before = currentRequest();
    Gtk::TextView::on_size_allocate(allocation);
    if (currentRequest() != before) ResizeWhenIdle(*this, relayout_);
}

ChatItem::WrappedTextView::Request ChatItem::WrappedTextView::currentRequest() {
    Request request;
    get_preferred_width(request.minimumWidth, request.naturalWidth);
    get_preferred_height(request.minimumHeight, request.naturalHeight);
    return request;
}

util::Error ChatItem::SetText(const std::string& text) {
    auto buffer = textView_.get_buffer();
    if (!buffer) {
        util::Error error = "Unable to get the text view's buffer";
        util::PrintRed(*error);
        return error;
    }
    answer_.reset();
    // GTK refuses text that is not UTF-8 and would show nothing at all.
    settingText_ = true;
    buffer->set_text(util::IsValidUtf8(text) ? text : util::RepairUtf8(text));
    settingText_ = false;
    return std::nullopt;
}

util::Error ChatItem::AppendText(std::string_view tail) {
    auto buffer = textView_.get_buffer();
    if (!buffer) {
        util::Error error = "Unable to get the text view's buffer";
        util::PrintRed(*error);
        return error;
    }
    if (tail.empty()) return std::nullopt;
    settingText_ = true;
    if (util::IsValidUtf8(tail)) {
        buffer->insert(buffer->end(), tail.data(), tail.data() + tail.size());
    } else {
        const std::string repaired = util::RepairUtf8(tail);
        buffer->insert(buffer->end(), repaired.data(), repaired.data() + repaired.size());
    }
    settingText_ = false;
    return std::nullopt;
}

void ChatItem::SetAnswerText(const std::string& text, bool complete) {
    if (!answer_) {
        // The answer's colours are named in the style sheet.
        if (!attachedProvider_) {
            if (auto provider = GetCssProvider()) {
                textView_.get_style_context()->add_provider(provider, kCssPriority);
                attachedProvider_ = provider;
            }
        }
        settingText_ = true;
        if (auto buffer = textView_.get_buffer()) buffer->set_text("");
        settingText_ = false;
        answer_ = std::make_unique<AnswerText>(textView_);
    }
    answer_->Show(util::IsValidUtf8(text) ? text : util::RepairUtf8(text), complete);
}

void ChatItem::AppendAnswerText(std::string_view tail, bool complete) {
    if (!answer_) return;
    if (util::IsValidUtf8(tail)) {
        answer_->Append(tail, complete);
    } else {
        answer_->Append(util::RepairUtf8(tail), complete);
    }
}

bool ChatItem::ShowsAnswer(const std::string& text, bool complete) const {
    if (!DrawsAs(true, complete)) return false;
    return util::IsValidUtf8(text) ? answer_->Source() == text
                                   : answer_->Source() == util::RepairUtf8(text);
}

bool ChatItem::ShowsText(const std::string& text) {
    if (answer_) return false;
    auto buffer = textView_.get_buffer();
    if (!buffer) return false;
    const Glib::ustring shown = buffer->get_text(buffer->begin(), buffer->end(), true);
    return util::IsValidUtf8(text) ? shown.raw() == text : shown.raw() == util::RepairUtf8(text);
}

void ChatItem::Show() {
    box_.show_all();
    textView_.show();
}

void ChatItem::Hide() {
    box_.hide();
    textView_.hide();
}

void ChatItem::SetCssClass(const std::string& className,
                           const Glib::RefPtr<Gtk::CssProvider>& provider) {
    if (className.empty()) return;
    auto context = textView_.get_style_context();
    const bool providerInPlace = !provider || attachedProvider_ == provider;
    // Already styled: removing and adding again would only restyle the view for nothing.
    if (providerInPlace && context->has_class(className)) return;
    context->remove_class(className);
    context->add_class(className);
    if (provider && !providerInPlace) {
        context->add_provider(provider, kCssPriority);
        attachedProvider_ = provider;
    }
}

std::unique_ptr<ChatItem> CreateChatItem(const ogpt::Chat* chat) {
    return std::make_unique<ChatItem>(chat);
}

}  // namespace ui
