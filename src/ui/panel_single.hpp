#pragma once
// The single-agent panel: shows the chosen agent's form and runs the conversation with it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "agents/agent.hpp"
#include "ui/agent_form.hpp"
#include "ui/panel.hpp"

namespace ui {

class PanelSingle : public Panel {
public:
    Gtk::Box* Create(const std::string& name, util::Error& error) override;
    void Hide() override;
    void Show() override;

    void Activate(agents::Agent& agent);
    void Resize();

    agents::Agent* CurrentAgent = nullptr;
    // Per agent GlobalID: the built widgets in build order, and the primary widgets.
    std::map<std::string, std::vector<std::unique_ptr<OrvWidget>>> Widgets;
    std::map<std::string, PrimaryWidgets> Primary;

    // ... the rest is declared by the form and conversation code.
};

}  // namespace ui
