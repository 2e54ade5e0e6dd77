// GUI tests run real GTK widgets; they need a display (Xvfb in the test command).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
    g_set_prgname("TALVERO");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "ui tests need a display: run them under xvfb-run\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
