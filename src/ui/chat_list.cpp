#include "ui/chat_list.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "ui/gtk_helpers.hpp"
#include "ui/screen_reader.hpp"

namespace ui {

namespace {
constexpr int kViewportMargin = 20;
}  // namespace

ChatList::ChatList() = default;

ChatList::~ChatList() {
    resizeLater_.disconnect();
}

Gtk::Box* ChatList::Create() {
    if (created_) return &mainBox_;
    created_ = true;
    cssProvider = GetCssProvider();
    scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    // The bubbles take the focus themselves; the scroller is a region, not a stop of its own.
    scroller_.set_can_focus(false);
    SetAccessibleName(scroller_, "Conversation");

    viewPort_.set_margin_start(kViewportMargin);
    viewPort_.set_margin_end(kViewportMargin);
    auto context = viewPort_.get_style_context();
    context->add_class("chat_win_bg");
    if (cssProvider) context->add_provider(cssProvider, kCssPriority);

    viewPort_.add(box_);
    scroller_.add(viewPort_);
    box_.show_all();
    // A bubble reached with the keyboard is scrolled into view.
    box_.set_focus_vadjustment(scroller_.get_vadjustment());

    mainBox_.set_valign(Gtk::ALIGN_END);
    return &mainBox_;
}

void ChatList::UpdateChat(const std::vector<ogpt::Chat>& chats) {
    if (!chats.empty() && !addedViewPort) {
        mainBox_.pack_start(scroller_, true, true, 0);
        // The owner shows its form before the first chat arrives; a hidden scroller would
        // keep the conversation blank until the form is shown again.
        viewPort_.show();
        scroller_.show();
        addedViewPort = true;
    }
    while (ChatItems.size() < chats.size()) {
        auto item = CreateChatItem(&chats[ChatItems.size()]);
        item->OnOutsideEdit = [this] { ++outsideEdits_; };
        followCaret(*item);
        ChatItems.push_back(std::move(item));
        styled_.emplace_back();
        AddChatItemToBox(*ChatItems.back());
    }
    while (ChatItems.size() > chats.size()) RemoveChatItem(ChatItems.size() - 1);

    updateTexts(chats);
    for (std::size_t j = 0; j < chats.size(); ++j) {
        styleItem(j, chats[j].From == "user");
        nameItem(j, chats[j].From == "user");
    }
    // Someone reading an earlier bubble with the keyboard keeps their place.
    Gtk::Widget* reading = box_.get_focus_child();
    if (reading == nullptr || ChatItems.empty() || reading == &ChatItems.back()->box()) {
        scrollToEnd();
    }
}

// Sets every text that differs from what its item shows, then records the texts from the
// first one not yet recorded as they stand. A text that extends the one its item shows (a
// streamed answer growing) gets only its new end appended, both in the item and, for the last
// recorded item, in the record, so that a growing answer costs by its new piece rather than by
// its length.
void ChatList::updateTexts(const std::vector<ogpt::Chat>& chats) {
    if (outsideEdits_ != seenOutsideEdits_) {
        forgetShownTexts(0);
        seenOutsideEdits_ = outsideEdits_;
    }
    std::size_t firstNew = std::min(shownEnds_.size(), chats.size());
    std::size_t start = 0;
    for (std::size_t j = 0; j < chats.size(); ++j) {
        const std::string& text = chats[j].UserText;
        // Answers are drawn formatted, the user's own messages as typed.
        const bool answer = chats[j].From != "user";
        const bool complete = chats[j].IsEnd;
        ChatItem& item = *ChatItems[j];
        if (j >= shownEnds_.size()) {
            // An item made by this update, or one whose text is not on record.
            if (answer ? !item.ShowsAnswer(text, complete) : !item.ShowsText(text))
                setItemText(item, text, answer, complete);
            continue;
        }
        const std::size_t length = shownEnds_[j] - start;
        const bool extends =
            text.size() >= length && shownTexts_.compare(start, length, text, 0, length) == 0;
        start = shownEnds_[j];
        // An item that drew its text the other way takes the new one whole.
        const bool sameWay = answer == (item.answer() != nullptr);
        if (!extends || !sameWay) {
            setItemText(item, text, answer, complete);
            firstNew = std::min(firstNew, j);
            continue;
        }
        if (text.size() == length) {
            // Unchanged, or an answer that has just ended.
            if (answer && !item.DrawsAs(true, complete)) item.AppendAnswerText({}, complete);
            continue;
        }
        const std::string_view tail = std::string_view(text).substr(length);
        if (answer) {
            item.AppendAnswerText(tail, complete);
        } else {
            item.AppendText(tail);
        }
        if (j + 1 == shownEnds_.size()) {
            shownTexts_ += tail;
            shownEnds_[j] = shownTexts_.size();
        } else {
            firstNew = std::min(firstNew, j);
        }
    }
    forgetShownTexts(firstNew);
    for (std::size_t j = firstNew; j < chats.size(); ++j) {
        shownTexts_ += chats[j].UserText;
        shownEnds_.push_back(shownTexts_.size());
    }
}

void ChatList::setItemText(ChatItem& item, const std::string& text, bool answer, bool complete) {
    if (answer) {
        item.SetAnswerText(text, complete);
    } else {
        item.SetText(text);
    }
}

void ChatList::forgetShownTexts(std::size_t from) {
    if (from >= shownEnds_.size()) return;
    shownTexts_.resize(from == 0 ? 0 : shownEnds_[from - 1]);
    shownEnds_.resize(from);
}

// Classes and margins are only ever added, so an item keeps what earlier chats gave it.
void ChatList::styleItem(std::size_t position, bool fromUser) {
    constexpr int kIndent = 30;
    Styled& styled = styled_[position];
    if (fromUser ? styled.asUser : styled.asOther) {
        if (styled.readOnly) return;
    } else if (fromUser) {
        ChatItems[position]->SetCssClass("green_bg", cssProvider);
        // The style sheet sets the user's bubbles apart by their shape too, not by colour alone.
        ChatItems[position]->frame().get_style_context()->add_class("from_user");
        ChatItems[position]->box().set_margin_start(kIndent);
        styled.asUser = true;
    } else {
        ChatItems[position]->box().set_margin_end(kIndent);
        styled.asOther = true;
    }
    if (!styled.readOnly) {
        ChatItems[position]->textView().set_editable(false);
        styled.readOnly = true;
    }
}

void ChatList::nameItem(std::size_t position, bool fromUser) {
    Styled& styled = styled_[position];
    if (styled.namedAs == int(fromUser)) return;
    SetAccessibleName(ChatItems[position]->textView(), fromUser ? "You" : answerName_);
    styled.namedAs = int(fromUser);
}

void ChatList::SetAnswerName(const std::string& name) {
    if (name.empty() || name == answerName_) return;
    answerName_ = name;
    for (std::size_t j = 0; j < ChatItems.size(); ++j) {
        if (styled_[j].namedAs == 0) SetAccessibleName(ChatItems[j]->textView(), answerName_);
    }
}

void ChatList::followCaret(ChatItem& item) {
    // After the view's own handler has moved the caret. The handler goes with the view,
    // which lives inside the list.
    g_signal_connect_after(item.textView().gobj(), "move-cursor",
                           G_CALLBACK(&ChatList::onCaretMoved), this);
}

void ChatList::onCaretMoved(GtkTextView* cview, GtkMovementStep, gint, gboolean, gpointer self) {
    auto* list = static_cast<ChatList*>(self);
    Gtk::TextView* view = Glib::wrap(cview);
    auto buffer = view->get_buffer();
    if (!buffer) return;
    Gdk::Rectangle caret;
    view->get_iter_location(buffer->get_insert()->get_iter(), caret);
    int x = 0;
    int y = 0;
    view->buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, caret.get_x(), caret.get_y(), x, y);
    int inBoxX = 0;
    int inBoxY = 0;
    if (!view->translate_coordinates(list->box_, x, y, inBoxX, inBoxY)) return;
    // A line of the text above and below the caret stays in view with it.
    const int line = caret.get_height();
    list->scroller_.get_vadjustment()->clamp_page(inBoxY - line, inBoxY + 2 * line);
}

// The adjustment as it stands now: items packed by this update are not allocated yet, so the
// owner follows up with a main-loop iteration and a resize.
void ChatList::scrollToEnd() {
    auto adjustment = scroller_.get_vadjustment();
    if (!adjustment) return;
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
}

void ChatList::RemoveChatItem(std::size_t position) {
    if (position >= ChatItems.size()) return;
    box_.remove(ChatItems[position]->box());
    const auto offset = static_cast<std::ptrdiff_t>(position);
    ChatItems.erase(ChatItems.begin() + offset);
    styled_.erase(styled_.begin() + offset);
    // The texts after it move up a place; the next update reads them from their items.
    forgetShownTexts(position);
}

void ChatList::Clear() {
    for (auto& item : ChatItems) box_.remove(item->box());
    ChatItems.clear();
    styled_.clear();
    forgetShownTexts(0);
}

void ChatList::AddLoremIpsum() {
    std::vector<ogpt::Chat> chats;
    chats.reserve(10);
    for (int i = 0; i < 10; ++i) {
        ogpt::Chat chat;
        chat.ID = std::to_string(i);
        chat.From = (i % 2 == 0) ? "agent" : "user";
        chat.UserText = kLoremIpsum;
        chat.FullText = kLoremIpsum;
        chat.Sequence = 0;
        chat.IsEnd = true;
        chats.push_back(std::move(chat));
    }
    UpdateChat(chats);
}

// The main window calls this on each of its allocations, where a resize that a change here
// asks for would be lost and would hold up the items' own (see ResizeWhenIdle); so a change is
// followed by a request made from outside the allocation.
void ChatList::Resize(int width, int /*height*/) {
    // GTK takes only -1 as "no maximum"; other negative widths are refused with a warning.
    const int maxWidth = (width < 0 || width - 60 < 0) ? -1 : width - 60;
    if (scroller_.get_propagate_natural_height() && scroller_.get_max_content_width() == maxWidth)
        return;
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_width(maxWidth);
    ResizeWhenIdle(scroller_, resizeLater_);
}

void ChatList::AddChatItemToBox(ChatItem& item) {
    box_.pack_start(item.box(), true, true, 0);
    item.Show();
}

void ChatList::Show() {
    box_.show_all();
    viewPort_.show_all();
    scroller_.show_all();
    for (auto& item : ChatItems) item->Show();
}

void ChatList::Hide() {
    box_.hide();
    viewPort_.hide();
    scroller_.hide();
    for (auto& item : ChatItems) item->Hide();
}

}  // namespace ui
