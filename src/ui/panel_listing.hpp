#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm.h>

#include "agents/agent.hpp"
#include "ui/panel.hpp"

namespace ui {

using fnClickCallback = std::function<void(agents::Agent&)>;

// One tile of the listing: the agent's picture in a 100 x 100 frame and its name below.
class AgentBox {
public:
    util::Error Create(agents::Agent& agent, fnClickCallback clickCallback);
    Gtk::Box& box() { return box_; }
    Gtk::Label& label() { return label_; }
    Gtk::ScrolledWindow& scroller() { return *scroller_; }
    Gtk::EventBox& eventBox() { return EventBox; }
    Gtk::Image* picture() { return picture_.get(); }
    agents::Agent* agent() { return agent_; }

private:
    bool OnClick(GdkEventButton* event);

    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label label_;
    std::unique_ptr<Gtk::ScrolledWindow> scroller_;
    std::unique_ptr<Gtk::Image> picture_;
    Gtk::EventBox EventBox;
    agents::Agent* agent_ = nullptr;
    fnClickCallback Callback;
};

class PanelListing : public Panel {
public:
    Gtk::Box* Create(const std::string& name, util::Error& error) override;
    void Hide() override;
    void Show() override;

    void ReloadBots(fnClickCallback callback);
    const std::vector<std::unique_ptr<AgentBox>>& agentBoxes() const { return agentBoxes_; }
    Gtk::FlowBox& resultGrid() { return resultGrid_; }

private:
    Gtk::Box commandBox{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::FlowBox resultGrid_;
    std::vector<std::unique_ptr<AgentBox>> agentBoxes_;
};

// Switches to the agent and stores its GlobalID in the settings.
void OnListingPageItemClick(agents::Agent& agent);

}  // namespace ui
