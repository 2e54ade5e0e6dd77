#include "ui/chat_item.hpp"

#include "util/gtk_helpers.hpp"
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

    if (auto buffer = textView_.get_buffer()) {
        bufferChanged_ = buffer->signal_changed().connect([this] {
            if (!settingText_ && OnOutsideEdit) OnOutsideEdit();
        });
    }

    if (chat == nullptr) {
        SetText("");
        if (auto buffer = textView_.get_buffer()) buffer->place_cursor(buffer->end());
        frame_.set_margin_start(20);
        frame_.set_margin_end(20);
    } else {
        SetText(chat->UserText);
    }
}

ChatItem::~ChatItem() { bufferChanged_.disconnect(); }

util::Error ChatItem::SetText(const std::string& text) {
    auto buffer = textView_.get_buffer();
    if (!buffer) {
        util::Error error = "Unable to get the text view's buffer";
        util::PrintRed(*error);
        return error;
    }
    // GTK refuses text that is not UTF-8 and would show nothing at all.
    settingText_ = true;
    buffer->set_text(util::IsValidUtf8(text) ? text : util::RepairUtf8(text));
    settingText_ = false;
    return std::nullopt;
}

bool ChatItem::ShowsText(const std::string& text) {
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
        context->add_provider(provider, util::CssPriority);
        attachedProvider_ = provider;
    }
}

std::unique_ptr<ChatItem> CreateChatItem(const ogpt::Chat* chat) {
    return std::make_unique<ChatItem>(chat);
}

}  // namespace ui
