#pragma once
// The single-agent panel: shows the chosen agent's form and runs the conversation with it.
// GTK main thread only; the agent reaches it through its Callback and MemoryChangedCallback,
// which it calls on the main thread.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtkmm.h>

#include "agents/agent.hpp"
#include "ui/agent_form.hpp"
#include "ui/panel.hpp"

namespace ui {

class PanelSingle : public Panel, public sigc::trackable {
public:
    PanelSingle();
    PanelSingle(const PanelSingle&) = delete;
    PanelSingle& operator=(const PanelSingle&) = delete;
    ~PanelSingle() override;

    // Panel: `name` is not shown anywhere.
    Gtk::Box* Create(const std::string& name, util::Error& error) override;
    void Hide() override;
    void Show() override;

    void Activate(agents::Agent& agent);
    void Resize();

    // A new, unpacked scrolled window with an etched frame (managed: pack it or delete it).
    static Gtk::ScrolledWindow* TextScrolledWindow(util::Error& error);

    // Handlers of the form's widgets and of the agent.
    bool OnKeyPress(Gtk::TextView& textView, GdkEventKey* event);
    // Escape anywhere in the form stops the current agent's running and waiting requests.
    bool OnFormKeyPress(GdkEventKey* event);
    bool HandleBangCommand(const std::string& query);
    void onBtnSubmitClick(Gtk::Button* button);
    void OnChatSuggestionsLabelClick(const std::string& text);
    void OnCompletionResultAvailable(const std::string& completionID, agents::Agent& agent);
    void UpdateChats();
    void OnMemoryChanged(agents::Agent& agent, const std::string& memoryName);

    // The form of the current agent.
    void JsonToWidgets();
    void AddWidget(std::string_view rawWidget, Gtk::Box& container);
    std::unique_ptr<OrvWidget> AgentWidgetToGTK(const AgentWidget& agentWidget);
    agents::MemoryMap WidgetsToMemory() const;

    Gtk::Box* MainBox() { return mainBox.get(); }
    // The current agent's primary widgets, or an empty record.
    ui::PrimaryWidgets CurrentPrimary() const;

private:
    // Declared before the widget records so that it is destroyed after them: it manages the
    // plain widgets of every form.
    std::unique_ptr<Gtk::Box> mainBox;

public:
    agents::Agent* CurrentAgent = nullptr;
    // Per agent: the built widgets in build order, and the primary widgets. Keyed by the agent
    // itself, not its GlobalID, so agents that share one (or have none) keep forms of their own.
    std::map<const agents::Agent*, std::vector<std::unique_ptr<OrvWidget>>> Widgets;
    std::map<const agents::Agent*, ui::PrimaryWidgets> PrimaryWidgets;

private:
    // Shows what the agents' latest updates brought, then returns the forms whose requests
    // have all ended to ready and announces their last answers.
    void onRefresh();
    // Only the shown agent's answers are announced; `agent` is followed only when it is the
    // current one.
    void announceEnd(const agents::Agent* agent, const std::string& chatID);
    // Status section 2 for the shown form: thinking while one of its requests runs.
    void showState();
    // Ties the label built last, if nothing was built since, to the field that follows it.
    void labelField(Gtk::Widget& field, const AgentWidget& agentWidget);
    bool onResizeTimer();
    // Logs once per agent and widget kind that the form lacks a widget an action needs.
    void reportMissing(const agents::Agent& agent, std::string_view widget,
                       std::string_view consequence);
    void setVisible(const std::vector<std::unique_ptr<OrvWidget>>& form, bool visible);

    // Records whose widget could not be made but which a primary pointer may still use.
    std::vector<std::unique_ptr<OrvWidget>> unpacked;
    std::set<std::pair<const agents::Agent*, std::string>> reportedMissing;
    // The agent whose form Show made visible; none while the panel is hidden.
    const agents::Agent* shownAgent = nullptr;
    bool shown = false;
    // The agents' callbacks hold a weak reference, so they fall silent once the panel is gone.
    std::shared_ptr<PanelSingle*> self;
    // Per agent: the requests its form sent whose last update has not arrived yet (keys only,
    // never followed).
    std::map<const agents::Agent*, int> running_;
    // The last updates of requests that the next refresh shows: the agent and the chat's ID.
    std::vector<std::pair<const agents::Agent*, std::string>> ended_;
    // At most one waits at a time (see OnCompletionResultAvailable).
    sigc::connection refreshLater_;
    // The label a form field built next is named by; none once anything else was built.
    Gtk::Label* pendingLabel_ = nullptr;
    sigc::connection resizeTimer_;
};

}  // namespace ui
