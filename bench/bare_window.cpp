// The floor that GTK itself sets: one empty 200 x 500 window, started the way the program starts
// GTK (gtk_init with gtkmm's wrappers, then the plain GTK main loop), with nothing else.

#include <gtkmm.h>

int main(int argc, char* argv[]) {
    Gtk::Main kit(argc, argv);
    Gtk::Window window;
    window.set_default_size(200, 500);
    window.signal_hide().connect([] { Gtk::Main::quit(); });
    window.show();
    Gtk::Main::run();
    return 0;
}
