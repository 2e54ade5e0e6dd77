#include "ui/toolbar.hpp"

#include "ui/gtk_helpers.hpp"
#include "util/print.hpp"

namespace ui {
namespace {

#include "ui/toolbar_icons.inc"

constexpr const char* kOverflowName = "More tools";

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

Gtk::ToolButton& Toolbar::newButton(Glib::RefPtr<Gdk::Pixbuf> icon, const std::string& label,
                                    const std::string& tooltip) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    if (icon) image->set(icon);
    auto* button = Gtk::make_managed<Gtk::ToolButton>(*image, label);
    button->set_name(label);
    button->set_tooltip_text(tooltip);
    // Screen readers reach the button inside the tool item; it carries the label as its name
    // and what the button does as its description.
    if (auto* inner = dynamic_cast<Gtk::Button*>(button->get_child())) {
        inner->get_accessible()->set_name(label);
        inner->get_accessible()->set_description(tooltip);
        // A focus ring that can be seen (the style sheet's "toolbar_button").
        ApplyCss(*inner);
        inner->get_style_context()->add_class("toolbar_button");
    }
    return *button;
}

// The button the toolbar shows for the items that do not fit (at large text, in a narrow
// window) is GTK's own and has no name; it gets one, and a tooltip, once it exists.
void Toolbar::nameOverflowButton() {
    if (Gtk::Widget* overflow = OverflowButton()) {
        overflow->set_tooltip_text(kOverflowName);
        overflow->get_accessible()->set_name(kOverflowName);
    }
}

Gtk::Widget* Toolbar::OverflowButton() {
    // The toolbar's only toggle button; GTK keeps it among its internal children.
    GtkWidget* found = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(toolbar.gobj()),
        [](GtkWidget* child, gpointer data) {
            if (GTK_IS_TOGGLE_BUTTON(child)) *static_cast<GtkWidget**>(data) = child;
        },
        &found);
    return found != nullptr ? Glib::wrap(found) : nullptr;
}

Gtk::Toolbar& Toolbar::Create(const Actions& actions) {
    LoadImages();
    toolbar.set_toolbar_style(Gtk::TOOLBAR_BOTH);

    homeTb = &newButton(imgHome, "Home", "Show the list of agents");
    toolbar.append(*homeTb);

    auto* spacer = Gtk::make_managed<Gtk::SeparatorToolItem>();
    spacer->set_name("sep");
    spacer->set_draw(false);
    toolbar.append(*spacer);
    spacer->set_expand(true);

    settingsTB = &newButton(imgSettings, "Settings", "Set the OpenAI API key and the model");
    toolbar.append(*settingsTB);
    inspectTB = &newButton(imgInspect, "Inspect", "Show this agent's file and memory");
    toolbar.append(*inspectTB);

    auto* separator = Gtk::make_managed<Gtk::SeparatorToolItem>();
    separator->set_name("sep");
    toolbar.append(*separator);

    auto& down = newButton(imgBottomAlign, "Down", "Move the window to the bottom of the screen");
    toolbar.append(down);
    auto& right =
        newButton(imgRightAlign, "Right", "Move the window to the right edge of the screen");
    toolbar.append(right);

    backTb = &newButton(imgBack, "AI Bots", "Back to the list of agents");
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
    nameOverflowButton();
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
