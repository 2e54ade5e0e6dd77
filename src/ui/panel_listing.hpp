#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent.hpp"
#include "ui/panel.hpp"

namespace ui {

using fnClickCallback = std::function<void(agents::Agent&)>;

// Pictures already decoded for the frame, by file; a null entry is a file that could not be
// read. Agents often share a picture, and decoding is most of the cost of a tile.
using PictureCache = std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>>;

// One tile of the listing: the agent's picture in a 100 x 100 frame and its name below. A press
// on the picture opens the agent; so do Return, Space and keypad Enter on the tile's grid cell,
// which is the tile's one keyboard stop and carries its accessible name and action.
class AgentBox : public sigc::trackable {
public:
    AgentBox() = default;
    AgentBox(const AgentBox&) = delete;
    AgentBox& operator=(const AgentBox&) = delete;

    // With `pictureLater`, the frame stays empty until LoadPicture.
    util::Error Create(agents::Agent& agent, fnClickCallback clickCallback,
                       PictureCache* pictures = nullptr, bool pictureLater = false);
    // Decodes the agent's picture into the frame (through `pictures` when given).
    void LoadPicture(PictureCache* pictures);
    Gtk::Box& box() { return box_; }
    Gtk::Label& label() { return label_; }
    Gtk::ScrolledWindow& scroller() { return *scroller_; }
    Gtk::EventBox& eventBox() { return EventBox; }
    Gtk::Image* picture() { return picture_.get(); }
    agents::Agent* agent() { return agent_; }
    // The grid cell holding the tile; nullptr until AddTo.
    Gtk::FlowBoxChild* cell() { return cell_; }

    // Puts the tile into the grid, in a cell of its own.
    void AddTo(Gtk::FlowBox& grid);

    // A picture frame: etched shadow, 100 x 100.
    static std::unique_ptr<Gtk::ScrolledWindow> MakeScrolledWindow();
    // The picture's file: the image name taken inside the agent's folder, normalised.
    static std::string PicturePath(const agents::Agent& agent);

private:
    bool OnClick(GdkEventButton* event);
    void Open();

    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label label_;
    std::unique_ptr<Gtk::ScrolledWindow> scroller_;
    std::unique_ptr<Gtk::Image> picture_;
    Gtk::EventBox EventBox;
    agents::Agent* agent_ = nullptr;
    Gtk::FlowBoxChild* cell_ = nullptr;
    fnClickCallback Callback;
};

class PanelListing : public Panel {
public:
    PanelListing() = default;
    ~PanelListing() override { loadingLater_.disconnect(); }
    PanelListing(const PanelListing&) = delete;
    PanelListing& operator=(const PanelListing&) = delete;
    Gtk::Box* Create(const std::string& name, util::Error& error) override;
    void Hide() override;
    void Show() override;

    // Makes one tile per loaded agent. A further call replaces the tiles of the previous one.
    void ReloadBots(fnClickCallback callback);
    // Says in the panel, above the tiles, and in status section 3 what kept agents out: a
    // folder that is missing or not a folder, or damaged files. Nothing when all is well.
    void ShowLoadReport(const agents::LoadReport& report);
    // The panel's notice ("" when there is none).
    std::string notice() const { return notice_.get_text(); }

    // Gives the keyboard focus to the tile of the agent, or to the first tile when the agent
    // has none; does nothing when there are no tiles.
    void FocusTile(const agents::Agent* agent);

    const std::vector<std::unique_ptr<AgentBox>>& agentBoxes() const { return agentBoxes_; }
    Gtk::FlowBox& resultGrid() { return resultGrid_; }
    Gtk::Box& box() { return commandBox; }

private:
    void removeTiles();
    // One picture of a tile that was made without it; false when none is left.
    bool loadLaterPicture();

    Gtk::Box commandBox{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::FlowBox resultGrid_;
    Gtk::Label notice_;
    std::vector<std::unique_ptr<AgentBox>> agentBoxes_;
    // Tiles from this one on wait for their pictures, decoded one per main-loop iteration.
    std::size_t nextLaterPicture_ = 0;
    std::shared_ptr<PictureCache> laterPictures_;
    sigc::connection loadingLater_;
    bool created_ = false;
};

// Switches to the agent and stores its GlobalID in the settings.
void OnListingPageItemClick(agents::Agent& agent);

}  // namespace ui
