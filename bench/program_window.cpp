// The program's own window and nothing before it: ui::Create builds the toolbar, the status row,
// both panels and the window icon list and shows them, as the program does, then the main loop
// runs. No settings file, no log file, no signal handlers, no timers (so no agents, no worker,
// no tray). Linked exactly like the program. Set against the program, it shows what the work
// before the window costs; set against bench/bare_toolbar_window, what the rest of the window
// and the program's libraries cost.

#include "ui/main_window.hpp"

// The compiled-in pictures register themselves from a constructor in their object file, which the
// linker only takes from the static library when something refers to it (in the program, the
// tray does); the window icon list is looked up there.
extern "C" GResource* icons_get_resource(void);

int main() {
    if (icons_get_resource() == nullptr) return 1;
    if (ui::Create("")) return 1;
    ui::RunMainLoop();
    ui::DestroyFrame();
    return 0;
}
