// The tray against a private session bus (dbus-run-session) and a StatusNotifierWatcher of the
// tests' own; the test plays the tray host through its own bus connection.

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "fake_xdotool.hpp"
#include "support/main_loop.hpp"
#include "support/process.hpp"
#include "tray_bus_client.hpp"
#include "ui/tray_icon.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::BusClient;
using testing_support::ChildProcess;
using testing_support::PumpUntil;
using testing_support::VariantPtr;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The arguments the tray passes to xdotool when it searches for the window by class name.
constexpr const char* kSearch = "search --onlyvisible --classname TALVERO";

// One top-level entry of the dbusmenu layout; toggleState stays -1 when the entry has no
// toggle-state property.
struct MenuEntry {
    int id = 0;
    std::string type;  // "" for an ordinary item
    std::string label;
    std::string toggleType;
    int toggleState = -1;
    std::string accessibleDesc;
};

// "&s" borrows the string from the dictionary, and it is copied into the returned std::string; a
// missing key gives "".
std::string StringIn(GVariant* dict, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(dict, key, "&s", &value) ? value : "";
}

class TrayTest : public ::testing::Test {
protected:
    // The fake xdotool answers every search with this window id, which the Open action then passes
    // to windowactivate.
    void SetUp() override { xdotool.SetOutput("search", "4194307\n"); }

    // The shared connection is released in the destructor, after TearDown has ended the tray
    // thread that uses it.
    ~TrayTest() override { g_object_unref(sharedBus); }

    void TearDown() override {
        // Only a test that started the tray has a joinable thread. It is stopped, and the loop is
        // pumped until Run returns so the tray can finish its bus work before the join.
        if (trayTask.joinable()) {
            trayIcon.Stop();
            EXPECT_TRUE(PumpUntil([this] { return trayEnded.load(); }));
            trayTask.join();
        }
        // Lets the tray take its objects off the bus before the next test puts up another.
        testing_support::PumpFor(100ms);
    }

    void StartWatcher() {
        // Any earlier watcher is dropped before a new one starts; the restart test uses this to
        // bring up a fresh watcher.
        watcher.reset();
        watcher.emplace(
            std::vector<std::string>{"/usr/bin/python3", ORVU_TEST_DATA "/tray/sni_watcher.py"});
        // On a timeout, the watcher's stderr goes into the failure message.
        ASSERT_TRUE(watcher->WaitForOutput("WATCHER READY", 10s)) << watcher->err();
    }

    void StartTray() {
        trayTask = std::thread([this] {
            trayIcon.Run();
            trayEnded = true;
        });
    }

    // The bus names this process registered, as the watcher reported them in whole lines so
    // far. Registrations of other programs on the same bus are left out.
    std::vector<std::string> Registrations() {
        watcher->WaitForOutput("\x01", 1ms);  // reads what the watcher printed so far
        std::vector<std::string> names;
        // The tray registers through the shared connection, so that connection's unique name picks
        // out this process's registrations.
        const std::string ours = g_dbus_connection_get_unique_name(sharedBus);
        const std::string& out = watcher->out();
        // Only complete lines are parsed; text after the last newline waits for a later call.
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos;
             at = end + 1) {
            std::istringstream line(out.substr(at, end - at));
            std::string word, name, sender;
            // A registration line reads REGISTERED, the bus name, then the sender.
            if (line >> word >> name >> sender && word == "REGISTERED" && sender == ours) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Waits until the watcher has got the item and returns the bus name it registered.
    std::string WaitForRegistration() {
        std::vector<std::string> names;
        // The result of PumpUntil is not checked: on a timeout names is empty and "" comes back,
        // and the tests assert against that.
        PumpUntil([&] { return !(names = Registrations()).empty(); });
        // The last registration is the newest one, which matters after a watcher restart.
        return names.empty() ? "" : names.back();
    }

    std::vector<MenuEntry> Menu(const std::string& service) {
        VariantPtr reply =
            bus.Call(service, "/MenuBar", kMenuInterface, "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        std::vector<MenuEntry> entries;
        if (!reply) return entries;
        guint revision = 0;
        GVariant* root = nullptr;
        // The reply is a revision and the root (id, properties, children); each child is a variant
        // boxing its own (ia{sv}av) entry, and child 2 of the root is that list.
        g_variant_get(reply.get(), "(u@(ia{sv}av))", &revision, &root);
        VariantPtr rootOwner(root);
        VariantPtr children(g_variant_get_child_value(root, 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            VariantPtr boxed(g_variant_get_child_value(children.get(), i));
            VariantPtr child(g_variant_get_variant(boxed.get()));
            VariantPtr properties(g_variant_get_child_value(child.get(), 1));
            MenuEntry entry;
            g_variant_get_child(child.get(), 0, "i", &entry.id);
            entry.type = StringIn(properties.get(), "type");
            entry.label = StringIn(properties.get(), "label");
            entry.toggleType = StringIn(properties.get(), "toggle-type");
            entry.accessibleDesc = StringIn(properties.get(), "accessible-desc");
            // toggle-state is present only on toggle items; otherwise toggleState keeps -1.
            g_variant_lookup(properties.get(), "toggle-state", "i", &entry.toggleState);
            entries.push_back(entry);
        }
        return entries;
    }

    // The menu as the host sees it once ShowTrayIcon's work has reached the main loop.
    std::vector<MenuEntry> WaitForMenu(const std::string& service) {
        std::vector<MenuEntry> menu;
        PumpUntil([&] {
            menu = Menu(service);
            // Eight is the full top-level count of the tray's menu, so a shorter layout means it
            // is not filled in yet; callers assert the size themselves.
            return menu.size() == 8;
        });
        return menu;
    }

    static int IdOf(const std::vector<MenuEntry>& menu, const std::string& label) {
        for (const MenuEntry& entry : menu) {
            if (entry.label == label) return entry.id;
        }
        // A missing label records a failure and returns -1, so the test can still go on.
        ADD_FAILURE() << "no menu item " << label;
        return -1;
    }

    void Click(const std::string& service, int id) {
        std::string error;
        VariantPtr reply = bus.Call(
            service, "/MenuBar", kMenuInterface, "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(0)),
            &error);
        EXPECT_TRUE(reply) << error;
    }

    testing_support::FakeXdotool xdotool;
    BusClient bus;
    // The process's shared session connection, which the tray uses too; held so that it stays
    // the same one for the whole test.
    GDBusConnection* sharedBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::optional<ChildProcess> watcher;
    std::atomic<int> exits{0};
    std::chrono::milliseconds exitDuration{0};
    // The exit action counts its runs and sleeps for exitDuration, so a test can keep the tray
    // busy in its exit.
    ui::TrayIcon trayIcon{[this] {
        ++exits;
        std::this_thread::sleep_for(exitDuration);
    }};
    std::thread trayTask;
    // Set by the tray thread once Run returns; atomic because the main thread polls it.
    std::atomic<bool> trayEnded{false};
};

TEST_F(TrayTest, RegistersWithTitleTooltipAndThePictureAsArgb) {
    // Subscribing before the tray starts also counts the signals sent while it sets up.
    bus.CountSignals(kItemInterface);
    StartWatcher();
    StartTray();
    std::string service = WaitForRegistration();
    ASSERT_NE(service, "");
    // Waiting for the full menu makes sure the item is set up before its properties are read.
    ASSERT_EQ(WaitForMenu(service).size(), 8u);

    VariantPtr title = bus.Property(service, kItemPath, kItemInterface, "Title");
    ASSERT_TRUE(title);
    EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "TALVERO");

    VariantPtr tooltip = bus.Property(service, kItemPath, kItemInterface, "ToolTip");
    ASSERT_TRUE(tooltip);
    // ToolTip is icon name, icon pixmaps, title and text, so child 2 is the title.
    ASSERT_STREQ(g_variant_get_type_string(tooltip.get()), "(sa(iiay)ss)");
    const char* tooltipTitle = nullptr;
    g_variant_get_child(tooltip.get(), 2, "&s", &tooltipTitle);
    EXPECT_STREQ(tooltipTitle, "TALVERO - Robot Assistant");

    VariantPtr isMenu = bus.Property(service, kItemPath, kItemInterface, "ItemIsMenu");
    ASSERT_TRUE(isMenu);
    EXPECT_TRUE(g_variant_get_boolean(isMenu.get()));
    VariantPtr menuPath = bus.Property(service, kItemPath, kItemInterface, "Menu");
    ASSERT_TRUE(menuPath);
    EXPECT_STREQ(g_variant_get_string(menuPath.get(), nullptr), "/MenuBar");
    VariantPtr status = bus.Property(service, kItemPath, kItemInterface, "Status");
    ASSERT_TRUE(status);
    EXPECT_STREQ(g_variant_get_string(status.get(), nullptr), "Active");

    // The picture, pixel for pixel: A, R, G, B bytes, not premultiplied.
    auto png = Gdk::Pixbuf::create_from_resource("/org/orvu/icons/tray.png");
    ASSERT_TRUE(png->get_has_alpha());
    VariantPtr pixmaps = bus.Property(service, kItemPath, kItemInterface, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
    VariantPtr bytesOwner(bytes);
    EXPECT_EQ(width, png->get_width());
    EXPECT_EQ(height, png->get_height());
    gsize size = 0;
    // An element size of 1 gives the byte array and its length in bytes.
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, static_cast<gsize>(width) * height * 4);
    int mismatches = 0, translucent = 0;
    for (int y = 0; y < height; ++y) {
        const guint8* rgba = png->get_pixels() + y * png->get_rowstride();
        for (int x = 0; x < width; ++x, rgba += 4, argb += 4) {
            // Bus pixels are A, R, G, B and PNG pixels R, G, B, A; e.g. a PNG pixel (10, 20, 30,
            // 128) must come over the bus as (128, 10, 20, 30). Stepping by 4 relies on the alpha
            // channel asserted above.
            if (argb[0] != rgba[3] || argb[1] != rgba[0] || argb[2] != rgba[1] ||
                argb[3] != rgba[2]) {
                ++mismatches;
            }
            // Only partly transparent pixels would show premultiplied values, so the test insists
            // some exist.
            if (rgba[3] > 0 && rgba[3] < 255) ++translucent;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(translucent, 0) << "the picture has no partly transparent edge to check";

    // A host that asked before the values were set learns of them through the signals.
    EXPECT_GE(bus.SignalCount("NewIcon"), 1);
    EXPECT_GE(bus.SignalCount("NewTitle"), 1);
    EXPECT_GE(bus.SignalCount("NewToolTip"), 1);
}

TEST_F(TrayTest, MenuFollowsTheTable) {
    StartWatcher();
    StartTray();
    std::string service = WaitForRegistration();
    ASSERT_NE(service, "");
    std::vector<MenuEntry> menu = WaitForMenu(service);
    ASSERT_EQ(menu.size(), 8u);

    // Separators carry type "separator" and no label, while ordinary items have no type.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "Open Orvu AI"}, {"separator", ""},     {"", "Show on right"}, {"", "Show at bottom"},
        {"separator", ""},    {"", "Always On Top"}, {"separator", ""},     {"", "Quit"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menu[i].type, expected[i].first) << "entry " << i;
        EXPECT_EQ(menu[i].label, expected[i].second) << "entry " << i;
    }
    // Entry 5 is Always On Top, a checkmark that starts checked; Quit at entry 7 carries an
    // accessible description.
    EXPECT_EQ(menu[5].toggleType, "checkmark");
    EXPECT_EQ(menu[5].toggleState, 1);
    EXPECT_EQ(menu[7].accessibleDesc, "Quit the whole app");
    EXPECT_EQ(menu[0].toggleType, "");
}

TEST_F(TrayTest, ClicksRunTheirActionsOneAtATimeInClickOrder) {
    // Each fake xdotool call takes 0.2 s, so the four quick clicks would overlap if actions ran
    // concurrently.
    xdotool.SetDelaySeconds(0.2);
    StartWatcher();
    StartTray();
    std::string service = WaitForRegistration();
    ASSERT_NE(service, "");
    std::vector<MenuEntry> menu = WaitForMenu(service);
    ASSERT_EQ(menu.size(), 8u);

    Click(service, IdOf(menu, "Always On Top"));
    Click(service, IdOf(menu, "Show on right"));
    Click(service, IdOf(menu, "Show at bottom"));
    Click(service, IdOf(menu, "Open Orvu AI"));
    // Four clicks give four calls: Always On Top makes none, and Open makes two, search and then
    // windowactivate.
    ASSERT_TRUE(PumpUntil([&] { return xdotool.Calls().size() >= 4; }));
    testing_support::PumpFor(300ms);  // nothing more may follow

    EXPECT_EQ(xdotool.Calls(), (std::vector<std::string>{"key Super_L+Right", "key Super_L+KP_Down",
                                                         kSearch, "windowactivate 4194307"}));
    std::vector<std::string> trace = xdotool.Trace();
    ASSERT_EQ(trace.size(), 8u);
    // The trace holds a start line and an end line for each call. Each pair must be a '>' start
    // followed at once by the matching '< ' end, so no call began before the one before it ended.
    for (std::size_t i = 0; i < trace.size(); i += 2) {
        EXPECT_EQ(trace[i][0], '>') << "call " << i / 2 << " overlapped another";
        EXPECT_EQ(trace[i + 1], "< " + trace[i].substr(2));
    }

    std::vector<MenuEntry> after = Menu(service);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[5].toggleState, 1) << "Always On Top must stay checked";
    EXPECT_EQ(exits, 0);
}

TEST_F(TrayTest, QuitTwiceRunsTheExitActionOnceAndLeavesTheBus) {
    exitDuration = 500ms;  // the menu stays on the bus for the second click
    StartWatcher();
    StartTray();
    std::string service = WaitForRegistration();
    ASSERT_NE(service, "");
    std::vector<MenuEntry> menu = WaitForMenu(service);
    ASSERT_EQ(menu.size(), 8u);

    int quit = IdOf(menu, "Quit");
    Click(service, quit);
    Click(service, quit);
    // The tray ends by itself after Quit, so the test joins here and TearDown finds nothing to
    // stop.
    ASSERT_TRUE(PumpUntil([this] { return trayEnded.load(); }));
    trayTask.join();
    testing_support::PumpFor(200ms);
    // Two Quit clicks still run the exit action only once.
    EXPECT_EQ(exits, 1);
    // The tray's name must leave the bus once it has ended.
    EXPECT_TRUE(PumpUntil([&] { return !bus.NameHasOwner(service); }));
    EXPECT_TRUE(xdotool.Calls().empty());
}

// Shut-down may come before the start task has reached Run: the one stop still ends it.
TEST_F(TrayTest, StopBeforeRunEndsRunWithoutTheExitActionOrTheItem) {
    StartWatcher();
    trayIcon.Stop();
    StartTray();
    ASSERT_TRUE(PumpUntil([this] { return trayEnded.load(); }));
    trayTask.join();
    testing_support::PumpFor(200ms);
    EXPECT_EQ(exits, 0);
    // Any name registered before the stop must be gone; with no registrations, the loop checks
    // nothing.
    for (const std::string& name : Registrations()) EXPECT_FALSE(bus.NameHasOwner(name)) << name;
}

TEST_F(TrayTest, RunsOnWithoutAWatcherAndRegistersWhenOneAppears) {
    ::testing::internal::CaptureStderr();
    StartTray();
    // Half a second with no watcher, during which the tray complains.
    testing_support::PumpFor(500ms);
    StartWatcher();
    std::string service = WaitForRegistration();
    // A watcher that restarts gets the item again, without another complaint.
    StartWatcher();
    std::string again = WaitForRegistration();
    std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(service, "");
    // The restarted watcher gets the same bus name as before.
    EXPECT_EQ(again, service);
    const std::string complaint = "no StatusNotifierWatcher on the session bus";
    std::size_t first = logged.find(complaint);
    EXPECT_NE(first, std::string::npos) << logged;
    // A second search from just past the first must find nothing, so the complaint appears only
    // once.
    EXPECT_EQ(logged.find(complaint, first + 1), std::string::npos) << logged;
    EXPECT_EQ(WaitForMenu(service).size(), 8u);
}

}  // namespace
