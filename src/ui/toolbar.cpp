#include "ui/toolbar.hpp"

#include "util/print.hpp"

namespace ui {
namespace {

#include "ui/toolbar_icons.inc"

// The toolbar pictures come already scaled to 16 x 16 (scripts/toolbar-icons.py makes them from
// the 512 x 512 pictures in icons/ with the same bilinear scaling): decoding and scaling those at
// start cost about a third of the work before the window showed.
Glib::RefPtr<Gdk::Pixbuf> loadIcon(const guint8 (&pixels)[16 * 16 * 4]) {
    return Gdk::Pixbuf::create_from_data(pixels, Gdk::COLORSPACE_RGB, true, 8, 16, 16, 16 * 4);
}

}  // namespace

void Toolbar::LoadImages() {
    imgHome = loadIcon(kHomeIcon);
    imgBack = loadIcon(kBackIcon);
    imgRightAlign = loadIcon(kRightAlignIcon);
    imgBottomAlign = loadIcon(kBottomAlignIcon);
    imgSettings = loadIcon(kSettingsIcon);
    imgInspect = loadIcon(kInspectIcon);
}

Gtk::ToolButton& Toolbar::newButton(Glib::RefPtr<Gdk::Pixbuf> icon, const std::string& label) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    if (icon) image->set(icon);
    auto* button = Gtk::make_managed<Gtk::ToolButton>(*image, label);
    button->set_name(label);
    return *button;
}

Gtk::Toolbar& Toolbar::Create(const Actions& actions) {
    LoadImages();
    toolbar.set_toolbar_style(Gtk::TOOLBAR_BOTH);

    homeTb = &newButton(imgHome, "Home");
    toolbar.append(*homeTb);

    auto* spacer = Gtk::make_managed<Gtk::SeparatorToolItem>();
    spacer->set_name("sep");
    spacer->set_draw(false);
    toolbar.append(*spacer);
    spacer->set_expand(true);

    settingsTB = &newButton(imgSettings, "Settings");
    toolbar.append(*settingsTB);
    inspectTB = &newButton(imgInspect, "Inspect");
    toolbar.append(*inspectTB);

    auto* separator = Gtk::make_managed<Gtk::SeparatorToolItem>();
    separator->set_name("sep");
    toolbar.append(*separator);

    auto& down = newButton(imgBottomAlign, "Down");
    toolbar.append(down);
    auto& right = newButton(imgRightAlign, "Right");
    toolbar.append(right);

    backTb = &newButton(imgBack, "AI Bots");
    toolbar.insert(*backTb, 0);
    backTb->hide();

    auto connect = [](Gtk::ToolButton& button, const std::function<void()>& action) {
        if (action) button.signal_clicked().connect(action);
    };
    connect(*homeTb, actions.home);
    connect(*backTb, actions.home);
    connect(*settingsTB, actions.settings);
    connect(*inspectTB, actions.inspect);
    connect(down, actions.down);
    connect(right, actions.right);
    return toolbar;
}

void Toolbar::ChangeConfigButton(bool isMain) {
    settingsTB->set_visible(isMain);
    inspectTB->set_visible(!isMain);
}

void Toolbar::ShowBackButton() {
    homeTb->hide();
    backTb->show();
}

void Toolbar::ShowHomeButton() {
    homeTb->show();
    backTb->hide();
}

Gtk::ToolButton* Toolbar::Button(const std::string& label) {
    for (Gtk::Widget* child : toolbar.get_children()) {
        auto* button = dynamic_cast<Gtk::ToolButton*>(child);
        if (button != nullptr && button->get_label() == label) return button;
    }
    return nullptr;
}

}  // namespace ui
