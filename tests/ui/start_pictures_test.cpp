// The pictures the window starts with come from faster paths than decoding the compiled-in PNG
// files at start; they must still show exactly what decoding those files gives.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstring>
#include <string>

#include "ui/main_window.hpp"
#include "ui/toolbar.hpp"
#include "util/settings.hpp"

namespace {

Glib::RefPtr<Gdk::Pixbuf> Decoded(const std::string& file) {
    return Gdk::Pixbuf::create_from_resource("/org/orvu/icons/" + file);
}

// Same size, channels and pixels, rowstride padding aside.
::testing::AssertionResult SamePixels(const Glib::RefPtr<const Gdk::Pixbuf>& shown,
                                      const Glib::RefPtr<const Gdk::Pixbuf>& expected) {
    if (!shown) return ::testing::AssertionFailure() << "no picture";
    if (shown->get_width() != expected->get_width() ||
        shown->get_height() != expected->get_height() ||
        shown->get_n_channels() != expected->get_n_channels()) {
        return ::testing::AssertionFailure()
               << shown->get_width() << "x" << shown->get_height() << "x"
               << shown->get_n_channels() << " instead of " << expected->get_width() << "x"
               << expected->get_height() << "x" << expected->get_n_channels();
    }
    const int rowBytes = expected->get_width() * expected->get_n_channels();
    for (int y = 0; y < expected->get_height(); ++y) {
        if (std::memcmp(shown->get_pixels() + y * shown->get_rowstride(),
                        expected->get_pixels() + y * expected->get_rowstride(), rowBytes) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(StartPicturesTest, ToolbarIconsAreThePicturesScaledTo16Bilinear) {
    const struct {
        const char* label;
        const char* file;
    } icons[] = {
        {"Home", "home.png"},         {"AI Bots", "back.png"},
        {"Right", "right_align.png"}, {"Down", "bottom_align.png"},
        {"Settings", "settings.png"}, {"Inspect", "inspect.png"},
    };
    ui::Toolbar toolbar;
    toolbar.Create({});
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.label);
        Gtk::ToolButton* button = toolbar.Button(icon.label);
        ASSERT_NE(button, nullptr);
        auto* image = dynamic_cast<Gtk::Image*>(button->get_icon_widget());
        ASSERT_NE(image, nullptr);
        auto expected = Decoded(icon.file)->scale_simple(16, 16, Gdk::INTERP_BILINEAR);
        EXPECT_TRUE(SamePixels(image->get_pixbuf(), expected))
            << "src/ui/toolbar_icons.inc is stale: run scripts/toolbar-icons.py";
    }
}

TEST(StartPicturesTest, WindowIconIsTheWholePicture) {
    util::OrvuSettings settings;
    ui::AppSettings = &settings;
    ASSERT_FALSE(ui::Create(""));
    Glib::RefPtr<const Gdk::Pixbuf> icon = ui::MainGtkWindow()->get_icon();
    EXPECT_TRUE(SamePixels(icon, Decoded("window.png")));
    ui::DestroyFrame();
    ui::AppSettings = nullptr;
}

}  // namespace
