#include "ui/panel_single.hpp"

#include <glib.h>

#include <iostream>

#include "agents/widget_tree.hpp"
#include "ui/gtk_helpers.hpp"
#include "ui/main_window.hpp"
#include "ui/screen_reader.hpp"
#include "util/json.hpp"
#include "util/print.hpp"
#include "util/utf8.hpp"

namespace ui {
namespace {

constexpr unsigned kResizeDelayMs = 100;
// The priority of the hand-off from the completion worker (see util/main_loop.cpp): a lower
// one would wait for as long as a fast stream keeps the hand-off busy, a higher one would
// refresh between updates that are already waiting.
constexpr int kRefreshPriority = G_PRIORITY_HIGH_IDLE + 30;
// Room left below the chat list for the entry, the button and the status row.
constexpr int kChatListHeightReserve = 100;
constexpr const char* kThinkingText = "🤔 Thinking...";
constexpr const char* kReadyText = "🤖 READY";
// A step of a large form runs once per frame, after the frame has drawn the last step's widgets
// (and below a text view's own layout).
constexpr int kBuildPriority = G_PRIORITY_DEFAULT_IDLE;

// Changes only what differs: each change is an event that a screen reader may speak.
void setSending(Gtk::Button* button, bool sending) {
    if (button == nullptr) return;
    const char* label = sending ? "Sending..." : "Submit";
    if (button->get_label() != label) button->set_label(label);
    if (button->get_sensitive() == sending) button->set_sensitive(!sending);
}

const ogpt::Chat* findChat(const agents::Agent& agent, const std::string& id) {
    for (auto it = agent.Chats.rbegin(); it != agent.Chats.rend(); ++it) {
        if (it->ID == id) return &*it;
    }
    return nullptr;
}

// Whether this chat-list update is the last one of a request sent from the form: a complete
// answer, or the service's message that follows every answer that ended otherwise (failed,
// cut short or stopped) and every request that got no answer at all.
bool endsFormRequest(const ogpt::Chat& chat) {
    if (chat.ResultDestination != "#chatlist") return false;  // a rule's query, not the form's
    return chat.From == "system" || (chat.IsEnd && chat.Ending == ogpt::AnswerEnding::Complete);
}

}  // namespace

namespace {

// The relays the panel installs on an agent; a named type, so that the destructor can tell
// them from anything installed later.
struct CompletionRelay {
    PanelSingle* panel;
    void operator()(const std::string& completionID, agents::Agent& agent) const {
        panel->OnCompletionResultAvailable(completionID, agent);
    }
};
struct MemoryRelay {
    PanelSingle* panel;
    void operator()(agents::Agent& agent, const std::string& memoryName) const {
        panel->OnMemoryChanged(agent, memoryName);
    }
};

}  // namespace

PanelSingle::PanelSingle() = default;

// The forms go first: their chat widgets leave the main box before it destroys the rest.
PanelSingle::~PanelSingle() {
    for (const auto& [agent, alive] : wired_) {
        if (alive.expired()) continue;
        auto* relay = agent->Callback.target<CompletionRelay>();
        if (relay != nullptr && relay->panel == this) agent->Callback = nullptr;
        auto* memoryRelay = agent->MemoryChangedCallback.target<MemoryRelay>();
        if (memoryRelay != nullptr && memoryRelay->panel == this) {
            agent->MemoryChangedCallback = nullptr;
        }
    }
    refreshLater_.disconnect();
    resizeTimer_.disconnect();
    stopBuilding();
    unpacked_.clear();
    forms_.clear();
    mainBox.reset();
}

Gtk::Box* PanelSingle::Create(const std::string& /*name*/, util::Error& error) {
    stopBuilding();
    unpacked_.clear();
    forms_.clear();
    primary_.clear();
    formBoxes_.clear();
    mainBox = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    if (mainBox->gobj() == nullptr) {
        std::cerr << "Unable to create the main box of the single-agent panel" << std::endl;
        util::Fatal("Unable to create the main box of the single-agent panel");
    }
    // Key presses that the focused widget leaves alone rise to the box of every form.
    mainBox->signal_key_press_event().connect(sigc::mem_fun(*this, &PanelSingle::OnFormKeyPress),
                                              false);
    error.reset();
    return mainBox.get();
}

void PanelSingle::setVisible(const agents::Agent* agent, const Form& form, bool visible) {
    for (const auto& widget : form) widget->SetVisible(visible);
    auto box = formBoxes_.find(agent);
    if (box != formBoxes_.end()) box->second->set_visible(visible);
}

// Each form in a box of its own: widgets added to one form leave the others' styles and sizes
// alone, and a hidden form is one hidden box.
Gtk::Box& PanelSingle::formBox(const agents::Agent* agent) {
    auto [found, added] = formBoxes_.try_emplace(agent, nullptr);
    if (added) {
        found->second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        mainBox->pack_start(*found->second, true, true, 0);
        found->second->set_visible(shown && agent == shownAgent_);
    }
    return *found->second;
}

void PanelSingle::ForgetForm(const agents::Agent* agent) {
    forms_.erase(agent);
    primary_.erase(agent);
    builds_.erase(agent);
    auto box = formBoxes_.find(agent);
    if (box == formBoxes_.end()) return;
    // Managed by the main box, which destroys it as it lets it go.
    if (mainBox) mainBox->remove(*box->second);
    formBoxes_.erase(box);
}

void PanelSingle::Show() {
    if (mainBox) mainBox->show();
    shown = true;
    shownAgent_ = CurrentAgent;
    if (CurrentAgent == nullptr) return;
    // Only one form may be visible, also when agents are switched without going back to the
    // listing in between.
    for (const auto& [agent, form] : forms_) {
        if (agent != shownAgent_) setVisible(agent, form, false);
    }
    auto found = forms_.find(shownAgent_);
    if (found != forms_.end()) setVisible(found->first, found->second, true);
    showState();
}

void PanelSingle::Hide() {
    const bool formWasShown = shownAgent_ != nullptr;
    // The user has moved on from a form still being built.
    focusWhenReady_ = false;
    shown = false;
    shownAgent_ = nullptr;
    for (const auto& [agent, form] : forms_) setVisible(agent, form, false);
    if (formWasShown) showState();
}

void PanelSingle::showState() {
    auto found = shown ? running_.find(shownAgent_) : running_.end();
    const bool thinking = found != running_.end() && found->second > 0;
    UpdateStatusBar(thinking ? kThinkingText : kReadyText, 2);
}

void PanelSingle::Activate(agents::Agent& agent) {
    wire(agent);
    agent.MemoryChangedCallback = MemoryRelay{this};
    // A supporting query whose slot stays as it was has no chat to show its error in.
    agent.MemoryQueryFailedCallback = [](agents::Agent&, const std::string& name,
                                         const std::string& message) {
        UpdateStatusBar(name + ": " + message, 3);
    };
    CurrentAgent = &agent;
    focusWhenReady_ = true;
    primary_.try_emplace(&agent);
    if (!forms_.contains(&agent)) builds_.try_emplace(&agent, agent.Widgets);
    if (!builds_.contains(&agent)) {
        formReady(agent);
        return;
    }
    // Only the current agent's form is built further: one begun for another agent waits until
    // that agent is chosen again.
    if (buildStep()) buildEachFrame();
}

// An idle source alone would run many steps between two frames, and the window would then lay
// out and draw all they built at once.
void PanelSingle::buildEachFrame() {
    if (buildTick_ != 0) return;
    buildTick_ = mainBox->add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (!buildLater_.connected()) {
            buildLater_ = Glib::signal_idle().connect(
                sigc::mem_fun(*this, &PanelSingle::onBuildLater), kBuildPriority);
        }
        return true;
    });
}

void PanelSingle::CompleteForm() {
    while (buildStep()) {
    }
}

bool PanelSingle::onBuildLater() {
    if (!buildStep()) {
        mainBox->remove_tick_callback(buildTick_);
        buildTick_ = 0;
    }
    return false;
}

void PanelSingle::stopBuilding() {
    buildLater_.disconnect();
    if (buildTick_ != 0 && mainBox) mainBox->remove_tick_callback(buildTick_);
    buildTick_ = 0;
    builds_.clear();
}

void PanelSingle::formReady(agents::Agent& agent) {
    ui::PrimaryWidgets primary = CurrentPrimary();
    if (primary.ChatList != nullptr) primary.ChatList->UpdateChat(agent.Chats);
    if (primary.ChatEntry != nullptr && focusWhenReady_) primary.ChatEntry->GrabFocus();
    focusWhenReady_ = false;
}

void PanelSingle::wire(agents::Agent& agent) {
    // An agent at the address of a dead one is another agent: its token is a new one.
    auto [it, added] = wired_.try_emplace(&agent, agent.Alive.Watch());
    if (!added && it->second.expired()) it->second = agent.Alive.Watch();
}

ui::PrimaryWidgets PanelSingle::CurrentPrimary() const {
    if (CurrentAgent == nullptr) return {};
    auto found = primary_.find(CurrentAgent);
    return found == primary_.end() ? ui::PrimaryWidgets{} : found->second;
}

void PanelSingle::Resize() {
    if (primary_.empty()) return;
    Gtk::Window* window = MainGtkWindow();
    if (window == nullptr) return;
    int width = 0;
    int height = 0;
    window->get_size(width, height);
    ui::PrimaryWidgets primary = CurrentPrimary();
    if (primary.ChatList != nullptr) primary.ChatList->Resize(-1, height - kChatListHeightReserve);
}

void PanelSingle::reportMissing(const agents::Agent& agent, std::string_view widget,
                                std::string_view consequence) {
    if (!reportedMissing_.emplace(&agent, std::string(widget)).second) return;
    util::LogEntry("The form of agent \"" + agent.Name + "\" (" + agent.GlobalID + ") has no " +
                   std::string(widget) + ": " + std::string(consequence));
}

ChatList* PanelSingle::chatListOf(const agents::Agent& agent, const ui::PrimaryWidgets& primary) {
    if (primary.ChatList == nullptr) {
        reportMissing(agent, "chat list", "chats are not shown and nothing is sent");
    }
    return primary.ChatList;
}

bool PanelSingle::canSend(const agents::Agent& agent, const ui::PrimaryWidgets& primary) {
    if (primary.ChatEntry == nullptr) {
        reportMissing(agent, "chat entry", "there is no query to send");
        return false;
    }
    return chatListOf(agent, primary) != nullptr;
}

bool PanelSingle::OnKeyPress(Gtk::TextView& /*textView*/, GdkEventKey* event) {
    // Only the main Return key sends; the keypad Enter has its own key value and so still
    // inserts a line break. Modifiers are deliberately ignored.
    if (event == nullptr || event->keyval != GDK_KEY_Return) return false;
    onBtnSubmitClick(CurrentPrimary().button);
    return true;
}

bool PanelSingle::OnFormKeyPress(GdkEventKey* event) {
    if (event == nullptr || event->keyval != GDK_KEY_Escape || CurrentAgent == nullptr) {
        return false;
    }
    // With nothing to stop, Escape goes on to whatever else wants it.
    return CurrentAgent->StopRequests();
}

bool PanelSingle::HandleBangCommand(const std::string& query) {
    if (!query.starts_with('!') || CurrentAgent == nullptr) return false;
    std::string command = util::ToLowerUnicode(std::string_view(query).substr(1));
    if (command != "clear" && command != "lorem") return false;

    ChatList* list = chatListOf(*CurrentAgent, CurrentPrimary());
    // Taken also without a list: a command is never sent on as a query.
    if (list == nullptr) return true;
    if (command == "clear") {
        // A new conversation: what the list showed, what the agent holds and what is kept.
        list->Clear();
        CurrentAgent->ClearConversation();
    } else {
        list->AddLoremIpsum();
    }
    return true;
}

void PanelSingle::onBtnSubmitClick(Gtk::Button* button) {
    if (CurrentAgent == nullptr) return;
    agents::Agent& agent = *CurrentAgent;
    ui::PrimaryWidgets primary = CurrentPrimary();
    if (!canSend(agent, primary)) return;

    agents::MemoryMap memory = WidgetsToMemory();
    std::string query = primary.ChatEntry->LatestQuery();
    if (query.starts_with('!') && HandleBangCommand(query)) return;

    ++running_[&agent];
    setSending(button, true);
    primary.ChatEntry->ClearEntry();
    // The next step is the next query, also when the send came from the button, which has
    // just become insensitive and would leave the window without focus.
    primary.ChatEntry->GrabFocus();
    if (&agent == shownAgent_) {
        showState();
    } else {
        UpdateStatusBar(kThinkingText, 2);
    }

    wire(agent);
    agent.Callback = CompletionRelay{this};
    agent.RequestCompletion(query, &memory, "0", "#chatlist");
    UpdateChats();
}

void PanelSingle::OnChatSuggestionsLabelClick(const std::string& text) {
    if (CurrentAgent == nullptr) return;
    ui::PrimaryWidgets primary = CurrentPrimary();
    // Checked before appending, so that a refused submit does not leave the text behind.
    if (!canSend(*CurrentAgent, primary)) return;
    primary.ChatEntry->AddToLatestQuery(text);
    onBtnSubmitClick(primary.button);
}

// An answer streams in as many updates as the server sends pieces. One refresh at a time
// serves them all: every update lands in the agent's chats before the refresh reads them, so
// the refresh shows the latest.
void PanelSingle::OnCompletionResultAvailable(const std::string& completionID,
                                              agents::Agent& agent) {
    const ogpt::Chat* chat = findChat(agent, completionID);
    if (chat != nullptr && endsFormRequest(*chat)) ended_.emplace_back(&agent, completionID);
    if (!refreshLater_.connected()) {
        // After GTK's layout and drawing, in the same main-loop iteration as the hand-off.
        refreshLater_ = Glib::signal_idle().connect(
            [this] {
                onRefresh();
                return false;
            },
            kRefreshPriority);
    }
}

void PanelSingle::onRefresh() {
    // Updates that arrive during the refresh (it runs the main loop once) get a refresh of
    // their own.
    refreshLater_ = sigc::connection();
    auto ended = std::exchange(ended_, {});
    UpdateChats();
    for (const auto& [agent, chatID] : ended) {
        int& running = running_[agent];
        if (running > 0) --running;
        if (running == 0) {
            auto answering = primary_.find(agent);
            if (answering != primary_.end()) setSending(answering->second.button, false);
        }
        announceEnd(agent, chatID);
    }
    if (!ended.empty()) showState();
}

// The answer in the shown form's list speaks for itself; a hidden form's is not announced.
void PanelSingle::announceEnd(const agents::Agent* agent, const std::string& chatID) {
    if (!shown || agent != shownAgent_ || agent != CurrentAgent) return;
    ChatList* list = CurrentPrimary().ChatList;
    if (list == nullptr) return;
    for (std::size_t i = agent->Chats.size(); i-- > 0;) {
        if (agent->Chats[i].ID != chatID) continue;
        if (i >= list->ItemCount()) return;
        Gtk::TextView& view = list->Item(i).textView();
        Announce(view, AnnouncementOf(view.get_buffer()->get_text(true).raw()));
        return;
    }
}

void PanelSingle::UpdateChats() {
    if (CurrentAgent == nullptr) return;
    ChatList* list = chatListOf(*CurrentAgent, CurrentPrimary());
    if (list == nullptr) return;
    list->UpdateChat(CurrentAgent->Chats);
    // Lets the new items get their size before the list is fitted to the window.
    g_main_context_iteration(nullptr, FALSE);
    if (!resizeTimer_.connected()) {
        resizeTimer_ = Glib::signal_timeout().connect(
            sigc::mem_fun(*this, &PanelSingle::onResizeTimer), kResizeDelayMs);
    }
}

bool PanelSingle::onResizeTimer() {
    Resize();
    return false;
}

void PanelSingle::OnMemoryChanged(agents::Agent& agent, const std::string& memoryName) {
    std::cerr << "Memory changed: " << memoryName << "\n";
    std::string value = agent.GetFromMemory(memoryName);
    std::cerr << "Memory value: " << value;

    auto building = builds_.find(&agent);
    if (building != builds_.end()) building->second.changedSlots.insert(memoryName);
    auto found = forms_.find(&agent);
    if (found == forms_.end()) return;
    // A hidden form gets new labels but stays hidden until it is shown.
    bool formShown = shown && &agent == shownAgent_;
    for (const auto& widget : found->second) {
        if (!agents::Agent::CompareMemoryNames(widget->memoryName(), memoryName)) continue;
        std::cerr << "Found widget with memory name: " << memoryName;
        widget->OnMemory(value, formShown);
    }
}

bool PanelSingle::buildStep() {
    auto found = builds_.find(CurrentAgent);
    if (found == builds_.end() || !mainBox) return false;
    agents::Agent& agent = *CurrentAgent;
    FormBuild& build = found->second;
    pendingLabel_ = build.pendingLabel;
    std::size_t cost = 0;
    while (!build.Done()) {
        const std::size_t next = BuildCost(build.Peek());
        // A step builds at least one widget, however costly.
        if (cost > 0 && cost + next > kFormStepCost) break;
        cost += next;
        const AgentWidget decoded = build.Take();
        if (std::unique_ptr<FormWidget> widget = MakeFormWidget(decoded, *this)) {
            packBuilt(agent, build, std::move(widget));
        }
    }
    build.pendingLabel = pendingLabel_;
    if (!build.Done()) return true;
    builds_.erase(found);
    auto form = forms_.find(&agent);
    if (form != forms_.end() && form->second.empty()) forms_.erase(form);
    formReady(agent);
    return false;
}

void PanelSingle::packBuilt(agents::Agent& agent, FormBuild& build,
                            std::unique_ptr<FormWidget> widget) {
    widget->TakePrimary(primary_[&agent]);
    pendingLabel_ = widget->LabelForNext(pendingLabel_);
    if (widget->widget() == nullptr) {
        unpacked_.push_back(std::move(widget));
        return;
    }
    formBox(&agent).pack_start(*widget->widget(), true, true, 5);
    const bool formShown = shown && &agent == shownAgent_;
    if (formShown) widget->SetVisible(true);
    for (const std::string& slot : build.changedSlots) {
        if (agents::Agent::CompareMemoryNames(widget->memoryName(), slot)) {
            widget->OnMemory(agent.GetFromMemory(slot), formShown);
        }
    }
    forms_[&agent].push_back(std::move(widget));
}

void PanelSingle::LabelField(Gtk::Widget& field, const AgentWidget& agentWidget) {
    if (pendingLabel_ != nullptr) {
        // Also gives the label-for and labelled-by relations that screen readers follow.
        pendingLabel_->set_mnemonic_widget(field);
        SetAccessibleName(field, pendingLabel_->get_text());
        return;
    }
    // A field without a label is named after its memory slot, which says what it holds.
    std::string name = agentWidget.Memory;
    if (name.starts_with('$')) name.erase(0, 1);
    if (!name.empty() && !dynamic_cast<Gtk::ComboBox*>(&field)) SetAccessibleName(field, name);
}

std::string PanelSingle::AnswerName() const {
    return CurrentAgent == nullptr ? std::string() : CurrentAgent->Name;
}

agents::MemoryMap PanelSingle::WidgetsToMemory() {
    agents::MemoryMap memory;
    if (CurrentAgent == nullptr) return memory;
    CompleteForm();
    auto found = forms_.find(CurrentAgent);
    if (found == forms_.end()) return memory;
    for (const auto& widget : found->second) widget->ReadInto(memory);
    return memory;
}

}  // namespace ui
