#include "ui/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "ui/icon_resources.hpp"
#include "ui/inspect_window.hpp"
#include "ui/panel_listing.hpp"
#include "ui/panel_single.hpp"
#include "ui/settings_modal.hpp"
#include "ui/status_bar.hpp"
#include "ui/toolbar.hpp"
#include "ui/window_placement.hpp"
#include "util/main_loop.hpp"
#include "util/print.hpp"

namespace ui {

util::OrvuSettings* AppSettings = nullptr;
std::function<util::Error()> OnRequestSettingsSave;

namespace {

// The one top-level window with everything it holds. Closing it (its close button, Close or
// a signal) hides it, and hiding it ends the main loop.
class MainWindow {
public:
    util::Error CreateWindow();
    void Build();
    void SwitchPanel(agents::Agent* agent);
    void Close() { window.close(); }
    void SetNotice(const std::string& text);
    void PlaceStatusSections();

    Gtk::Window window;
    Toolbar toolbar;
    // Sections 0 to 2, and section 3 for notices (see SetNotice).
    Status statusBar1, statusBar2, statusBar3, statusBar4;
    PanelListing listingPanel;
    PanelSingle singlePanel;

private:
    void AddStatus(Status& status);
    void AddPanel(Panel& panel, const std::string& title);
    void SetIcon();
    bool onConfigure(GdkEventConfigure* event);

    Gtk::Box mainBox{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box winBox{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Box panelBox{Gtk::ORIENTATION_VERTICAL, 0};
    std::unique_ptr<Gtk::Box> statusBox;
    bool showsAgent = false;  // the single-agent panel is the one shown
    // The window icon, one picture per size of kWindowIconSizes.
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> imageWindowBuf;
};

constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr int kDefaultHeight = 500;

// The window's height at the text size its layout was made for (96 dpi) is kDefaultHeight.
// Larger text (GDK_DPI_SCALE, or the desktop's text scaling through gtk-xft-dpi) makes the
// form and the bubbles taller, so the window grows with it, up to the screen's work area, to
// leave the conversation as much room as before.
int defaultHeight() {
    Glib::RefPtr<Gdk::Screen> screen = Gdk::Screen::get_default();
    const double resolution = screen ? screen->get_resolution() : -1;
    const double scale = resolution > 0 ? resolution / 96.0 : 1.0;
    int height = static_cast<int>(std::lround(kDefaultHeight * scale));
    Glib::RefPtr<Gdk::Display> display = Gdk::Display::get_default();
    Glib::RefPtr<Gdk::Monitor> monitor;
    if (display) monitor = display->get_primary_monitor();
    if (!monitor && display) monitor = display->get_monitor(0);
    if (monitor) {
        Gdk::Rectangle area;
        monitor->get_workarea(area);
        if (area.get_height() > 0) height = std::min(height, area.get_height());
    }
    return std::max(kDefaultHeight, height);
}

std::unique_ptr<MainWindow> mainWindow;
bool quitRequested = false;

util::Error MainWindow::CreateWindow() {
    window.set_title("TALVERO");
    window.signal_hide().connect([] {
        quitRequested = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
    window.set_default_size(600, 400);
    window.set_position(Gtk::WIN_POS_CENTER);
    window.signal_size_allocate().connect([this](Gtk::Allocation&) { singlePanel.Resize(); });
    window.signal_button_release_event().connect(
        [this](GdkEventButton*) {
            singlePanel.Resize();
            return false;
        },
        false);
    window.add(mainBox);
    return std::nullopt;
}

void MainWindow::Build() {
    Toolbar::Actions actions;
    actions.home = [] { ui::SwitchPanel(nullptr); };
    actions.settings = onShowSettingsClick;
    actions.inspect = [this] { InspectWindow::Open(window, singlePanel.CurrentAgent); };
    actions.down = MoveWindowToBottom;
    actions.right = MoveWindowToRight;
    mainBox.pack_start(toolbar.Create(actions), false, false, 5);

    mainBox.pack_start(winBox, true, true, 0);
    winBox.pack_start(panelBox, true, true, 0);

    AddStatus(statusBar1);
    AddStatus(statusBar3);
    AddStatus(statusBar2);
    AddStatus(statusBar4);
    PlaceStatusSections();

    AddPanel(listingPanel, "Listing");
    AddPanel(singlePanel, "Single");

    SetIcon();
    window.set_default_size(200, defaultHeight());
    window.show_all();
    toolbar.Button("AI Bots")->hide();
    window.signal_configure_event().connect(sigc::mem_fun(*this, &MainWindow::onConfigure), false);
}

void MainWindow::AddStatus(Status& status) {
    status.Create();
    if (!statusBox) {
        statusBox = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
        mainBox.pack_start(*statusBox, false, true, 0);
    }
}

// The status row reads, left to right: section 2 (the answer's state), section 1, free space,
// section 3 (notices) and section 0 at the right edge. Only section 2 is always there; the
// others sit in the row only while they have text, so that they take no room when empty and
// assistive technologies find no empty status bar to announce.
void MainWindow::PlaceStatusSections() {
    struct Place {
        Status& status;
        bool atEnd;
        bool always;
    };
    const Place places[] = {{statusBar1, true, false},
                            {statusBar3, false, true},
                            {statusBar2, false, false},
                            {statusBar4, true, false}};
    bool added = false;
    for (const Place& place : places) {
        Gtk::Statusbar& bar = *place.status.StatusBar();
        const bool inRow = bar.get_parent() != nullptr;
        const bool wanted = place.always || !place.status.Text().empty();
        if (inRow && !wanted) statusBox->remove(bar);
        if (inRow || !wanted) continue;
        if (place.atEnd) {
            statusBox->pack_end(bar, false, false, 0);
        } else {
            statusBox->pack_start(bar, false, false, 0);
        }
        bar.show();
        added = true;
    }
    // A bar comes in last; the row is put back in order only then, as each move relays it out.
    if (!added) return;
    int position = 0;
    for (const Place& place : places) {
        Gtk::Statusbar& bar = *place.status.StatusBar();
        if (bar.get_parent() != nullptr) statusBox->reorder_child(bar, position++);
    }
}

// A long notice is cut short in the bar; its tooltip and accessible description hold the
// whole text.
void MainWindow::SetNotice(const std::string& text) {
    statusBar4.SetText(text);
    Gtk::Statusbar& bar = *statusBar4.StatusBar();
    bar.set_tooltip_text(statusBar4.Text());
    bar.get_accessible()->set_description(statusBar4.Text());
    PlaceStatusSections();
}

void MainWindow::AddPanel(Panel& panel, const std::string& title) {
    util::Error error;
    Gtk::Box* box = panel.Create(title, error);
    if (box != nullptr && !error) panelBox.pack_start(*box, false, false, 5);
}

// The window picture at the sizes window managers choose from, scaled beforehand by
// scripts/toolbar-icons.py. Handing GDK the 512 x 512 picture itself cost a decoding and a
// 512 x 512 icon pixmap sent to the X server before the window could map, and GDK leaves a
// picture that large out of _NET_WM_ICON, so window managers never saw it there.
void MainWindow::SetIcon() {
    imageWindowBuf.clear();
    for (int size : kWindowIconSizes) {
        const std::string path = "/org/orvu/icons/window_" + std::to_string(size) + ".rgba";
        auto bytes = Glib::wrap(g_resource_lookup_data(icons_get_resource(), path.c_str(),
                                                       G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        gsize length = 0;
        const auto* pixels = bytes ? static_cast<const guint8*>(bytes->get_data(length)) : nullptr;
        // A size that is missing or damaged is left out.
        if (length != static_cast<gsize>(size) * size * 4) continue;
        // The pixels stay in the program's resources; the pixbuf only holds on to them.
        imageWindowBuf.push_back(Gdk::Pixbuf::create_from_data(
            pixels, Gdk::COLORSPACE_RGB, true, 8, size, size, size * 4, [bytes](const guint8*) {}));
    }
    // Without any size the window keeps the default icon.
    if (!imageWindowBuf.empty()) window.set_icon_list(imageWindowBuf);
}

bool MainWindow::onConfigure(GdkEventConfigure*) {
    if (AppSettings != nullptr) {
        int x = 0, y = 0, w = 0, h = 0;
        window.get_position(x, y);
        window.get_size(w, h);
        AppSettings->MainWindowX = x;
        AppSettings->MainWindowY = y;
        AppSettings->MainWindowW = w;
        AppSettings->MainWindowH = h;
    }
    return false;
}

void MainWindow::SwitchPanel(agents::Agent* agent) {
    const bool leavingAgent = showsAgent && agent == nullptr;
    showsAgent = agent != nullptr;
    if (agent != nullptr) {
        singlePanel.Activate(*agent);
        listingPanel.Hide();
        toolbar.ShowBackButton();
        singlePanel.Show();
        toolbar.ChangeConfigButton(false);
    } else {
        // The button pressed to come back is hidden now; the keyboard goes on from the tile of
        // the agent just left.
        toolbar.ShowHomeButton();
        listingPanel.Show();
        singlePanel.Hide();
        toolbar.ChangeConfigButton(true);
        if (leavingAgent || window.get_focus() == nullptr) {
            listingPanel.FocusTile(singlePanel.CurrentAgent);
        }
    }
}

}  // namespace

util::Error Create(const std::string& selectedBotID) {
    // The X11 class of every window follows the program name; the tray and the placement
    // commands find the window by it.
    g_set_prgname("TALVERO");
    // Pango reads fontconfig's configuration on a thread of its own once the first font map
    // exists. Made this early, that runs beside GTK's start-up instead of holding up the
    // toolbar's first label; GTK takes this thread's default font map as its own.
    pango_cairo_font_map_get_default();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::string error = "cannot open display: ";
        if (const char* display = g_getenv("DISPLAY")) error += display;
        util::PrintRed("Unable to initialise GTK:" + error);
        return error;
    }
    Gtk::Main::init_gtkmm_internals();
    mainWindow = std::make_unique<MainWindow>();
    quitRequested = false;
    if (util::Error error = mainWindow->CreateWindow()) {
        util::PrintRed("Unable to create window:" + *error);
        mainWindow.reset();
        return error;
    }
    mainWindow->Build();
    mainWindow->SwitchPanel(agents::FindAgentByID(selectedBotID));
    return std::nullopt;
}

void DestroyFrame() {
    mainWindow.reset();
}

void SwitchPanel(agents::Agent* agent) {
    if (mainWindow) mainWindow->SwitchPanel(agent);
}

void UpdateStatusBar(const std::string& s, int section) {
    if (!util::IsMainThread()) {
        util::PostToMainLoop([s, section] { UpdateStatusBar(s, section); });
        return;
    }
    if (mainWindow) {
        Status* bars[] = {&mainWindow->statusBar1, &mainWindow->statusBar2,
                          &mainWindow->statusBar3};
        if (section >= 0 && section <= 2) {
            bars[section]->SetText(s);
            mainWindow->PlaceStatusSections();
        }
        if (section == 3) mainWindow->SetNotice(s);
        return;
    }
    switch (section) {
        case 0:
            util::PrintPurple(s);
            break;
        case 1:
            util::PrintYellow(s);
            break;
        case 2:
            util::PrintBlue(s);
            break;
        case 3:
            util::PrintRed(s);
            break;
        default:
            break;
    }
}

void Close() {
    if (!util::IsMainThread()) {
        util::PostToMainLoop([] { Close(); });
        return;
    }
    if (mainWindow) mainWindow->Close();
}

void PresentWindow(const std::string& startupId) {
    if (!mainWindow) return;
    util::Log("Window brought forward for a later start of the program");
    if (!startupId.empty()) mainWindow->window.set_startup_id(startupId);
    mainWindow->window.present();
}

void RunMainLoop() {
    if (!quitRequested) gtk_main();
}

Gtk::Window* MainGtkWindow() {
    return mainWindow ? &mainWindow->window : nullptr;
}
PanelListing& ListingPanel() {
    return mainWindow->listingPanel;
}
PanelSingle& SinglePanel() {
    return mainWindow->singlePanel;
}

Gtk::ToolButton* ToolbarButton(const std::string& label) {
    return mainWindow ? mainWindow->toolbar.Button(label) : nullptr;
}

std::string StatusText(int section) {
    if (!mainWindow || section < 0 || section > 3) return "";
    Status* bars[] = {&mainWindow->statusBar1, &mainWindow->statusBar2, &mainWindow->statusBar3,
                      &mainWindow->statusBar4};
    return bars[section]->Text();
}

}  // namespace ui

namespace ui {

void onShowSettingsClick() {
    if (!mainWindow || AppSettings == nullptr) return;
    NewSettingsModal(mainWindow->window, *AppSettings, OnRequestSettingsSave)->dialog().show_all();
}

}  // namespace ui
