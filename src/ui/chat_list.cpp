#include "ui/chat_list.hpp"

#include <string>

#include "util/gtk_helpers.hpp"

namespace ui {

namespace {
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
        // The owner shows its form before the first chat arrives; a hidden scroller would
        // keep the conversation blank until the form is shown again.
        viewPort_.show();
        scroller_.show();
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

// Streaming refreshes every item for each piece of an answer, so an unchanged item must cost
// next to nothing: the item skips the text and the styling it already has.
void ChatList::StyleItem(ChatItem& item, const ogpt::Chat& chat) {
    item.UpdateText(chat.UserText);
    item.StyleAsListItem(chat.From == "user", cssProvider);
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
