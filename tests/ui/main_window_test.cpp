#include <gtest/gtest.h>

#include <algorithm>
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
    void SetUp() override {
        ui::AppSettings = &settings;
        ASSERT_FALSE(ui::Create("no-such-agent"));
        PumpPending();
    }
    void TearDown() override {
        ui::DestroyFrame();
        ui::AppSettings = nullptr;
    }

    bool visible(const char* label) { return ui::ToolbarButton(label)->get_visible(); }

    // Runs the main loop; false when a watchdog had to end it.
    static bool mainLoopEnds() {
        bool watchdog = false;
        auto guard = Glib::signal_timeout().connect(
            [&] {
                watchdog = true;
                gtk_main_quit();
                return false;
            },
            5000);
        ui::RunMainLoop();
        guard.disconnect();
        return !watchdog;
    }

    util::OrvuSettings settings;
};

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

TEST_F(MainWindowTest, SwitchingToAnAgentAndBackFlipsTheToolbar) {
    agents::Agent agent;
    agent.GlobalID = "a";
    ui::SwitchPanel(&agent);
    EXPECT_FALSE(visible("Home"));
    EXPECT_FALSE(visible("Settings"));
    EXPECT_TRUE(visible("AI Bots"));
    EXPECT_TRUE(visible("Inspect"));
    EXPECT_TRUE(visible("Down"));

    g_signal_emit_by_name(ui::ToolbarButton("AI Bots")->gobj(), "clicked");
    EXPECT_TRUE(visible("Home"));
    EXPECT_TRUE(visible("Settings"));
    EXPECT_FALSE(visible("AI Bots"));
    EXPECT_FALSE(visible("Inspect"));
}

TEST_F(MainWindowTest, SettingsAndInspectButtonsOpenTheirDialogs) {
    int settingsBefore = ui::SettingsModal::OpenCount();
    g_signal_emit_by_name(ui::ToolbarButton("Settings")->gobj(), "clicked");
    g_signal_emit_by_name(ui::ToolbarButton("Settings")->gobj(), "clicked");
    EXPECT_EQ(ui::SettingsModal::OpenCount(), settingsBefore + 2) << "each click opens a dialog";

    int inspectBefore = ui::InspectWindow::OpenCount();
    g_signal_emit_by_name(ui::ToolbarButton("Inspect")->gobj(), "clicked");
    EXPECT_EQ(ui::InspectWindow::OpenCount(), inspectBefore + 1);

    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window != ui::MainGtkWindow()) window->close();
    }
    testing_support::PumpPending();
    EXPECT_EQ(ui::SettingsModal::OpenCount(), settingsBefore);
    EXPECT_EQ(ui::InspectWindow::OpenCount(), inspectBefore);
}

TEST_F(MainWindowTest, StatusSectionsHoldOneMessageEach) {
    ui::UpdateStatusBar("🤖 READY", 2);
    for (int i = 0; i < 20; ++i) ui::UpdateStatusBar("busy " + std::to_string(i), 1);
    ui::UpdateStatusBar("ignored", 4);
    ui::UpdateStatusBar("ignored", -1);
    EXPECT_EQ(ui::StatusText(2), "🤖 READY");
    EXPECT_EQ(ui::StatusText(1), "busy 19");
    EXPECT_EQ(ui::StatusText(0), "");
    EXPECT_EQ(ui::StatusText(3), "");

    // The leftmost bar of the status row shows section 2.
    auto* statusRow = dynamic_cast<Gtk::Box*>(
        dynamic_cast<Gtk::Box*>(ui::MainGtkWindow()->get_child())->get_children().back());
    ASSERT_NE(statusRow, nullptr);
    auto* leftmost = dynamic_cast<Gtk::Statusbar*>(statusRow->get_children().front());
    ASSERT_NE(leftmost, nullptr);
    auto labels = dynamic_cast<Gtk::Box*>(leftmost->get_message_area())->get_children();
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(labels.front())->get_text(), "🤖 READY");

    // Popping the one message leaves the bar empty: nothing was stacked below it.
    leftmost->pop(leftmost->get_context_id("Main"));
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(labels.front())->get_text(), "");
}

Gtk::Box& statusRow() {
    auto* mainBox = dynamic_cast<Gtk::Box*>(ui::MainGtkWindow()->get_child());
    return *dynamic_cast<Gtk::Box*>(mainBox->get_children().back());
}

// The accessible names of the status row's children, as a screen reader walks them.
std::vector<std::string> accessibleStatusNames() {
    AtkObject* row = statusRow().get_accessible()->gobj();
    std::vector<std::string> names;
    for (int i = 0; i < atk_object_get_n_accessible_children(row); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(row, i);
        const char* name = atk_object_get_name(child);
        names.push_back(name != nullptr ? name : "");
        g_object_unref(child);
    }
    return names;
}

TEST_F(MainWindowTest, NoticeSectionIsThereOnlyWhileItHasText) {
    ui::UpdateStatusBar("🤖 READY", 2);
    const auto barsBefore = statusRow().get_children().size();
    EXPECT_EQ(barsBefore, 3u) << "no empty notice bar in the row";
    EXPECT_EQ(accessibleStatusNames().size(), 3u);

    const std::string notice = "settings.json could not be read; kept as settings.json.broken";
    ui::UpdateStatusBar(notice, 3);
    EXPECT_EQ(ui::StatusText(3), notice);
    EXPECT_EQ(ui::StatusText(2), "🤖 READY") << "the answer's state stays in section 2";
    ASSERT_EQ(statusRow().get_children().size(), 4u);
    auto names = accessibleStatusNames();
    EXPECT_NE(std::find(names.begin(), names.end(), notice), names.end());
    // The notice bar is the one holding the text; its tooltip carries the whole of it.
    Gtk::Widget* noticeBar = nullptr;
    for (Gtk::Widget* child : statusRow().get_children()) {
        if (child->get_tooltip_text() == notice) noticeBar = child;
    }
    ASSERT_NE(noticeBar, nullptr);
    EXPECT_TRUE(noticeBar->get_visible());

    ui::UpdateStatusBar("", 3);
    EXPECT_EQ(statusRow().get_children().size(), barsBefore);
    EXPECT_EQ(accessibleStatusNames().size(), 3u);
    ui::UpdateStatusBar("again", 3);
    EXPECT_EQ(statusRow().get_children().size(), 4u) << "a later notice brings it back";
}

TEST_F(MainWindowTest, StatusFromAnotherThreadArrivesThroughTheMainLoop) {
    std::thread worker([] { ui::UpdateStatusBar("from worker", 0); });
    worker.join();
    EXPECT_EQ(ui::StatusText(0), "");
    EXPECT_TRUE(PumpUntil([] { return ui::StatusText(0) == "from worker"; }));
}

TEST_F(MainWindowTest, MovingTheWindowRecordsItsGeometry) {
    ui::MainGtkWindow()->move(40, 30);
    ui::MainGtkWindow()->resize(300, 600);
    EXPECT_TRUE(PumpUntil([&] { return settings.MainWindowW == 300 && settings.MainWindowH == 600; }));
}

TEST_F(MainWindowTest, CloseButtonEndsTheMainLoop) {
    // What a window manager's close button sends.
    Glib::signal_timeout().connect_once(
        [] {
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            event->any.window = GDK_WINDOW(g_object_ref(ui::MainGtkWindow()->get_window()->gobj()));
            gtk_main_do_event(event);
            gdk_event_free(event);
        },
        50);
    EXPECT_TRUE(mainLoopEnds());
    EXPECT_FALSE(ui::MainGtkWindow()->get_visible());
}

TEST_F(MainWindowTest, CloseFromAnotherThreadEndsTheMainLoop) {
    std::thread tray([] { ui::Close(); });
    tray.join();
    EXPECT_TRUE(mainLoopEnds());
}

}  // namespace
