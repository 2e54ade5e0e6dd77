/*
 * Checks the main window that ui::Create builds: which toolbar buttons show on the listing and on
 * an agent, what each says to the pointer and a screen reader, the four status sections and their
 * bars, the dialogs the toolbar opens, the geometry written to the settings, and the two ways the
 * main loop ends. Each fixture points ui::AppSettings at settings of its own before the window
 * exists, and destroys the window before unhooking them. Status text and closing asked for from
 * another thread take effect only once the main loop runs, so those tests pump or run the loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/main_loop.hpp"
#include "ui/inspect_window.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_listing.hpp"
#include "ui/settings_modal.hpp"
#include "util/main_loop.hpp"

namespace {

using testing_support::PumpPending;
using testing_support::PumpUntil;

class MainWindowTest : public ::testing::Test {
protected:
    // The window records its geometry through AppSettings (see the moving test), so the pointer is
    // set before Create. Create is asserted to return false for an agent name that matches no
    // agent, and the pump lets the new window settle before the test looks at it.
    void SetUp() override {
        ui::AppSettings = &settings;
        ASSERT_FALSE(ui::Create("no-such-agent"));
        PumpPending();
    }
    // The frame goes before AppSettings is cleared, so the window never outlives the settings it
    // records into.
    void TearDown() override {
        ui::DestroyFrame();
        ui::AppSettings = nullptr;
    }

    // ToolbarButton gives the tool item, so this is the item's own visibility flag, not whether
    // anything is drawn.
    bool visible(const char* label) { return ui::ToolbarButton(label)->get_visible(); }

    // Runs the main loop; false when a watchdog had to end it.
    static bool mainLoopEnds() {
        // The 5000 ms watchdog quits the loop if the test's own trigger never does, turning a hang
        // into a failure; returning false removes the timeout after one firing.
        bool watchdog = false;
        auto guard = Glib::signal_timeout().connect(
            [&] {
                watchdog = true;
                gtk_main_quit();
                return false;
            },
            5000);
        ui::RunMainLoop();
        // Disconnected so that a timeout left from this test cannot quit the main loop of a later
        // one.
        guard.disconnect();
        return !watchdog;
    }

    // Its MainWindowW, MainWindowH and SelectedAgentID are what the tests read back.
    util::OrvuSettings settings;
};

// 200 x 500 is the default size at the normal text scale; the TextScale suite covers other scales.
TEST_F(MainWindowTest, OpensOnTheListingWithItsToolbar) {
    Gtk::Window* window = ui::MainGtkWindow();
    EXPECT_EQ(window->get_title(), "TALVERO");
    int w = 0, h = 0;
    window->get_default_size(w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 500);
    EXPECT_TRUE(visible("Home"));
    EXPECT_TRUE(visible("Settings"));
    EXPECT_TRUE(visible("Down"));
    EXPECT_TRUE(visible("Right"));
    EXPECT_FALSE(visible("AI Bots"));
    EXPECT_FALSE(visible("Inspect"));
}

// A bare agent with only a GlobalID is enough for the toolbar to switch to its agent set: AI Bots
// and Inspect in, Home and Settings out, Down staying.
TEST_F(MainWindowTest, SwitchingToAnAgentAndBackFlipsTheToolbar) {
    agents::Agent agent;
    agent.GlobalID = "a";
    ui::SwitchPanel(&agent);
    EXPECT_FALSE(visible("Home"));
    EXPECT_FALSE(visible("Settings"));
    EXPECT_TRUE(visible("AI Bots"));
    EXPECT_TRUE(visible("Inspect"));
    EXPECT_TRUE(visible("Down"));

    // Emitting clicked on the tool item stands in for a pointer click and needs no layout or input
    // device.
    g_signal_emit_by_name(ui::ToolbarButton("AI Bots")->gobj(), "clicked");
    EXPECT_TRUE(visible("Home"));
    EXPECT_TRUE(visible("Settings"));
    EXPECT_FALSE(visible("AI Bots"));
    EXPECT_FALSE(visible("Inspect"));
}

TEST_F(MainWindowTest, SettingsAndInspectButtonsOpenTheirDialogs) {
    // OpenCount counts dialogs open now, not dialogs ever opened: it falls back once they are
    // closed below.
    int settingsBefore = ui::SettingsModal::OpenCount();
    g_signal_emit_by_name(ui::ToolbarButton("Settings")->gobj(), "clicked");
    g_signal_emit_by_name(ui::ToolbarButton("Settings")->gobj(), "clicked");
    EXPECT_EQ(ui::SettingsModal::OpenCount(), settingsBefore + 2) << "each click opens a dialog";

    int inspectBefore = ui::InspectWindow::OpenCount();
    // Emitting the signal works although Inspect is hidden on the listing, since a signal emission
    // does not check visibility.
    g_signal_emit_by_name(ui::ToolbarButton("Inspect")->gobj(), "clicked");
    EXPECT_EQ(ui::InspectWindow::OpenCount(), inspectBefore + 1);

    // Every top-level besides the main window is one of the dialogs just opened; the pump lets
    // them go before the counts are checked.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window != ui::MainGtkWindow()) window->close();
    }
    testing_support::PumpPending();
    EXPECT_EQ(ui::SettingsModal::OpenCount(), settingsBefore);
    EXPECT_EQ(ui::InspectWindow::OpenCount(), inspectBefore);
}

// Sections run from 0 to 3: an index outside that, such as 4 or -1, changes nothing, and each new
// text replaces the section's last one, so twenty updates leave only "busy 19". Sections never
// written read as empty.
TEST_F(MainWindowTest, StatusSectionsHoldOneMessageEach) {
    ui::UpdateStatusBar("🤖 READY", 2);
    for (int i = 0; i < 20; ++i) ui::UpdateStatusBar("busy " + std::to_string(i), 1);
    ui::UpdateStatusBar("ignored", 4);
    ui::UpdateStatusBar("ignored", -1);
    EXPECT_EQ(ui::StatusText(2), "🤖 READY");
    EXPECT_EQ(ui::StatusText(1), "busy 19");
    EXPECT_EQ(ui::StatusText(0), "");
    EXPECT_EQ(ui::StatusText(3), "");
    PumpPending();

    // The leftmost bar of the status row shows section 2; section 0, empty, is not there.
    auto* statusRow = dynamic_cast<Gtk::Box*>(
        dynamic_cast<Gtk::Box*>(ui::MainGtkWindow()->get_child())->get_children().back());
    // The status row is the last child of the box that fills the window.
    ASSERT_NE(statusRow, nullptr);
    auto* leftmost = dynamic_cast<Gtk::Statusbar*>(statusRow->get_children().front());
    ASSERT_NE(leftmost, nullptr);
    // A status bar's message area holds the label that shows its top message.
    auto labels = dynamic_cast<Gtk::Box*>(leftmost->get_message_area())->get_children();
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(labels.front())->get_text(), "🤖 READY");

    // Popping the one message leaves the bar empty: nothing was stacked below it.
    leftmost->pop(leftmost->get_context_id("Main"));
    // An empty label after a single pop shows that each update replaced the message under the
    // "Main" context instead of pushing onto it.
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(labels.front())->get_text(), "");
}

// Reaches the status row the same way: the last child of the box that is the window's child.
Gtk::Box& statusRow() {
    auto* mainBox = dynamic_cast<Gtk::Box*>(ui::MainGtkWindow()->get_child());
    return *dynamic_cast<Gtk::Box*>(mainBox->get_children().back());
}

// The accessible names of the status row's children, as a screen reader walks them.
std::vector<std::string> accessibleStatusNames() {
    // The accessible object is walked rather than the widget's children, since a screen reader
    // meets only the sections that are in the row.
    AtkObject* row = statusRow().get_accessible()->gobj();
    std::vector<std::string> names;
    for (int i = 0; i < atk_object_get_n_accessible_children(row); ++i) {
        // atk_object_ref_accessible_child hands back a reference, released once the name is read;
        // a child with no name counts as an empty string so the vectors still compare.
        AtkObject* child = atk_object_ref_accessible_child(row, i);
        const char* name = atk_object_get_name(child);
        names.push_back(name != nullptr ? name : "");
        g_object_unref(child);
    }
    return names;
}

// A section other than the answer's state is in the status row, and so in the accessibility
// tree, only while it has text; the row keeps its order: 2, 1, free space, 3, 0.
TEST_F(MainWindowTest, EmptySectionsAreNotInTheStatusRow) {
    ui::UpdateStatusBar("🤖 READY", 2);
    EXPECT_EQ(accessibleStatusNames(), std::vector<std::string>{"🤖 READY"});

    // Set in the order 0, 3, 1, the sections still read 2, 1, 3, 0: a section's place in the row
    // is fixed by its number, not by when its text came.
    const std::string notice = "settings.json could not be read; kept as settings.json.broken";
    ui::UpdateStatusBar("zero", 0);
    ui::UpdateStatusBar(notice, 3);
    ui::UpdateStatusBar("one", 1);
    EXPECT_EQ(ui::StatusText(3), notice);
    EXPECT_EQ(ui::StatusText(2), "🤖 READY") << "the answer's state stays in section 2";
    const std::vector<std::string> all = {"🤖 READY", "one", notice, "zero"};
    EXPECT_EQ(accessibleStatusNames(), all);
    std::vector<int> lefts;
    const auto bars = statusRow().get_children();
    // Until the row is laid out the bars may share an x; distinct left edges for all of them mean
    // each has its own allocation, and only then does a sorted list prove the order on screen.
    ASSERT_TRUE(PumpUntil([&] {
        lefts.clear();
        for (Gtk::Widget* bar : bars) lefts.push_back(bar->get_allocation().get_x());
        return std::set<int>(lefts.begin(), lefts.end()).size() == bars.size();
    }));
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end())) << "left to right: 2, 1, 3, 0";

    // The notice bar carries the whole of its text in its tooltip.
    EXPECT_EQ(statusRow().get_children()[2]->get_tooltip_text(), notice);

    // Emptying sections 0, 1 and 3 takes them out of the row; section 2 stays.
    for (int section : {0, 1, 3}) ui::UpdateStatusBar("", section);
    EXPECT_EQ(accessibleStatusNames(), std::vector<std::string>{"🤖 READY"});
    // The returning section takes its fixed place: 3 comes after 2, so "again" follows the ready
    // text.
    ui::UpdateStatusBar("again", 3);
    EXPECT_EQ(accessibleStatusNames(), (std::vector<std::string>{"🤖 READY", "again"}))
        << "a later text brings a section back";
}

TEST_F(MainWindowTest, ToolbarButtonsSayWhatTheyDo) {
    struct Case {
        const char* label;
        const char* says;
    };
    // Each label is paired with a phrase its tooltip must contain; Home and AI Bots both lead to
    // the list of agents.
    const Case cases[] = {{"Home", "list of agents"},
                          {"AI Bots", "list of agents"},
                          {"Settings", "API key"},
                          {"Inspect", "file and memory"},
                          {"Down", "Move the window to the bottom"},
                          {"Right", "Move the window to the right"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // What the pointer and a screen reader reach is the button inside the tool item.
        auto* button = dynamic_cast<Gtk::Button*>(ui::ToolbarButton(c.label)->get_child());
        ASSERT_NE(button, nullptr);
        const std::string tooltip = button->get_tooltip_text();
        EXPECT_NE(tooltip.find(c.says), std::string::npos) << tooltip;
        AtkObject* accessible = button->get_accessible()->gobj();
        EXPECT_STREQ(atk_object_get_name(accessible), c.label);
        // The accessible description is the whole tooltip, so a screen reader reads the same help
        // the pointer shows.
        EXPECT_EQ(atk_object_get_description(accessible), tooltip);
    }
}

// In a window too narrow for all its buttons the toolbar shows its overflow button, which
// reads as what it is.
TEST_F(MainWindowTest, TheToolbarsOverflowButtonIsNamed) {
    Gtk::Window& window = *ui::MainGtkWindow();
    // At 60 pixels wide not all buttons fit, which is what makes the toolbar show its overflow
    // button.
    window.resize(60, 500);
    auto* toolbar = ui::ToolbarButton("Home")->get_parent();
    GtkWidget* overflow = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        overflow = nullptr;
        // The overflow button is an internal child of the toolbar, which gtk_container_forall
        // reaches and gtk_container_foreach would not; it counts only once it is both visible and
        // child-visible after a layout, hence the polling.
        gtk_container_forall(
            GTK_CONTAINER(toolbar->gobj()),
            [](GtkWidget* child, gpointer found) {
                if (GTK_IS_TOGGLE_BUTTON(child) && gtk_widget_get_child_visible(child) &&
                    gtk_widget_get_visible(child)) {
                    *static_cast<GtkWidget**>(found) = child;
                }
            },
            &overflow);
        return overflow != nullptr;
    }));
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(overflow)), "More tools");
    gchar* tooltip = gtk_widget_get_tooltip_text(overflow);
    EXPECT_STREQ(tooltip, "More tools");
    g_free(tooltip);
}

TEST_F(MainWindowTest, StatusFromAnotherThreadArrivesThroughTheMainLoop) {
    // Called from another thread, the update waits for the main loop: after the join the section
    // is still empty, and the text appears only once the loop is pumped.
    std::thread worker([] { ui::UpdateStatusBar("from worker", 0); });
    worker.join();
    EXPECT_EQ(ui::StatusText(0), "");
    EXPECT_TRUE(PumpUntil([] { return ui::StatusText(0) == "from worker"; }));
}

TEST_F(MainWindowTest, MovingTheWindowRecordsItsGeometry) {
    // The settings change only when the window's configure events are handled, so the test polls
    // until both numbers arrive.
    ui::MainGtkWindow()->move(40, 30);
    ui::MainGtkWindow()->resize(300, 600);
    EXPECT_TRUE(
        PumpUntil([&] { return settings.MainWindowW == 300 && settings.MainWindowH == 600; }));
}

TEST_F(MainWindowTest, CloseButtonEndsTheMainLoop) {
    // What a window manager's close button sends.
    Glib::signal_timeout().connect_once(
        [] {
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            // gdk_event_free drops a reference on the event's window, so one is taken here for it.
            event->any.window = GDK_WINDOW(g_object_ref(ui::MainGtkWindow()->get_window()->gobj()));
            gtk_main_do_event(event);
            gdk_event_free(event);
        },
        50);
    // True means the delete event quit the loop before the watchdog did; the window is hidden
    // afterwards.
    EXPECT_TRUE(mainLoopEnds());
    EXPECT_FALSE(ui::MainGtkWindow()->get_visible());
}

TEST_F(MainWindowTest, CloseFromAnotherThreadEndsTheMainLoop) {
    // Close runs on another thread before the main loop starts, and the loop still ends by itself,
    // so the request waits until the loop runs.
    std::thread tray([] { ui::Close(); });
    tray.join();
    EXPECT_TRUE(mainLoopEnds());
}

}  // namespace

namespace {

// The window's default height at a text scale: the text resolution in dots per inch, given as
// GTK's gtk-xft-dpi setting (1024ths of a dot per inch), and GDK_DPI_SCALE.
struct ScaleCase {
    const char* name;
    // Dots per inch; the test sets it as gtk-xft-dpi, times 1024.
    int dpi;
    const char* dpiScale;  // nullptr: unset
    // Expected default height before the monitor's work area caps it.
    int height;
};

// SetUp does not call Create, since the DPI and GDK_DPI_SCALE must be set first, inside the test;
// TearDown puts the saved gtk-xft-dpi back and unsets GDK_DPI_SCALE so that later tests see the
// normal scale.
class TextScale : public ::testing::TestWithParam<ScaleCase> {
protected:
    void SetUp() override {
        ui::AppSettings = &settings;
        gtkSettings = Gtk::Settings::get_default();
        savedDpi = gtkSettings->property_gtk_xft_dpi();
    }
    void TearDown() override {
        ui::DestroyFrame();
        ui::AppSettings = nullptr;
        g_unsetenv("GDK_DPI_SCALE");
        gtkSettings->property_gtk_xft_dpi() = savedDpi;
    }

    util::OrvuSettings settings;
    Glib::RefPtr<Gtk::Settings> gtkSettings;
    int savedDpi = -1;
};

// The height scales with the text from 500 at 96 dpi: 144 dpi, or a GDK_DPI_SCALE of 1.5, gives
// 500 × 1.5 = 750 and 288 dpi gives 1500, while 72 dpi stays at 500, never below. The width is 200
// at every scale.
TEST_P(TextScale, TheDefaultHeightFollowsTheTextUpToTheScreen) {
    if (GetParam().dpiScale != nullptr) g_setenv("GDK_DPI_SCALE", GetParam().dpiScale, TRUE);
    gtkSettings->property_gtk_xft_dpi() = GetParam().dpi * 1024;
    ASSERT_FALSE(ui::Create("no-such-agent"));
    int width = 0, height = 0;
    ui::MainGtkWindow()->get_default_size(width, height);
    EXPECT_EQ(width, 200);
    Gdk::Rectangle area;
    // The cap is monitor 0's work area, so on a short screen the Triple case expects the work
    // area's height instead of 1500.
    Gdk::Display::get_default()->get_monitor(0)->get_workarea(area);
    EXPECT_EQ(height, std::min(GetParam().height, area.get_height()));
}

// Each instance is named by its case's name field.
INSTANTIATE_TEST_SUITE_P(Scales, TextScale,
                         ::testing::Values(ScaleCase{"Normal", 96, nullptr, 500},
                                           ScaleCase{"Smaller", 72, nullptr, 500},
                                           ScaleCase{"OneAndAHalf", 144, nullptr, 750},
                                           ScaleCase{"DpiScale", 96, "1.5", 750},
                                           ScaleCase{"Triple", 288, nullptr, 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
