/*
 * Tests the Inspect dialog, which opens beside a parent window and shows an agent's file and
 * memory slots on notebook pages. The fixture gives the agent a real file in a temporary directory
 * and two slots. It shows a 600 by 300 parent at 100,50 and waits until that really holds.
 * Teardown closes every dialog it opened and waits for OpenCount to reach zero, so none leaks into
 * the next test. The placement rule is also checked through the static Place, and large files are
 * opened under an alarm so a stalled build ends the process instead of hanging.
 */
#include "ui/inspect_window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "keyboard_events.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::PumpUntil;

// A watchdog: work that blocks ends the test process instead of hanging the suite.
class Deadline {
public:
    // By default the alarm signal ends the process when the seconds run out; the destructor
    // cancels it once the guarded work has returned.
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
};

std::string Text(Gtk::TextView& view) {
    return view.get_buffer()->get_text();
}

agents::AgentMemory Slot(std::string name, std::string value) {
    agents::AgentMemory slot;
    slot.Name = std::move(name);
    slot.Value = std::move(value);
    return slot;
}

class InspectWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent.Name = "Cat expert";
        agent.File = files.Write("cat.json", "{\"name\": \"Cat expert\", \"bot_id\": \"c1\"}\n");
        agent.Brain->Memory = {Slot("topic", "cats"), Slot("mood", "")};
        parent.set_default_size(600, 300);
        parent.move(100, 50);
        parent.show();
        // Moving and sizing are requests the window system may apply later, so placement is only
        // checked once the parent really is at 100,50 and 600 wide.
        ASSERT_TRUE(PumpUntil([this] {
            int x = 0, y = 0;
            parent.get_position(x, y);
            return x == 100 && y == 50 && parent.get_width() == 600;
        }));
    }

    void TearDown() override {
        // The count is polled rather than checked at once, because closed dialogs are freed only
        // as the main loop runs.
        for (ui::InspectWindow* window : opened) window->dialog().close();
        EXPECT_TRUE(PumpUntil([] { return ui::InspectWindow::OpenCount() == 0; }));
    }

    ui::InspectWindow& Open(agents::Agent* forAgent) {
        ui::InspectWindow& window = ui::InspectWindow::Open(parent, forAgent);
        opened.push_back(&window);
        // Runs pending events so the dialog is built before the caller reads its views.
        testing_support::PumpPending();
        return window;
    }

    testing_support::TempDir files;
    agents::Agent agent;
    Gtk::Window parent;
    std::vector<ui::InspectWindow*> opened;
};

TEST_F(InspectWindowTest, OpensBesideTheMainWindow) {
    ui::InspectWindow& window = Open(&agent);
    EXPECT_EQ(window.dialog().get_title(), "Inspect");
    EXPECT_EQ(window.dialog().get_transient_for(), &parent);
    EXPECT_TRUE(PumpUntil([&] {
        int x = 0, y = 0;
        window.dialog().get_position(x, y);
        // The parent spans x 100 to 700, so beside it means x 700 at the parent's y of 50.
        return x == 700 && y == 50;
    }));
}

TEST_F(InspectWindowTest, ShowsTheFileFirstAndTheMemoryAsNameValueLines) {
    ui::InspectWindow& window = Open(&agent);
    Gtk::Notebook& notebook = window.notebook();
    std::vector<std::string> tabs;
    for (int i = 0; i < notebook.get_n_pages(); ++i) {
        tabs.push_back(notebook.get_tab_label_text(*notebook.get_nth_page(i)));
    }
    EXPECT_EQ(tabs, (std::vector<std::string>{"Bot File", "Current Analysis", "Bot Memory",
                                              "Global Memory"}));
    EXPECT_EQ(notebook.get_current_page(), 0);

    EXPECT_EQ(Text(window.fileView()), testing_support::ReadAll(agent.File));
    // Each slot becomes a name: value line ending in a newline; an empty value still gives its
    // line, as with mood.
    EXPECT_EQ(Text(window.memoryView()), "topic: cats\nmood: \n");
    EXPECT_EQ(window.fileNotice(), "");
    EXPECT_EQ(window.memoryNotice(), "");

    // Both texts were taken when the window was built.
    agent.Brain->Memory[0].Value = "dogs";
    testing_support::PumpPending();
    EXPECT_EQ(Text(window.memoryView()), "topic: cats\nmood: \n");
}

// A viewer: typing changes neither text, both views are named for a screen reader, and the
// Save buttons, which do nothing, cannot be pressed.
TEST_F(InspectWindowTest, ViewsAreNamedAndReadOnlyAndSaveCannotBePressed) {
    ui::InspectWindow& window = Open(&agent);
    struct View {
        Gtk::TextView& view;
        int page;
        const char* name;
    };
    for (const View& v :
         {View{window.fileView(), 0, "Agent file"}, View{window.memoryView(), 2, "Agent memory"}}) {
        SCOPED_TRACE(v.name);
        window.notebook().set_current_page(v.page);
        testing_support::PumpPending();
        const std::string before = Text(v.view);
        v.view.grab_focus();
        ASSERT_TRUE(v.view.is_focus()) << "the text can still be read with the keyboard";
        // A letter, Delete and BackSpace cover inserting and deleting in both directions.
        testing_support::PressKey(v.view, GDK_KEY_x);
        testing_support::PressKey(v.view, GDK_KEY_Delete);
        testing_support::PressKey(v.view, GDK_KEY_BackSpace);
        EXPECT_EQ(Text(v.view), before);
        EXPECT_STREQ(atk_object_get_name(v.view.get_accessible()->gobj()), v.name);
    }
    EXPECT_FALSE(window.fileSave().is_sensitive());
    EXPECT_FALSE(window.memorySave().is_sensitive());
}

TEST_F(InspectWindowTest, MultiLineValuesAndNoSlots) {
    // A value holding a newline is shown as is after its name, with one closing newline; with no
    // slots the view is empty, without even a newline.
    agent.Brain->Memory = {Slot("$Notes", "one\ntwo")};
    EXPECT_EQ(Text(Open(&agent).memoryView()), "$Notes: one\ntwo\n");
    agent.Brain->Memory.clear();
    EXPECT_EQ(Text(Open(&agent).memoryView()), "");
}

TEST_F(InspectWindowTest, WithoutAnAgentItSaysSo) {
    ui::InspectWindow& window = Open(nullptr);
    EXPECT_EQ(Text(window.fileView()), "");
    EXPECT_EQ(Text(window.memoryView()), "");
    EXPECT_NE(window.fileNotice().find("No agent"), std::string::npos);
    EXPECT_NE(window.memoryNotice().find("No agent"), std::string::npos);
}

TEST_F(InspectWindowTest, AnUnreadableFileIsExplainedAndTheMemoryStillShows) {
    // Points at a file that was never written, so reading fails; the notice names the problem and
    // the file while the memory page still fills.
    agent.File = files / "removed.json";
    ui::InspectWindow& window = Open(&agent);
    EXPECT_EQ(Text(window.fileView()), "");
    EXPECT_NE(window.fileNotice().find("Could not read the agent file"), std::string::npos)
        << window.fileNotice();
    EXPECT_NE(window.fileNotice().find("removed.json"), std::string::npos);
    EXPECT_EQ(Text(window.memoryView()), "topic: cats\nmood: \n");
}

TEST_F(InspectWindowTest, FileTextThatIsNotUtf8IsShownRepaired) {
    agent.File = files.Write("latin1.json", "{\"name\": \"caf\xe9\"}");
    // The lone byte 0xE9 is not valid UTF-8 and comes back as a three-byte sequence in its place,
    // leaving the rest unchanged.
    EXPECT_EQ(Text(Open(&agent).fileView()), "{\"name\": \"caf\xef\xbf\xbd\"}");
}

TEST_F(InspectWindowTest, EachPressOpensANewWindowThatIsFreedWhenClosed) {
    // These are opened without the fixture's Open, so TearDown does not know them; the loop closes
    // them by title instead.
    ui::InspectWindow::Open(parent, &agent);
    ui::InspectWindow::Open(parent, nullptr);
    EXPECT_EQ(ui::InspectWindow::OpenCount(), 2);
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_title() == "Inspect") window->close();
    }
    EXPECT_TRUE(PumpUntil([] { return ui::InspectWindow::OpenCount() == 0; }));
}

TEST(InspectPlacementTest, StaysInsideTheWorkArea) {
    struct Case {
        const char* what;
        Gdk::Rectangle parent;
        std::pair<int, int> expected;
    };
    const Gdk::Rectangle workArea(0, 30, 1280, 994);  // a panel across the top
    // The work area starts at y 30 and ends at x 1280 and y 1024, and the dialog is 400 by 400. A
    // parent ending at 700 gives x 700, since 700+400 fits. One ending at 1200 leaves no room, so
    // the dialog goes left to 700-400=300. With neither side free, x is 1280-400=880. A y of 0 is
    // raised to 30, and a y of 900 would reach 1300, so it becomes 1024-400=624.
    const std::vector<Case> cases = {
        {"room on the right", {100, 50, 600, 300}, {700, 50}},
        {"room on the left only", {700, 50, 500, 300}, {300, 50}},
        {"room on neither side", {100, 50, 1000, 300}, {880, 50}},
        {"above the work area", {100, 0, 600, 300}, {700, 30}},
        {"low on the screen", {100, 900, 600, 100}, {700, 624}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::InspectWindow::Place(c.parent, 400, 400, workArea), c.expected);
    }
}

// A window that would run off the screen on the right opens on the left, placed by the size it
// really opens at: content wider than the default size (a long memory line) must not make it
// overlap the main window.
TEST_F(InspectWindowTest, ABesideThatRunsOffTheScreenOpensOnTheOtherSide) {
    // The parent now ends at x 1200; the check below expects the dialog's right edge to meet the
    // parent's left edge at 700.
    parent.move(700, 50);
    parent.resize(500, 300);
    ASSERT_TRUE(PumpUntil([this] {
        int x = 0, y = 0;
        parent.get_position(x, y);
        return x == 700 && parent.get_width() == 500;
    }));
    agent.Brain->Memory = {Slot("topic", std::string(36, 'w'))};
    ui::InspectWindow& window = Open(&agent);
    int x = 0, y = 0;
    EXPECT_TRUE(PumpUntil([&] {
        window.dialog().get_position(x, y);
        // The right edge uses the width the dialog really opened at, so the check passes only if
        // placement used that size.
        return window.dialog().get_mapped() && x + window.dialog().get_width() == 700 && y == 50;
    })) << "x "
        << x << ", width " << window.dialog().get_width();
    EXPECT_GT(window.dialog().get_width(), 450);
}

// A large file shows its beginning at once, on wrapped lines, with a note of what is left out;
// text without spaces is broken into lines the text view can lay out quickly.
TEST_F(InspectWindowTest, ALargeFileShowsItsBeginningAndSaysHowMuchIsLeftOut) {
    struct Case {
        std::string content;
        std::string shown;
        std::string notice;
    };
    const std::size_t limit = ui::InspectWindow::kMaxFileBytesShown;
    std::string lines;
    while (lines.size() < 3 * 1024 * 1024) lines += std::string(99, 'l') + "\n";
    std::string brokenX;
    // The view expected for a file with no spaces: its first limit bytes in lines of 200 joined by
    // newlines, the last line shorter when limit is not a multiple of 200.
    for (std::size_t left = limit; left > 0; left -= std::min<std::size_t>(left, 200)) {
        brokenX +=
            (brokenX.empty() ? "" : "\n") + std::string(std::min<std::size_t>(left, 200), 'x');
    }
    auto words = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "word ";
        return text;
    };
    // 819 words are 4095 bytes and stay whole. The 2000-word line is 10000 bytes and breaks after
    // every 820th word's space, at 4100 bytes, leaving 360 words, 1800 bytes. In the accented case
    // the run after the blank is 198 letters plus the two-byte letter, exactly 200 bytes, so the
    // break comes after that letter.
    const std::vector<Case> cases = {
        {std::string(50 * 1024 * 1024, 'x'), brokenX,
         "The file is 50.0 MB; only its first 64 KB are shown, 49.9 MB are left out. "
         "Text without spaces is shown broken into lines of 200 bytes."},
        // Cut after the last whole line.
        {lines, lines.substr(0, limit - limit % 100),
         "The file is 3.0 MB; only its first 64 KB are shown, 2.9 MB are left out."},
        // A character is never cut in two, nor broken.
        {"a " + std::string(198, 'a') + "\xc3\xa9" + "bc",
         "a " + std::string(198, 'a') + "\xc3\xa9\nbc",
         "Text without spaces is shown broken into lines of 200 bytes."},
        {"short {\"name\": \"x\"}", "short {\"name\": \"x\"}", ""},
        // A line of words is broken after its first blank past 4096 bytes, nothing left out.
        {words(819) + "\n" + words(2000),
         words(819) + "\n" + words(820) + "\n" + words(820) + "\n" + words(360),
         "Lines longer than 4096 bytes are shown broken after a space."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        agent.File = files.Write("large.json", c.content);
        ui::InspectWindow* window = nullptr;
        {
            // Opening must finish within ten seconds, even for the 50 MB file, or the alarm ends
            // the process.
            Deadline deadline(10);
            window = &Open(&agent);
        }
        const std::string text = Text(window->fileView());
        // Sizes are compared first and the texts then as a plain bool, so a mismatch reports
        // lengths rather than printing megabytes of text.
        EXPECT_EQ(text.size(), c.shown.size());
        EXPECT_TRUE(text == c.shown);
        EXPECT_EQ(window->fileNotice(), c.notice);
        EXPECT_EQ(window->fileView().get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    }
}

}  // namespace
