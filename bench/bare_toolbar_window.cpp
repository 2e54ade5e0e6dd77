// The floor that the required widget tree sets: the bare window (bench/bare_window.cpp) plus the
// program's toolbar (eight items: six labelled tool buttons with 16 x 16 pictures, text below
// the pictures, two separators, one of them blank and expanding) and its row of three empty
// status bars, packed the way the program packs them. No settings, no log, no agents, no panels,
// no window icon, no tray: whatever the program costs beyond this is its own work.

#include <gtkmm.h>

namespace {

#include "ui/toolbar_icons.inc"

Glib::RefPtr<Gdk::Pixbuf> Icon(const guint8 (&pixels)[16 * 16 * 4]) {
    return Gdk::Pixbuf::create_from_data(pixels, Gdk::COLORSPACE_RGB, true, 8, 16, 16, 16 * 4);
}

Gtk::ToolButton& NewButton(const guint8 (&pixels)[16 * 16 * 4], const char* label) {
    auto* image = Gtk::make_managed<Gtk::Image>(Icon(pixels));
    auto* button = Gtk::make_managed<Gtk::ToolButton>(*image, label);
    button->set_name(label);
    return *button;
}

Gtk::SeparatorToolItem& NewSeparator(bool draw) {
    auto* separator = Gtk::make_managed<Gtk::SeparatorToolItem>();
    separator->set_name("sep");
    separator->set_draw(draw);
    return *separator;
}

void FillToolbar(Gtk::Toolbar& toolbar, Gtk::ToolButton*& back) {
    toolbar.set_toolbar_style(Gtk::TOOLBAR_BOTH);
    toolbar.append(NewButton(kHomeIcon, "Home"));
    auto& spacer = NewSeparator(false);
    toolbar.append(spacer);
    spacer.set_expand(true);
    toolbar.append(NewButton(kSettingsIcon, "Settings"));
    toolbar.append(NewButton(kInspectIcon, "Inspect"));
    toolbar.append(NewSeparator(true));
    toolbar.append(NewButton(kBottomAlignIcon, "Down"));
    toolbar.append(NewButton(kRightAlignIcon, "Right"));
    back = &NewButton(kBackIcon, "AI Bots");
    toolbar.insert(*back, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
    Gtk::Main kit(argc, argv);
    Gtk::Window window;
    Gtk::Box mainBox(Gtk::ORIENTATION_VERTICAL, 0);
    Gtk::Box winBox(Gtk::ORIENTATION_HORIZONTAL, 0);
    Gtk::Box panelBox(Gtk::ORIENTATION_VERTICAL, 0);
    Gtk::Box statusBox(Gtk::ORIENTATION_HORIZONTAL, 0);
    Gtk::Toolbar toolbar;
    Gtk::Statusbar status[3];
    Gtk::ToolButton* back = nullptr;

    window.add(mainBox);
    FillToolbar(toolbar, back);
    mainBox.pack_start(toolbar, false, false, 5);
    mainBox.pack_start(winBox, true, true, 0);
    winBox.pack_start(panelBox, true, true, 0);
    mainBox.pack_start(statusBox, false, true, 0);
    // Same order as the program: the first section at the right end, then the third, the second.
    for (Gtk::Statusbar& bar : status) bar.push("", bar.get_context_id("Main"));
    statusBox.pack_end(status[0], false, false, 0);
    statusBox.pack_start(status[2], false, false, 0);
    statusBox.pack_start(status[1], false, false, 0);

    window.set_default_size(200, 500);
    window.signal_hide().connect([] { Gtk::Main::quit(); });
    window.show_all();
    back->hide();
    Gtk::Main::run();
    return 0;
}
