#pragma once
// Key presses delivered the way GDK delivers them: to the top-level window that has the widget,
// with the key's hardware code from the keymap, since GTK's key bindings (Tab, Escape, the
// grid's activation keys) are looked up by that code.

#include <gtkmm.h>

namespace testing_support {

inline void PressKey(Gtk::Widget& inside, guint keyval,
                     GdkModifierType state = GdkModifierType(0)) {
    // Held over both events: the press may close the window.
    GdkWindow* window = GDK_WINDOW(g_object_ref(inside.get_toplevel()->get_window()->gobj()));
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.state = state;
        if (count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
    g_object_unref(window);
}

// Tells the window that it has the keyboard, as the window manager's focus does: GTK moves the
// focus between widgets with Tab, and draws it, only in such a window. Tests run without a
// window manager.
inline void GiveKeyboard(Gtk::Window& window) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    GdkDisplay* display = gdk_window_get_display(event->focus_change.window);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace testing_support
