#include "ui/chat_list.hpp"

#include <string>

#include "util/gtk_helpers.hpp"

namespace ui {

namespace {
constexpr int kBubbleIndent = 30;
constexpr int kViewportMargin = 20;
}  // namespace

ChatList::ChatList() = default;

Gtk::Box* ChatList::Create() {
    if (created_) return &mainBox_;
    created_ = true;
    cssProvider = util::GetCssProvider();
    scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);

    viewPort_.set_margin_start(kViewportMargin);
    viewPort_.set_margin_end(kViewportMargin);
    auto context = viewPort_.get_style_context();
    context->add_class("chat_win_bg");
    if (cssProvider) context->add_provider(cssProvider, util::CssPriority);

    viewPort_.add(box_);
    scroller_.add(viewPort_);
    box_.show_all();

    mainBox_.set_valign(Gtk::ALIGN_END);
    return &mainBox_;
}

void ChatList::UpdateChat(const std::vector<ogpt::Chat>& chats) {
    if (!chats.empty() && !addedViewPort) {
        mainBox_.pack_start(scroller_, true, true, 0);
        addedViewPort = true;
    }
    while (ChatItems.size() < chats.size()) {
        ChatItems.push_back(CreateChatItem(&chats[ChatItems.size()]));
        AddChatItemToBox(*ChatItems.back());
    }
    while (ChatItems.size() > chats.size()) RemoveChatItem(ChatItems.size() - 1);

    for (std::size_t j = 0; j < chats.size(); ++j) StyleItem(*ChatItems[j], chats[j]);
    ScrollToEnd();
}

// Classes and margins are only ever added, so an item keeps what earlier chats gave it. Every
// step checks first: the setters restyle or re-lay out the item even when nothing changes.
void ChatList::StyleItem(ChatItem& item, const ogpt::Chat& chat) {
    item.UpdateText(chat.UserText);
    auto& itemBox = item.box();
    if (chat.From == "user") {
        item.SetCssClass("green_bg", cssProvider);
        if (itemBox.get_margin_start() != kBubbleIndent) itemBox.set_margin_start(kBubbleIndent);
    } else if (itemBox.get_margin_end() != kBubbleIndent) {
        itemBox.set_margin_end(kBubbleIndent);
    }
    if (item.textView().get_editable()) item.textView().set_editable(false);
}

// The adjustment as it stands now: items packed by this update are not allocated yet, so the
// owner follows up with a main-loop iteration and a resize.
void ChatList::ScrollToEnd() {
    auto adjustment = scroller_.get_vadjustment();
    if (!adjustment) return;
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
}

void ChatList::RemoveChatItem(std::size_t position) {
    if (position >= ChatItems.size()) return;
    box_.remove(ChatItems[position]->box());
    ChatItems.erase(ChatItems.begin() + static_cast<std::ptrdiff_t>(position));
}

void ChatList::Clear() {
    for (auto& item : ChatItems) box_.remove(item->box());
    ChatItems.clear();
}

void ChatList::AddLoremIpsum() {
    std::vector<ogpt::Chat> chats;
    chats.reserve(10);
    for (int i = 0; i < 10; ++i) {
        ogpt::Chat chat;
        chat.ID = std::to_string(i);
        chat.From = (i % 2 == 0) ? "agent" : "user";
        chat.UserText = LoremIpsum;
        chat.FullText = LoremIpsum;
        chat.Sequence = 0;
        chat.IsEnd = true;
        chats.push_back(std::move(chat));
    }
    UpdateChat(chats);
}

void ChatList::Resize(int width, int /*height*/) {
    scroller_.set_propagate_natural_height(true);
    // GTK takes only -1 as "no maximum"; other negative widths are refused with a warning.
    const int maxWidth = (width < 0 || width - 60 < 0) ? -1 : width - 60;
    scroller_.set_max_content_width(maxWidth);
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
