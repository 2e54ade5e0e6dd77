#include "ui/toolbar.hpp"

#include "util/print.hpp"

namespace ui {
namespace {

Glib::RefPtr<Gdk::Pixbuf> loadIcon(const char* name) {
    try {
        auto picture = Gdk::Pixbuf::create_from_resource(std::string("/org/orvu/icons/") + name);
        return picture->scale_simple(16, 16, Gdk::INTERP_BILINEAR);
    } catch (const Glib::Error&) {
        return {};  // the button is left without its picture
    }
}

}  // namespace

void Toolbar::LoadImages() {
    imgHome = loadIcon("home.png");
    imgBack = loadIcon("back.png");
    imgRightAlign = loadIcon("right_align.png");
    imgBottomAlign = loadIcon("bottom_align.png");
    imgSettings = loadIcon("settings.png");
    imgInspect = loadIcon("inspect.png");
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
