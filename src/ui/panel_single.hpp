#pragma once
// The single-agent panel: shows the chosen agent's form and runs the conversation with it.
// GTK main thread only.
//
// Who may outlive whom: the panel and the agents it shows may each outlive the other.
// - Worker threads never reach the panel. An update crosses to the main loop guarded by the
//   agent's AliveToken (agents/agent.hpp), and only then does the agent call the Callback and
//   MemoryChangedCallback this panel installed on it.
// - Those two callbacks point at the panel, so its destructor clears them on every agent that
//   is still alive and still holds them; it keeps each wired agent's token to tell.
// - On the GTK side every sigc connection is either made on a widget the panel owns (its
//   main box, the forms' widgets, which go before the panel's members) or stored here and
//   disconnected in the destructor (the refresh, the resize timer, and the step of a form
//   being built with the tick callback on the main box that schedules it).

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
#include "ui/form_build.hpp"
#include "ui/form_widget.hpp"
#include "ui/panel.hpp"

namespace ui {

class PanelSingle : public Panel, public FormHost {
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

    // Handlers of the form's widgets and of the agent.
    bool OnKeyPress(Gtk::TextView& textView, GdkEventKey* event) override;
    // Escape anywhere in the form stops the current agent's running and waiting requests.
    bool OnFormKeyPress(GdkEventKey* event);
    bool HandleBangCommand(const std::string& query);
    void onBtnSubmitClick(Gtk::Button* button) override;
    void OnChatSuggestionsLabelClick(const std::string& text) override;
    void OnCompletionResultAvailable(const std::string& completionID, agents::Agent& agent);
    void UpdateChats();
    void OnMemoryChanged(agents::Agent& agent, const std::string& memoryName);

    // What the current agent's form holds; a form still being built is completed first.
    agents::MemoryMap WidgetsToMemory();
    // Whether `agent`'s form still has widgets to build: a large form is built a step per
    // frame while it is the current agent's.
    bool Building(const agents::Agent* agent) const { return builds_.contains(agent); }
    // Builds what is left of the current agent's form at once.
    void CompleteForm();

    Gtk::Box* MainBox() { return mainBox.get(); }
    // The current agent's primary widgets, or an empty record.
    ui::PrimaryWidgets CurrentPrimary() const;

    using Form = std::vector<std::unique_ptr<FormWidget>>;
    // The built widgets of `agent`'s form in build order, and its primary widgets; both
    // throw std::out_of_range for an agent without a form.
    const Form& FormOf(const agents::Agent* agent) const { return forms_.at(agent); }
    const std::map<const agents::Agent*, Form>& Forms() const { return forms_; }
    const ui::PrimaryWidgets& PrimaryOf(const agents::Agent* agent) const {
        return primary_.at(agent);
    }
    // Drops `agent`'s form, so that the next activation builds it again.
    void ForgetForm(const agents::Agent* agent);
    // The box `agent`'s form is built into, inside the main box; nullptr before it has widgets.
    Gtk::Box* FormBoxOf(const agents::Agent* agent) const {
        auto found = formBoxes_.find(agent);
        return found == formBoxes_.end() ? nullptr : found->second;
    }

    agents::Agent* CurrentAgent = nullptr;

private:
    // Shows what the agents' latest updates brought, then returns the forms whose requests
    // have all ended to ready and announces their last answers.
    void onRefresh();
    // Only the shown agent's answers are announced; `agent` is followed only when it is the
    // current one.
    void announceEnd(const agents::Agent* agent, const std::string& chatID);
    // Status section 2 for the shown form: thinking while one of its requests runs.
    void showState();
    // FormHost: ties the label built last, if nothing was built since, to the field that
    // follows it.
    void LabelField(Gtk::Widget& field, const AgentWidget& agentWidget) override;
    std::string AnswerName() const override;
    bool onResizeTimer();
    // Logs once per agent and widget kind that the form lacks a widget an action needs.
    void reportMissing(const agents::Agent& agent, std::string_view widget,
                       std::string_view consequence);
    // `primary`'s chat list; none, and logged, when the form lacks one.
    ChatList* chatListOf(const agents::Agent& agent, const ui::PrimaryWidgets& primary);
    // Whether the form has both an entry to send from and a list to show the answer in; logs
    // what it lacks.
    bool canSend(const agents::Agent& agent, const ui::PrimaryWidgets& primary);
    void setVisible(const agents::Agent* agent, const Form& form, bool visible);
    Gtk::Box& formBox(const agents::Agent* agent);
    // Builds the current agent's form a step further, while it is being built; true while
    // widgets are left for a later step.
    bool buildStep();
    // Builds one step in each frame until the current agent's form is complete.
    void buildEachFrame();
    bool onBuildLater();
    void stopBuilding();
    void packBuilt(agents::Agent& agent, FormBuild& build, std::unique_ptr<FormWidget> widget);
    // Once the form is complete: the chats into its list, the focus into its entry.
    void formReady(agents::Agent& agent);

    // Manages the plain widgets of every form; ~PanelSingle destroys the forms first, so that
    // the chat widgets they own leave it before it destroys the rest.
    std::unique_ptr<Gtk::Box> mainBox;
    // Per agent: the built widgets, and the primary widgets. Keyed by the agent itself, not
    // its GlobalID, so agents that share one (or have none) keep forms of their own.
    std::map<const agents::Agent*, Form> forms_;
    std::map<const agents::Agent*, ui::PrimaryWidgets> primary_;
    // Per agent: the box its form's widgets are packed into (managed by the main box).
    std::map<const agents::Agent*, Gtk::Box*> formBoxes_;
    // Forms begun but not complete; only the current agent's is built further.
    std::map<const agents::Agent*, FormBuild> builds_;
    sigc::connection buildLater_;
    guint buildTick_ = 0;
    // The entry of the form being opened takes the focus once the form is complete, unless the
    // panel was hidden before.
    bool focusWhenReady_ = false;
    // Widgets that could not be made but which a primary pointer may still use.
    Form unpacked_;
    std::set<std::pair<const agents::Agent*, std::string>> reportedMissing_;
    // The agent whose form Show made visible; none while the panel is hidden.
    const agents::Agent* shownAgent_ = nullptr;
    bool shown = false;
    // Points the agent's callbacks at this panel and keeps its token, so that the destructor
    // can take them back.
    void wire(agents::Agent& agent);
    // The agents whose callbacks point here, with the token that says whether each still lives
    // (keys only followed while it does).
    std::map<agents::Agent*, std::weak_ptr<const char>> wired_;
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
