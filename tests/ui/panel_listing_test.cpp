/*
 * Checks the listing panel: its flow box layout, one tile per agent with its picture stretched
 * into a 100-pixel frame or an empty frame, reloads that replace every tile even while a long
 * listing is still being made, the keyboard focus, activation by pointer, keys and accessible
 * action, and the focus ring. PanelListingTest puts a lone panel in a window of its own;
 * PanelListingWindowTest uses the whole main window to follow a click into the single-agent panel
 * and the settings. AgentListGuard swaps out the process-wide agent list, so each test lists only
 * the agents it adds.
 */
#include "ui/panel_listing.hpp"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/agent.hpp"
#include "contrast.hpp"
#include "keyboard_events.hpp"
#include "support/main_loop.hpp"
#include "ui/gtk_helpers.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_single.hpp"
#include "util/settings.hpp"

namespace {

using testing_support::PressKey;
using testing_support::PumpPending;
using testing_support::PumpUntil;

// ORVU_TEST_DATA is a macro naming the test data directory; the listing's pictures are in its
// listing folder.
const std::string kPictures = std::string(ORVU_TEST_DATA) + "/listing";

// Delivers a button press the way GDK does: to the window under the pointer, from where GTK
// hands it to that window's widget and up through its parents.
void PressOn(Gtk::Widget& widget, GdkEventType type = GDK_BUTTON_PRESS, guint button = 1) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops the event's reference on the window, hence the extra reference taken
    // here.
    event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->button.send_event = TRUE;
    event->button.button = button;
    event->button.time = GDK_CURRENT_TIME;
    // A press must come from a pointer device; the default seat's pointer is used.
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

struct RGB {
    int r, g, b;
    // Defaulted equality (C++20) lets EXPECT_EQ compare colours field by field.
    bool operator==(const RGB&) const = default;
};

// Reads 8-bit samples: row y starts y × rowstride bytes in and pixel x n_channels bytes per step,
// so it works with or without alpha; with 4 channels, (95, 49) sits at 49 × rowstride + 380.
RGB PixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int x, int y) {
    const guint8* p =
        pixbuf->get_pixels() + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
    return {p[0], p[1], p[2]};
}

// Runs each test on an agent list of its own and puts the process-wide one back afterwards.
class AgentListGuard {
public:
    // The list is moved out and the moved-from vector cleared; the destructor moves it back over
    // whatever the test added.
    AgentListGuard() : saved_(std::move(agents::Agents)) { agents::Agents.clear(); }
    ~AgentListGuard() { agents::Agents = std::move(saved_); }

    // The returned reference stays good as more agents are added, since each agent lives on the
    // heap and a regrowing vector moves only the pointers.
    agents::Agent& Add(const std::string& name, const std::string& image,
                       const std::string& folder = kPictures) {
        auto agent = std::make_unique<agents::Agent>();
        agent->Name = name;
        agent->Image = image;
        // "id-" plus the name, which the window tests read back from the settings.
        agent->GlobalID = "id-" + name;
        agent->Folder = folder;
        agents::Agents.push_back(std::move(agent));
        return *agents::Agents.back();
    }

private:
    std::vector<std::unique_ptr<agents::Agent>> saved_;
};

class PanelListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tiles share the program's style sheet, which is read (or missed, with a word on the
        // console) when the first widget asks for it; not inside a test that reads the console.
        ui::GetCssProvider();
        // Create returns the panel's box, which must exist and come with no error before the test
        // goes on.
        util::Error error;
        Gtk::Box* box = panel.Create("Listing", error);
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(error);
        window.add(*box);
        // Shown so that the tiles get allocations and can hold the focus.
        window.show_all();
    }

    void Reload() {
        // Every click is recorded in clicked; the pump runs until the later batches and pictures
        // are made, so after Reload the whole listing is there.
        panel.ReloadBots([this](agents::Agent& agent) { clicked.push_back(&agent); });
        PumpPending();
    }

    // Each child is a FlowBoxChild cell wrapping one tile's box, in grid order.
    std::vector<Gtk::Widget*> GridCells() { return panel.resultGrid().get_children(); }

    // Declared first, so destroyed last: the window and panel, whose tiles point at agents, go
    // before the list is put back.
    AgentListGuard agentList;
    Gtk::Window window;
    ui::PanelListing panel;
    // Agents handed to the callback, in the order clicked.
    std::vector<agents::Agent*> clicked;
};

TEST_F(PanelListingTest, AnEmptyListingIsAFlowBoxOfAtLeastThreePerLine) {
    Gtk::FlowBox& grid = panel.resultGrid();
    EXPECT_EQ(grid.get_min_children_per_line(), 3u);
    EXPECT_EQ(grid.get_row_spacing(), 20u);
    EXPECT_EQ(grid.get_column_spacing(), 20u);
    EXPECT_EQ(panel.box().get_margin_start(), 20);
    EXPECT_EQ(panel.box().get_margin_end(), 20);
    // Each starts at the opposite of what is expected, so the checks pass only if the query
    // overwrites them.
    gboolean expand = TRUE, fill = TRUE;
    guint padding = 0;
    GtkPackType packType = GTK_PACK_END;
    gtk_box_query_child_packing(panel.box().gobj(), GTK_WIDGET(grid.gobj()), &expand, &fill,
                                &padding, &packType);
    EXPECT_FALSE(expand);
    EXPECT_FALSE(fill);
    EXPECT_EQ(padding, 15u);
    EXPECT_EQ(packType, GTK_PACK_START);

    // With no agents a reload leaves the grid empty.
    Reload();
    EXPECT_TRUE(GridCells().empty());
}

TEST_F(PanelListingTest, OneTilePerAgentInOrderWithTheStretchedPictureOrAnEmptyFrame) {
    struct Expected {
        std::string name;
        bool picture;
    };
    const std::vector<Expected> expected = {
        {"Wide", true},  {"Missing", false}, {"Broken", false},
        {"Slash", true}, {"Up", true},       {"No picture", false},
    };
    // Missing and Broken get no picture from their files and No picture has no image name, so all
    // three keep an empty frame. Slash and Up both find wide.png: a leading slash is read inside
    // the agent's folder, and Up's "../" climbs from elsewhere back to the listing folder.
    agentList.Add("Wide", "wide.png");
    agentList.Add("Missing", "missing.png");
    agentList.Add("Broken", "broken.png");
    agentList.Add("Slash", "/wide.png");
    agentList.Add("Up", "../wide.png", kPictures + "/elsewhere");
    agentList.Add("No picture", "");

    // Neither a missing nor a broken picture may print anything.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Reload();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    auto cells = GridCells();
    ASSERT_EQ(cells.size(), expected.size());
    ASSERT_EQ(panel.agentBoxes().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        ui::AgentBox& tile = *panel.agentBoxes()[i];
        EXPECT_EQ(tile.agent(), agents::Agents[i].get());
        EXPECT_EQ(dynamic_cast<Gtk::FlowBoxChild*>(cells[i])->get_child(), &tile.box());
        auto parts = tile.box().get_children();
        // A tile is its event box, which takes the presses, above its name label.
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0], &tile.eventBox());
        EXPECT_EQ(parts[1], &tile.label());
        EXPECT_EQ(tile.label().get_text(), expected[i].name);
        EXPECT_TRUE(tile.label().get_visible());
        EXPECT_EQ(tile.eventBox().get_child(), &tile.scroller());

        int width = 0, height = 0;
        // The frame asks for 100 × 100 whether or not it holds a picture, so empty tiles line up
        // with the others.
        tile.scroller().get_size_request(width, height);
        EXPECT_EQ(width, 100);
        EXPECT_EQ(height, 100);
        EXPECT_EQ(tile.scroller().get_shadow_type(), Gtk::SHADOW_NONE);

        if (!expected[i].picture) {
            EXPECT_EQ(tile.picture(), nullptr);
            EXPECT_EQ(tile.scroller().get_child(), nullptr);
            continue;
        }
        ASSERT_NE(tile.picture(), nullptr);
        EXPECT_TRUE(tile.picture()->get_visible());
        EXPECT_TRUE(tile.picture()->is_ancestor(tile.scroller()));
        auto pixbuf = tile.picture()->get_pixbuf();
        ASSERT_TRUE(pixbuf);
        // The 6 x 2 picture (red left half, blue right half) fills the whole 98 x 98.
        EXPECT_EQ(pixbuf->get_width(), 98);
        EXPECT_EQ(pixbuf->get_height(), 98);
        // x = 2 is in the red half and x = 95 in the blue one; checking the top, middle and bottom
        // rows shows the picture was stretched both ways, 6 to 98 across and 2 to 98 down, without
        // keeping its shape.
        for (int y : {0, 49, 97}) {
            EXPECT_EQ(PixelAt(pixbuf, 2, y), (RGB{255, 0, 0})) << y;
            EXPECT_EQ(PixelAt(pixbuf, 95, y), (RGB{0, 0, 255})) << y;
        }
    }

    // A reload replaces the tiles rather than adding a second set.
    Reload();
    EXPECT_EQ(GridCells().size(), expected.size());
    EXPECT_EQ(panel.agentBoxes().size(), expected.size());
    // The first cell now holds the new first tile, not an old one left in place.
    EXPECT_EQ(dynamic_cast<Gtk::FlowBoxChild*>(GridCells()[0])->get_child(),
              &panel.agentBoxes()[0]->box());
}

// The tiles of a long listing come over several iterations. A reload before they are all
// there replaces them at once, also those still to come, although their agents are gone: the
// panel shows and offers only the new agents' tiles, each once, in order.
TEST_F(PanelListingTest, AReloadWhileTilesAreStillComingLeavesExactlyTheNewAgentsTiles) {
    auto callback = [this](agents::Agent& agent) { clicked.push_back(&agent); };
    // Thirty agents are more than one batch, so after one iteration the listing is still coming.
    for (int i = 0; i < 30; ++i) agentList.Add("Old " + std::to_string(i), "wide.png");
    panel.ReloadBots(callback);
    g_main_context_iteration(nullptr, FALSE);
    ASSERT_FALSE(panel.TilesComplete());

    // The old tiles' cells are freed in the end, so nothing piles up from reload to reload.
    // (Data attached to an object is let go when it is finalized.)
    int oldCells = 0;
    int oldCellsFreed = 0;
    // Only the tiles made so far are counted; each cell gets a destroy notify that adds one to
    // oldCellsFreed when the cell is finalized.
    for (const auto& tile : panel.agentBoxes()) {
        ++oldCells;
        g_object_set_data_full(G_OBJECT(tile->cell()->gobj()), "counter", &oldCellsFreed,
                               [](gpointer counter) { ++*static_cast<int*>(counter); });
    }

    // The old agents are destroyed here, before the reload, so nothing may reach them through the
    // tiles still to come.
    agents::Agents.clear();
    for (int i = 0; i < 20; ++i) agentList.Add("New " + std::to_string(i), "wide.png");
    panel.ReloadBots(callback);
    // Once more before the tiles replaced first are gone.
    panel.ReloadBots(callback);
    // The panel may still hold an old grid; only visible flow boxes count as shown.
    auto shownGrids = [&] {
        std::vector<Gtk::Widget*> grids;
        for (Gtk::Widget* child : panel.box().get_children()) {
            if (dynamic_cast<Gtk::FlowBox*>(child) != nullptr && child->get_visible())
                grids.push_back(child);
        }
        return grids;
    };
    // Straight after the reloads, before any pump, only the current grid is shown and every tile
    // in it is a new one.
    EXPECT_EQ(shownGrids(), std::vector<Gtk::Widget*>{&panel.resultGrid()});
    for (const auto& tile : panel.agentBoxes())
        EXPECT_EQ(tile->label().get_text().substr(0, 4), "New ");

    PumpPending();
    ASSERT_TRUE(panel.TilesComplete());
    // Two children after the pump means no old grid is left behind.
    EXPECT_EQ(panel.box().get_children().size(), 2u) << "the notice and one grid";
    EXPECT_EQ(shownGrids(), std::vector<Gtk::Widget*>{&panel.resultGrid()});
    const std::vector<Gtk::Widget*> cells = GridCells();
    ASSERT_EQ(cells.size(), 20u);
    ASSERT_EQ(panel.agentBoxes().size(), 20u);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panel.agentBoxes()[i]->agent(), agents::Agents[i].get());
        EXPECT_EQ(cells[i], panel.agentBoxes()[i]->cell());
        EXPECT_EQ(panel.agentBoxes()[i]->label().get_text(), agents::Agents[i]->Name);
    }
    // No reload or batch may call back by itself.
    EXPECT_TRUE(clicked.empty());
    // Every old cell counted has been finalized, none kept alive by the panel.
    EXPECT_EQ(oldCellsFreed, oldCells);
}

// Asked for a tile that is still to come, the panel holds the focus on the first tile and
// moves it to that tile when it is made, unless the user has moved it meanwhile.
TEST_F(PanelListingTest, TheFocusGoesToATileStillToComeWhenItIsMadeUnlessTheUserMovedIt) {
    for (int i = 0; i < 30; ++i) agentList.Add("Agent " + std::to_string(i), "wide.png");
    // Without this the window is not the focused one, and Tab and the focus don't behave as under
    // a window manager.
    testing_support::GiveKeyboard(window);
    // The second pass reloads a panel whose listing was complete, so it also covers a reload after
    // all tiles came.
    for (const bool userMoves : {false, true}) {
        SCOPED_TRACE(userMoves ? "the user moves the focus" : "the focus stays");
        panel.ReloadBots([](agents::Agent&) {});
        while (panel.agentBoxes().size() < 2) g_main_context_iteration(nullptr, FALSE);
        ASSERT_FALSE(panel.TilesComplete());
        // The asked-for tile does not exist yet, so the focus waits on the first tile.
        panel.FocusTile(agents::Agents.back().get());
        EXPECT_EQ(window.get_focus(), panel.agentBoxes()[0]->cell());
        // Tab takes the focus to the second tile, which must keep it when the asked-for tile is
        // made.
        if (userMoves) PressKey(window, GDK_KEY_Tab);
        Gtk::Widget* second = panel.agentBoxes()[1]->cell();

        PumpPending();
        ASSERT_TRUE(panel.TilesComplete());
        EXPECT_EQ(window.get_focus(), userMoves ? second : panel.agentBoxes().back()->cell());
    }
}

TEST_F(PanelListingTest, ANarrowWindowStillHoldsThreeTilesPerLineTwentyApart) {
    for (const char* name : {"A", "B", "C", "D"}) agentList.Add(name, "wide.png");
    Reload();
    // At 1 × 1 the window is as narrow as the grid allows; the minimum of three per line keeps A,
    // B and C on one line and wraps D.
    window.resize(1, 1);
    std::vector<Gtk::Widget*> cells;
    // Pumps until D is laid out below the first line.
    ASSERT_TRUE(PumpUntil([&] {
        cells = GridCells();
        return cells.size() == 4 && cells[3]->get_allocation().get_y() > 0;
    }));
    PumpPending();
    auto at = [&](int i) { return cells[i]->get_allocation(); };
    EXPECT_EQ(at(1).get_y(), at(0).get_y());
    EXPECT_EQ(at(2).get_y(), at(0).get_y());
    // The gap is the next cell's left edge less the previous cell's right edge, here 20, the
    // column spacing; the last check does the same down the rows.
    EXPECT_EQ(at(1).get_x() - (at(0).get_x() + at(0).get_width()), 20);
    EXPECT_EQ(at(2).get_x() - (at(1).get_x() + at(1).get_width()), 20);
    EXPECT_EQ(at(3).get_x(), at(0).get_x());
    EXPECT_EQ(at(3).get_y() - (at(0).get_y() + at(0).get_height()), 20);
}

TEST_F(PanelListingTest, APressOnThePictureCallsBackButAPressOnTheNameDoesNot) {
    agents::Agent& wide = agentList.Add("Wide", "wide.png");
    agents::Agent& missing = agentList.Add("Missing", "missing.png");
    Reload();
    ui::AgentBox& tile = *panel.agentBoxes()[0];

    // The label lies outside the event box, so neither the left nor the right button on it calls
    // back.
    PressOn(tile.label());
    PressOn(tile.label(), GDK_BUTTON_PRESS, 3);
    EXPECT_TRUE(clicked.empty());

    testing::internal::CaptureStderr();
    PressOn(*tile.picture());
    // A press on the picture reaches the tile's event box, which names the agent on standard error
    // and calls back.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Selected agent: Wide\n");
    EXPECT_EQ(clicked, std::vector<agents::Agent*>{&wide});

    // Any button, and every press event of a double click.
    clicked.clear();
    PressOn(*tile.picture(), GDK_BUTTON_PRESS, 3);
    PressOn(*tile.picture(), GDK_BUTTON_PRESS, 2);
    PressOn(*tile.picture(), GDK_2BUTTON_PRESS, 2);
    // Buttons 3 and 2 and the double-click press each call back: three in all.
    EXPECT_EQ(clicked.size(), 3u);

    // An empty frame opens its agent too.
    clicked.clear();
    // Missing's frame has no picture, so the press goes to its scroller itself.
    PressOn(panel.agentBoxes()[1]->scroller());
    EXPECT_EQ(clicked, std::vector<agents::Agent*>{&missing});
}

TEST_F(PanelListingTest, EachTileIsOneTabStopNamedForItsAgent) {
    for (const char* name : {"Alpha", "Beta", "Gamma"}) agentList.Add(name, "wide.png");
    Reload();
    testing_support::GiveKeyboard(window);
    // Tab stops at the cells, not at the picture or label inside them.
    for (std::size_t i = 0; i < 3; ++i) {
        // The first tile has the focus as soon as the tiles are there.
        if (i > 0) PressKey(window, GDK_KEY_Tab);
        ui::AgentBox& tile = *panel.agentBoxes()[i];
        EXPECT_EQ(window.get_focus(), tile.cell()) << "Tab " << i;
        AtkObject* accessible = tile.cell()->get_accessible()->gobj();
        EXPECT_STREQ(atk_object_get_name(accessible), agents::Agents[i]->Name.c_str());
        // Exactly one accessible action, named activate, through which a screen reader opens the
        // agent.
        ASSERT_TRUE(ATK_IS_ACTION(accessible));
        EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(accessible)), 1);
        EXPECT_STREQ(atk_action_get_name(ATK_ACTION(accessible), 0), "activate");
    }
    // Shift+Tab arrives from GDK as ISO_Left_Tab with the Shift mask, which is what GTK's binding
    // for going back looks up.
    PressKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(window.get_focus(), panel.agentBoxes()[1]->cell()) << "Shift+Tab goes back one";
    EXPECT_TRUE(clicked.empty()) << "moving the focus opens nothing";
}

struct ActivationCase {
    const char* name;
    guint keyval;
    // Modifiers held with the key.
    GdkModifierType state;
    // Whether the key opens the agent.
    bool opens;
};

// Runs the panel fixture once per key case.
class TileKeys : public PanelListingTest, public ::testing::WithParamInterface<ActivationCase> {};

// The keys open the focused tile's agent, as a press on its picture does, and only that.
TEST_P(TileKeys, OpenTheFocusedTilesAgent) {
    agentList.Add("First", "wide.png");
    agents::Agent& second = agentList.Add("Second", "wide.png");
    Reload();
    // The second tile is focused, so a key that opened the first one fails the check.
    panel.FocusTile(&second);
    ASSERT_EQ(window.get_focus(), panel.agentBoxes()[1]->cell());

    testing::internal::CaptureStderr();
    PressKey(window, GetParam().keyval, GetParam().state);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (GetParam().opens) {
        EXPECT_EQ(clicked, std::vector<agents::Agent*>{&second});
        EXPECT_EQ(printed, "Selected agent: Second\n");
    } else {
        EXPECT_TRUE(clicked.empty());
    }
    // Activation selects nothing: the flow box's selection stays empty.
    EXPECT_TRUE(panel.resultGrid().get_selected_children().empty()) << "the tile is not selected";
}

// Return, Space and keypad Enter open; a letter does not, nor does Space with Ctrl.
INSTANTIATE_TEST_SUITE_P(
    Keys, TileKeys,
    ::testing::Values(ActivationCase{"Return", GDK_KEY_Return, GdkModifierType(0), true},
                      ActivationCase{"Space", GDK_KEY_space, GdkModifierType(0), true},
                      ActivationCase{"KeypadEnter", GDK_KEY_KP_Enter, GdkModifierType(0), true},
                      ActivationCase{"Letter", GDK_KEY_a, GdkModifierType(0), false},
                      ActivationCase{"CtrlSpace", GDK_KEY_space, GDK_CONTROL_MASK, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelListingTest, TheAccessibleActionOpensTheAgent) {
    agents::Agent& only = agentList.Add("Only", "wide.png");
    Reload();
    AtkAction* action = ATK_ACTION(panel.agentBoxes()[0]->cell()->get_accessible()->gobj());
    testing::internal::CaptureStderr();
    // Index 1 is past the only action, so it fails and opens nothing.
    EXPECT_FALSE(atk_action_do_action(action, 1)) << "there is one action";
    EXPECT_TRUE(clicked.empty());
    EXPECT_TRUE(atk_action_do_action(action, 0));
    // Drops the printed line so the console stays quiet.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(clicked, std::vector<agents::Agent*>{&only});
}

// The focus ring of a tile is a solid line that stands out from the window's background.
TEST_F(PanelListingTest, AFocusedTileShowsASolidRingOfAtLeastThreeToOne) {
    agentList.Add("Only", "wide.png");
    Reload();
    Gtk::FlowBoxChild& cell = *panel.agentBoxes()[0]->cell();
    // The first tile holds the focus after the reload; restyling once the window has the keyboard
    // picks up the focused state.
    testing_support::StyleSheetOn styled(cell);
    ASSERT_TRUE(styled.loaded());
    testing_support::GiveKeyboard(window);
    styled.Restyle();

    GtkStyleContext* context = cell.get_style_context()->gobj();
    // The ring is read in the cell's own focused state, which must be set.
    ASSERT_TRUE(gtk_style_context_get_state(context) & GTK_STATE_FLAG_FOCUSED);
    GtkBorderStyle style = GTK_BORDER_STYLE_NONE;
    int width = 0;
    gtk_style_context_get(context, gtk_style_context_get_state(context), "outline-style", &style,
                          "outline-width", &width, nullptr);
    EXPECT_EQ(style, GTK_BORDER_STYLE_SOLID);
    // At least 2 pixels wide.
    EXPECT_GE(width, 2);
    const Gdk::RGBA ring = testing_support::StyleColour(cell, "outline-color");
    // Fully opaque, so the colour on screen is the one measured against the background.
    EXPECT_DOUBLE_EQ(ring.get_alpha(), 1.0);
    // A contrast ratio of at least 3:1 against the window's background.
    EXPECT_GE(testing_support::ContrastRatio(
                  ring, testing_support::StyleColour(window, "background-color")),
              3.0);
}

// Runs the whole main window, with the listing and single panels it owns.
class PanelListingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::AppSettings = &settings;
        ASSERT_FALSE(ui::Create("no-such-agent"));
        PumpPending();
    }
    void TearDown() override {
        ui::DestroyFrame();
        ui::AppSettings = nullptr;
    }

    AgentListGuard agentList;
    util::OrvuSettings settings;
};

TEST_F(PanelListingWindowTest, ATileClickOpensTheAgentAndRemembersIt) {
    agentList.Add("First", "wide.png");
    agents::Agent& second = agentList.Add("Second", "wide.png");
    // OnListingPageItemClick is the handler the main window gives the listing, so a tile's click
    // takes the real path.
    ui::ListingPanel().ReloadBots(ui::OnListingPageItemClick);
    PumpPending();

    testing::internal::CaptureStderr();
    PressOn(*ui::ListingPanel().agentBoxes()[1]->picture());
    const std::string printed = testing::internal::GetCapturedStderr();
    PumpPending();
    // Found rather than compared, since the switch may print more around it.
    EXPECT_NE(printed.find("Selected agent: Second\n"), std::string::npos) << printed;
    // The click stores the agent's GlobalID, shows the agent in the single panel and hides the
    // listing.
    EXPECT_EQ(settings.SelectedAgentID, "id-Second");
    EXPECT_EQ(ui::SinglePanel().CurrentAgent, &second);
    EXPECT_FALSE(ui::ListingPanel().box().get_visible());
}

TEST_F(PanelListingWindowTest, FocusStartsOnTheFirstTileAndComesBackToTheAgentLeft) {
    agentList.Add("First", "wide.png");
    agents::Agent& second = agentList.Add("Second", "wide.png");
    agentList.Add("Third", "wide.png");
    Gtk::Window& window = *ui::MainGtkWindow();
    // Before any tiles nothing in the window can take the focus.
    ASSERT_EQ(window.get_focus(), nullptr) << "nothing to focus before the tiles";
    ui::ListingPanel().ReloadBots(ui::OnListingPageItemClick);
    PumpPending();
    auto cell = [](std::size_t i) { return ui::ListingPanel().agentBoxes()[i]->cell(); };
    // Tab goes from tile to tile by their places on the screen: every tile must have one.
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] { return ui::ListingPanel().TilesComplete() && cell(2)->get_allocated_width() > 1; }));
    EXPECT_EQ(window.get_focus(), cell(0));

    testing::internal::CaptureStderr();
    // Tab then Return opens the second tile's agent, as a click would.
    PressKey(window, GDK_KEY_Tab);
    PressKey(window, GDK_KEY_Return);
    testing::internal::GetCapturedStderr();
    PumpPending();
    ASSERT_EQ(ui::SinglePanel().CurrentAgent, &second);
    EXPECT_EQ(settings.SelectedAgentID, "id-Second");

    g_signal_emit_by_name(ui::ToolbarButton("AI Bots")->gobj(), "clicked");
    // Going back to the listing puts the focus on the tile of the agent just left.
    EXPECT_EQ(window.get_focus(), cell(1)) << "back on the tile of the agent just left";

    // Home while the listing shows leaves the focus where the user put it.
    cell(2)->grab_focus();
    // Home while the listing shows does not move the focus.
    g_signal_emit_by_name(ui::ToolbarButton("Home")->gobj(), "clicked");
    EXPECT_EQ(window.get_focus(), cell(2));

    // An agent without a tile (none is loaded under its name) comes back to the first tile.
    agents::Agent stranger;
    // An agent outside the listing, so no tile is its own.
    ui::SwitchPanel(&stranger);
    g_signal_emit_by_name(ui::ToolbarButton("AI Bots")->gobj(), "clicked");
    EXPECT_EQ(window.get_focus(), cell(0));
}

}  // namespace
