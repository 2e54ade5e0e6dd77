#include "ui/tile_cell.hpp"

#include <gtk/gtk-a11y.h>

namespace ui {
namespace {

struct OrvuTileCell {
    GtkFlowBoxChild parent;
};
struct OrvuTileCellClass {
    GtkFlowBoxChildClass parent_class;
};

struct OrvuTileCellAccessible {
    GtkFlowBoxChildAccessible parent;
};
struct OrvuTileCellAccessibleClass {
    GtkFlowBoxChildAccessibleClass parent_class;
};

constexpr const char* kActionName = "activate";
constexpr const char* kActionDescription = "Opens the agent";

gboolean doAction(AtkAction* action, gint i) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (i != 0 || widget == nullptr || !gtk_widget_is_sensitive(widget) ||
        !gtk_widget_get_visible(widget)) {
        return FALSE;
    }
    gtk_widget_activate(widget);
    return TRUE;
}

gint actionCount(AtkAction*) {
    return 1;
}

const gchar* actionName(AtkAction*, gint i) {
    return i == 0 ? kActionName : nullptr;
}

const gchar* actionDescription(AtkAction*, gint i) {
    return i == 0 ? kActionDescription : nullptr;
}

void initAction(AtkActionIface* iface) {
    iface->do_action = doAction;
    iface->get_n_actions = actionCount;
    iface->get_name = actionName;
    iface->get_localized_name = actionName;
    iface->get_description = actionDescription;
}

G_DEFINE_TYPE_WITH_CODE(OrvuTileCellAccessible, orvu_tile_cell_accessible,
                        GTK_TYPE_FLOW_BOX_CHILD_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, initAction))

void orvu_tile_cell_accessible_class_init(OrvuTileCellAccessibleClass*) {}
void orvu_tile_cell_accessible_init(OrvuTileCellAccessible*) {}

G_DEFINE_TYPE(OrvuTileCell, orvu_tile_cell, GTK_TYPE_FLOW_BOX_CHILD)

bool isActivationKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return true;
        default:
            return false;
    }
}

// The grid binds the same keys to selecting and activating its cursor cell; the cell answers
// them first, so that they open the agent the way the picture does.
gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers == 0 && isActivationKey(event->keyval)) {
        gtk_widget_activate(widget);
        return TRUE;
    }
    return GTK_WIDGET_CLASS(orvu_tile_cell_parent_class)->key_press_event(widget, event);
}

// The flow box's own handler selects the cell and emits "child-activated"; the tile does its
// work in its own handler of "activate".
void onActivate(GtkFlowBoxChild*) {}

void orvu_tile_cell_class_init(OrvuTileCellClass* klass) {
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->key_press_event = OnKeyPress;
    gtk_widget_class_set_accessible_type(widgetClass, orvu_tile_cell_accessible_get_type());
    klass->parent_class.activate = onActivate;
}

void orvu_tile_cell_init(OrvuTileCell*) {}

}  // namespace

Gtk::FlowBoxChild* NewTileCell(Gtk::Widget& content) {
    // Floating, as a widget made by GTK itself; the flow box takes that reference.
    Gtk::FlowBoxChild* cell =
        Glib::wrap(GTK_FLOW_BOX_CHILD(g_object_new(orvu_tile_cell_get_type(), nullptr)));
    cell->add(content);
    cell->get_accessible()->set_description(kActionDescription);
    return cell;
}

}  // namespace ui
