#include "ui/panel_listing.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

#include "ui/agent_picture.hpp"
#include "ui/gtk_helpers.hpp"
#include "ui/main_window.hpp"
#include "ui/tile_cell.hpp"
#include "util/files.hpp"
#include "util/print.hpp"

namespace ui {

namespace {
constexpr int kFrameSize = 100;
constexpr int kGridSpacing = 20;

// An upper bound on the tiles that can be on the screen when the listing first shows them. The
// window keeps its top edge as the tiles make it grow, so lines below the lowest screen edge
// cannot show; each tile is counted at its least size, and a line at as many tiles as fit
// across the whole window, at least the three the grid always holds.
std::size_t tilesOnScreen(Gtk::Widget& grid) {
    Gtk::Widget* toplevel = grid.get_toplevel();
    Glib::RefPtr<Gdk::Window> window = toplevel->get_window();
    if (!toplevel->get_is_toplevel() || !window) return std::numeric_limits<std::size_t>::max();
    int left = 0, top = 0;
    window->get_origin(left, top);
    Glib::RefPtr<Gdk::Display> display = window->get_display();
    int bottom = 0;
    for (int i = 0; i < display->get_n_monitors(); ++i) {
        Gdk::Rectangle area;
        display->get_monitor(i)->get_geometry(area);
        bottom = std::max(bottom, area.get_y() + area.get_height());
    }
    const int pitch = kFrameSize + kGridSpacing;
    const int lines = std::max(0, bottom - top) / pitch + 1;
    const int perLine = std::max(3, (toplevel->get_allocated_width() + kGridSpacing) / pitch);
    return static_cast<std::size_t>(lines) * static_cast<std::size_t>(perLine);
}

// Stretched to the size, bilinear; null when the file cannot be read or decoded. A refused
// picture is logged here, once per file, as the cache holds the result.
Glib::RefPtr<Gdk::Pixbuf> decodePicture(const std::string& path, int width, int height) {
    AgentPicture picture = LoadAgentPicture(path, width, height);
    if (!picture.refusal.empty()) util::LogEntry("Agent picture left out: " + picture.refusal);
    return picture.pixbuf;
}

}  // namespace

std::unique_ptr<Gtk::ScrolledWindow> AgentBox::MakeScrolledWindow() {
    auto frame = std::make_unique<Gtk::ScrolledWindow>();
    frame->set_shadow_type(Gtk::SHADOW_ETCHED_IN);
    frame->set_size_request(kFrameSize, kFrameSize);
    return frame;
}

std::string AgentBox::PicturePath(const agents::Agent& agent) {
    // Joined as a relative name even when it starts with "/": pictures live in the folder.
    return util::JoinPath(agent.Folder, "./" + agent.Image);
}

util::Error AgentBox::Create(agents::Agent& agent, fnClickCallback clickCallback,
                             PictureCache* pictures, bool pictureLater) {
    Callback = std::move(clickCallback);
    agent_ = &agent;

    box_.add(EventBox);
    scroller_ = MakeScrolledWindow();
    scroller_->set_shadow_type(Gtk::SHADOW_NONE);
    scroller_->set_capture_button_press(true);
    // The frame never scrolls; as a keyboard stop of its own it would only take a Tab press
    // without showing focus. The tile's cell is its stop.
    scroller_->set_can_focus(false);
    if (!pictureLater) LoadPicture(pictures);
    EventBox.add(*scroller_);

    label_.set_text(agent.Name);
    box_.pack_start(label_, false, false, 0);
    box_.show_all();

    EventBox.signal_button_press_event().connect(sigc::mem_fun(*this, &AgentBox::OnClick));
    return std::nullopt;
}

// A picture that cannot be read leaves the frame empty, without a word: agents need not have
// one. Decoding straight to the frame's inner size keeps a tile cheap to make.
void AgentBox::LoadPicture(PictureCache* pictures) {
    const agents::Agent& agent = *agent_;
    if (agent.Image.empty() || picture_) return;
    int width = 0;
    int height = 0;
    scroller_->get_size_request(width, height);
    const std::string path = PicturePath(agent);

    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    if (pictures == nullptr) {
        pixbuf = decodePicture(path, width - 2, height - 2);
    } else {
        auto [entry, isNew] = pictures->try_emplace(path);
        if (isNew) entry->second = decodePicture(path, width - 2, height - 2);
        pixbuf = entry->second;
    }
    if (!pixbuf) return;
    picture_ = std::make_unique<Gtk::Image>(pixbuf);
    scroller_->add(*picture_);
    scroller_->show_all();
}

bool AgentBox::OnClick(GdkEventButton* /*event*/) {
    Open();
    return true;
}

void AgentBox::Open() {
    if (agent_ == nullptr) return;
    std::cerr << "Selected agent: " << agent_->Name << std::endl;
    if (Callback) Callback(*agent_);
}

// The cell is made by GTK and only wrapped: taken out of the grid with remove() it would live
// on, with its style and accessible, so it is destroyed instead. The tile's own reference
// keeps it valid for that whatever happens to the grid first.
AgentBox::~AgentBox() {
    if (cell_ == nullptr) return;
    GtkWidget* cell = GTK_WIDGET(cell_->gobj());
    gtk_widget_destroy(cell);
    g_object_unref(cell);
}

void AgentBox::AddTo(Gtk::FlowBox& grid) {
    cell_ = NewTileCell(box_);
    g_object_ref_sink(cell_->gobj());
    cell_->get_accessible()->set_name(agent_->Name);
    ApplyCss(*cell_);
    cell_->get_style_context()->add_class("agent_tile");
    cell_->signal_activate().connect(sigc::mem_fun(*this, &AgentBox::Open));
    grid.add(*cell_);
    cell_->show();
}

void AgentBox::Retire() {
    agent_ = nullptr;
    Callback = nullptr;
}

Gtk::Box* PanelListing::Create(const std::string& /*name*/, util::Error& error) {
    error.reset();
    if (created_) return &commandBox;
    created_ = true;
    commandBox.set_margin_start(kGridSpacing);
    commandBox.set_margin_end(kGridSpacing);

    commandBox.pack_start(notice_, false, false, 0);
    notice_.set_line_wrap(true);
    notice_.set_xalign(0);
    notice_.set_no_show_all(true);
    packNewGrid();
    return &commandBox;
}

void PanelListing::Show() {
    commandBox.show_all();
}

void PanelListing::ShowLoadReport(const agents::LoadReport& report) {
    std::string text;
    if (report.folderProblem) {
        text = *report.folderProblem + ", so there are no agents to show.";
    } else if (!report.damagedFiles.empty()) {
        const std::size_t count = report.damagedFiles.size();
        constexpr std::size_t kNamed = 3;
        text = count == 1 ? "One agent file could not be loaded: "
                          : std::to_string(count) + " agent files could not be loaded: ";
        for (std::size_t i = 0; i < std::min(count, kNamed); ++i) {
            text += (i == 0 ? "" : ", ") + report.damagedFiles[i];
        }
        if (count > kNamed) text += " and " + std::to_string(count - kNamed) + " more";
        text += ". The log says why.";
    }
    notice_.set_text(text);
    notice_.set_visible(!text.empty());
    if (!text.empty()) UpdateStatusBar(text, 3);
}

void PanelListing::packNewGrid() {
    grid_ = std::make_unique<Gtk::FlowBox>();
    grid_->set_min_children_per_line(3);
    grid_->set_row_spacing(kGridSpacing);
    grid_->set_column_spacing(kGridSpacing);
    commandBox.pack_start(*grid_, false, false, 15);
    grid_->show();
}

void PanelListing::Hide() {
    commandBox.hide();
}

void PanelListing::ReloadBots(fnClickCallback callback) {
    retireTiles();
    work_.disconnect();
    callback_ = std::move(callback);
    agentsToShow_.clear();
    for (auto& agent : agents::Agents) agentsToShow_.push_back(agent.get());
    nextAgent_ = 0;
    tilesSinceLayout_ = 0;
    pictures_.clear();
    focusWhenMade_ = nullptr;
    // Tiles that cannot be on the screen yet get their pictures once all tiles are made, so
    // that the listing first shows without waiting for pictures nobody can see.
    onScreen_ = tilesOnScreen(*grid_);
    nextLaterPicture_ = 0;
    makeTiles();
    scheduleWork();
    // At start nothing has the focus yet: the first tile is where the user begins.
    Gtk::Window* window = dynamic_cast<Gtk::Window*>(commandBox.get_toplevel());
    if (window != nullptr && window->get_focus() == nullptr && commandBox.is_visible()) {
        FocusTile(nullptr);
    }
}

// Decoding a picture costs as much as a few tiles: a tile that needs it ends its batch.
void PanelListing::makeTiles() {
    for (std::size_t made = 0; nextAgent_ < agentsToShow_.size() && made < kTilesPerBatch;) {
        agents::Agent& agent = *agentsToShow_[nextAgent_++];
        const bool later = agentBoxes_.size() >= onScreen_;
        const bool decodes =
            !later && !agent.Image.empty() && !pictures_.contains(AgentBox::PicturePath(agent));
        auto tile = std::make_unique<AgentBox>();
        if (tile->Create(agent, callback_, &pictures_, later)) continue;
        tile->AddTo(*grid_);
        agentBoxes_.push_back(std::move(tile));
        if (focusWhenMade_ == &agent) focusMadeTile();
        made = decodes ? kTilesPerBatch : made + 1;
        ++tilesSinceLayout_;
    }
    if (TilesComplete()) {
        focusWhenMade_ = nullptr;
        nextLaterPicture_ = std::min(onScreen_, agentBoxes_.size());
    }
}

// One source at a time for all that is left: idle sources of one priority all run in the same
// main-loop iteration, so one per batch or per picture would do it all at once. Batches come
// before GTK lays out and draws the window, which it does over all the tiles made so far (and
// the window grows with them): after every batch it would cost more than the batches. It gets
// its turn after kTilesPerLayout tiles, so that no layout has more new tiles to measure than
// that. The rest waits until every tile is there.
void PanelListing::scheduleWork() {
    if (!TilesComplete()) {
        afterLayout_ = tilesSinceLayout_ >= kTilesPerLayout;
        if (afterLayout_) tilesSinceLayout_ = 0;
        work_ = Glib::signal_idle().connect(
            sigc::mem_fun(*this, &PanelListing::makeTilesLater),
            afterLayout_ ? Glib::PRIORITY_DEFAULT_IDLE : Glib::PRIORITY_HIGH_IDLE);
    } else if (retiredGrid_ || nextLaterPicture_ < agentBoxes_.size()) {
        work_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PanelListing::finishLater),
                                            Glib::PRIORITY_LOW);
    } else {
        pictures_.clear();
    }
}

// The source that runs this ends when it returns false; the next one is already there then.
bool PanelListing::makeTilesLater() {
    makeTiles();
    if (!TilesComplete() && !afterLayout_ && tilesSinceLayout_ < kTilesPerLayout) return true;
    scheduleWork();
    return false;
}

bool PanelListing::finishLater() {
    if (retiredGrid_) {
        destroyRetiredTiles(kTilesPerBatch);
    } else if (nextLaterPicture_ < agentBoxes_.size()) {
        loadLaterPicture();
    }
    if (retiredGrid_ || nextLaterPicture_ < agentBoxes_.size()) return true;
    pictures_.clear();
    return false;
}

// Unless the user has moved the focus from the first tile, where FocusTile left it.
void PanelListing::focusMadeTile() {
    focusWhenMade_ = nullptr;
    Gtk::Widget* focus = nullptr;
    if (auto* window = dynamic_cast<Gtk::Window*>(commandBox.get_toplevel()))
        focus = window->get_focus();
    if (focus == nullptr || focus == agentBoxes_.front()->cell())
        agentBoxes_.back()->cell()->grab_focus();
}

void PanelListing::FocusTile(const agents::Agent* agent) {
    focusWhenMade_ = nullptr;
    if (agentBoxes_.empty()) return;
    AgentBox* target = agentBoxes_.front().get();
    for (auto& tile : agentBoxes_) {
        if (tile->agent() == agent) target = tile.get();
    }
    // Until the agent's tile is made, the first tile holds the focus for it.
    const auto waiting = agentsToShow_.begin() + static_cast<std::ptrdiff_t>(nextAgent_);
    if (target->agent() != agent &&
        std::find(waiting, agentsToShow_.end(), agent) != agentsToShow_.end()) {
        focusWhenMade_ = agent;
    }
    if (target->cell() != nullptr) target->cell()->grab_focus();
}

void PanelListing::loadLaterPicture() {
    agentBoxes_[nextLaterPicture_++]->LoadPicture(&pictures_);
}

// The old grid is hidden at once, so that its tiles are neither drawn nor reachable by
// pointer, keyboard or assistive technologies, and cut off from their agents, which the caller
// may already have destroyed. Destroying them all at once would hold up the main loop as long
// as making them; they go a batch at a time instead.
void PanelListing::retireTiles() {
    if (retiredGrid_) destroyRetiredTiles(retiredTiles_.size());
    if (agentBoxes_.empty()) return;
    for (auto& tile : agentBoxes_) tile->Retire();
    retiredGrid_ = std::move(grid_);
    retiredGrid_->set_no_show_all(true);
    retiredGrid_->hide();
    retiredTiles_ = std::move(agentBoxes_);
    agentBoxes_.clear();
    packNewGrid();
}

// Every tile sits in a cell of its own; that cell goes with the tile.
void PanelListing::destroyRetiredTiles(std::size_t count) {
    for (; count > 0 && !retiredTiles_.empty(); --count) retiredTiles_.pop_back();
    if (!retiredTiles_.empty()) return;
    commandBox.remove(*retiredGrid_);
    retiredGrid_.reset();
}

void OnListingPageItemClick(agents::Agent& agent) {
    SwitchPanel(&agent);
    if (AppSettings != nullptr) AppSettings->SelectedAgentID = agent.GlobalID;
}

}  // namespace ui
