// The pictures the window starts with come from faster paths than decoding the PNG files they
// are made from at start; they must still show exactly what decoding those files gives.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/main_loop.hpp"
#include "ui/main_window.hpp"
#include "ui/toolbar.hpp"
#include "util/settings.hpp"

namespace {

// ORVU_SOURCE_DIR is a string literal, so it joins "/src/ui/icons/" by literal concatenation
// before the std::string addition.
Glib::RefPtr<Gdk::Pixbuf> Decoded(const std::string& file) {
    return Gdk::Pixbuf::create_from_file(ORVU_SOURCE_DIR "/src/ui/icons/" + file);
}

// Same size, channels and pixels, rowstride padding aside.
::testing::AssertionResult SamePixels(const Glib::RefPtr<const Gdk::Pixbuf>& shown,
                                      const Glib::RefPtr<const Gdk::Pixbuf>& expected) {
    // Only the shown picture is checked for null; the expected one comes from decoding and
    // scaling.
    if (!shown) return ::testing::AssertionFailure() << "no picture";
    if (shown->get_width() != expected->get_width() ||
        shown->get_height() != expected->get_height() ||
        shown->get_n_channels() != expected->get_n_channels()) {
        return ::testing::AssertionFailure()
               << shown->get_width() << "x" << shown->get_height() << "x" << shown->get_n_channels()
               << " instead of " << expected->get_width() << "x" << expected->get_height() << "x"
               << expected->get_n_channels();
    }
    // Each row compares width times channels bytes and skips the padding at the row's end, which
    // can differ between the two rowstrides; a 16-pixel RGBA row compares 64 bytes.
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
        {"Home", "home.png"},         {"AI Bots", "back.png"},      {"Right", "right_align.png"},
        {"Down", "bottom_align.png"}, {"Settings", "settings.png"}, {"Inspect", "inspect.png"},
    };
    ui::Toolbar toolbar;
    toolbar.Create({});
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.label);
        Gtk::ToolButton* button = toolbar.Button(icon.label);
        ASSERT_NE(button, nullptr);
        auto* image = dynamic_cast<Gtk::Image*>(button->get_icon_widget());
        ASSERT_NE(image, nullptr);
        // The reference is decoded from the PNG and scaled bilinearly to 16x16, so the toolbar's
        // icons must match that scaling byte for byte.
        auto expected = Decoded(icon.file)->scale_simple(16, 16, Gdk::INTERP_BILINEAR);
        EXPECT_TRUE(SamePixels(image->get_pixbuf(), expected))
            << "src/ui/toolbar_icons.inc is stale: run scripts/toolbar-icons.py";
    }
}

// The icon list and _NET_WM_ICON are both expected to give the sizes in this order.
constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The sizes that _NET_WM_ICON of the mapped window offers window managers, in order: the
// property is a run of (width, height, width x height pixels) entries.
std::vector<int> NetWmIconSizes(Gtk::Window& window) {
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    // Reads with a large length limit and delete set to FALSE, so the property stays on the
    // window; a failed read gives an empty list.
    if (!gdk_property_get(window.get_window()->gobj(), gdk_atom_intern("_NET_WM_ICON", FALSE),
                          gdk_atom_intern("CARDINAL", FALSE), 0, 16 << 20, FALSE, &type, &format,
                          &length, &data)) {
        return {};
    }
    // Format 32 comes as one long per value, as from Xlib.
    std::vector<long> values(reinterpret_cast<const long*>(data),
                             reinterpret_cast<const long*>(data) + length / sizeof(long));
    g_free(data);
    std::vector<int> sizes;
    // Each entry is width, height, then width*height pixel values, so the cursor moves on by 2 +
    // w*h; a 16x16 entry moves it 258 values.
    for (std::size_t at = 0; at + 2 <= values.size();) {
        long width = values[at], height = values[at + 1];
        // A non-square entry returns {-1}, so the comparison with the size list fails and shows
        // it.
        if (width != height) return {-1};
        sizes.push_back(static_cast<int>(width));
        at += 2 + static_cast<std::size_t>(width * height);
    }
    return sizes;
}

TEST(StartPicturesTest, WindowIconIsThePictureAtEachSizeAndReachesTheWindowManager) {
    util::OrvuSettings settings;
    // The global settings pointer is set before Create and cleared at the end, so no later test
    // sees this local object.
    ui::AppSettings = &settings;
    ASSERT_FALSE(ui::Create(""));
    Gtk::Window& window = *ui::MainGtkWindow();

    auto picture = Decoded("window.png");
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> icons = window.get_icon_list();
    ASSERT_EQ(icons.size(), std::size(kWindowIconSizes));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        int size = kWindowIconSizes[i];
        SCOPED_TRACE(size);
        EXPECT_TRUE(SamePixels(icons[i], picture->scale_simple(size, size, Gdk::INTERP_BILINEAR)))
            << "src/ui/icons/window_*.rgba are stale: run scripts/toolbar-icons.py";
    }

    // The property is read only once the window is mapped.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return window.get_mapped(); }));
    EXPECT_EQ(NetWmIconSizes(window),
              std::vector<int>(std::begin(kWindowIconSizes), std::end(kWindowIconSizes)));

    ui::DestroyFrame();
    ui::AppSettings = nullptr;
}

}  // namespace
