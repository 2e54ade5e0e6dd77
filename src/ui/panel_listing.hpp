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
    ~AgentBox();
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
    // The grid cell holding the tile (the tile holds a reference to it); nullptr until AddTo.
    Gtk::FlowBoxChild* cell() { return cell_; }

    // Puts the tile into the grid, in a cell of its own.
    void AddTo(Gtk::FlowBox& grid);
    // Cuts the tile off from its agent, which may be gone: it opens nothing any more.
    void Retire();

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
    // Tiles made in one main-loop iteration at most; fewer when one of them needs its picture
    // decoded.
    static constexpr std::size_t kTilesPerBatch = 4;
    // Tiles made between two layouts of the window at most.
    static constexpr std::size_t kTilesPerLayout = 32;

    PanelListing() = default;
    ~PanelListing() override { work_.disconnect(); }
    PanelListing(const PanelListing&) = delete;
    PanelListing& operator=(const PanelListing&) = delete;
    Gtk::Box* Create(const std::string& name, util::Error& error) override;
    void Hide() override;
    void Show() override;

    // Makes one tile per loaded agent, in their order: the first batch at once, the others one
    // batch per main-loop iteration, so that a long listing never holds up the window. A
    // further call replaces the tiles of the previous one at once, also those not made yet.
    void ReloadBots(fnClickCallback callback);
    // Whether every agent of the last ReloadBots has its tile.
    bool TilesComplete() const { return nextAgent_ == agentsToShow_.size(); }
    // Says in the panel, above the tiles, and in status section 3 what kept agents out: a
    // folder that is missing or not a folder, or damaged files. Nothing when all is well.
    void ShowLoadReport(const agents::LoadReport& report);
    // The panel's notice ("" when there is none).
    std::string notice() const { return notice_.get_text(); }

    // Gives the keyboard focus to the tile of the agent, or to the first tile when the agent
    // has none; does nothing when there are no tiles. An agent whose tile is still to be made
    // gets the focus when it is, unless the user has moved it from the first tile by then.
    void FocusTile(const agents::Agent* agent);

    // The tiles made so far, in the agents' order.
    const std::vector<std::unique_ptr<AgentBox>>& agentBoxes() const { return agentBoxes_; }
    Gtk::FlowBox& resultGrid() { return *grid_; }
    Gtk::Box& box() { return commandBox; }

private:
    void packNewGrid();
    // Makes the tiles of the next agents, one batch.
    void makeTiles();
    // Gives the focus to the tile just made, which FocusTile asked for before it was there.
    void focusMadeTile();
    // Leaves what ReloadBots did not do to the main loop, a step per iteration (the previous
    // source must be gone or ending).
    void scheduleWork();
    // One batch of tiles; false when all are made.
    bool makeTilesLater();
    // A batch of replaced tiles destroyed or one picture decoded; false when nothing is left.
    bool finishLater();
    // Takes the tiles out of sight and out of reach at once; they are destroyed later.
    void retireTiles();
    void destroyRetiredTiles(std::size_t count);
    // One picture of a tile that was made without it.
    void loadLaterPicture();

    Gtk::Box commandBox{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label notice_;
    std::unique_ptr<Gtk::FlowBox> grid_;
    // The grid of the tiles a reload replaced, hidden, and those of its tiles not destroyed yet.
    std::unique_ptr<Gtk::FlowBox> retiredGrid_;
    std::vector<std::unique_ptr<AgentBox>> retiredTiles_;
    std::vector<std::unique_ptr<AgentBox>> agentBoxes_;

    // The agents of the last ReloadBots; those from nextAgent_ on have no tile yet.
    std::vector<agents::Agent*> agentsToShow_;
    std::size_t nextAgent_ = 0;
    std::size_t tilesSinceLayout_ = 0;
    // The batch source runs below GTK's layout and drawing, once.
    bool afterLayout_ = false;
    fnClickCallback callback_;
    // Tiles from this one on are below the screen; they are made without their pictures.
    std::size_t onScreen_ = 0;
    // Tiles from this one on wait for their pictures, decoded one per main-loop iteration.
    std::size_t nextLaterPicture_ = 0;
    PictureCache pictures_;
    // The agent whose tile takes the focus when it is made.
    const agents::Agent* focusWhenMade_ = nullptr;
    sigc::connection work_;
    bool created_ = false;
};

// Switches to the agent and stores its GlobalID in the settings.
void OnListingPageItemClick(agents::Agent& agent);

}  // namespace ui
