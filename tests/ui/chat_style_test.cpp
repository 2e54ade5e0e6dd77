/*
 * Checks the chat style sheet in three ways: GTK must parse it without reporting errors, the user
 * bubble and hovered suggestion classes must change text colour without changing natural size, and
 * a conversation drawn off screen must keep enough contrast between its bubbles and the backdrop.
 * ChatStyleSheetTest loads the sheet into one CssProvider in SetUp and collects any parse errors,
 * and the tests attach that provider to the widgets they check. ChatContrastTest builds a fixed
 * layout on top of that, attaches the provider to every widget, pumps the main loop so the window
 * draws, then samples pixels from a window snapshot and compares them with the WCAG contrast
 * formula.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/main_loop.hpp"

#include "ui/chat_item.hpp"

namespace {

// ORVU_SOURCE_DIR is supplied at build time, so the test reads the sheet from the source tree
// rather than from an installed copy.
const std::string kStyleSheet = std::string(ORVU_SOURCE_DIR) + "/data/ui.css";

class ChatStyleSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider = Gtk::CssProvider::create();
        // The error handler must be connected before load_from_path, because GTK reports parse
        // errors during the load itself.
        provider->signal_parsing_error().connect(
            [this](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
                // get_start_line is zero-based, so adding 1 turns a section that begins on the
                // first line of the file into "1: ...".
                errors.push_back(std::to_string(section->get_start_line() + 1) + ": " +
                                 error.what());
            });
        // ASSERT in SetUp stops the test body, so no test runs against a provider that failed to
        // load.
        ASSERT_TRUE(provider->load_from_path(kStyleSheet));
    }

    static Gdk::RGBA ColorOf(Gtk::Widget& widget) {
        auto context = widget.get_style_context();
        // The colour is read for the widget's current state flags, so a hover or focus state set
        // on the widget is reflected in the result.
        return context->get_color(context->get_state());
    }

    static std::pair<int, int> NaturalSize(Gtk::Widget& widget) {
        int minimum = 0, natural = 0, minimumHeight = 0, naturalHeight = 0;
        widget.get_preferred_width(minimum, natural);
        // The height is asked for at the natural width, giving the size the widget would take if
        // unconstrained; the pair is then compared with ==.
        widget.get_preferred_height_for_width(natural, minimumHeight, naturalHeight);
        return {natural, naturalHeight};
    }

    Glib::RefPtr<Gtk::CssProvider> provider;
    // Filled only by the parsing-error handler, one "line: message" string per error.
    std::vector<std::string> errors;
};

TEST_F(ChatStyleSheetTest, ParsesWithoutErrors) {
    // gtest streams the message only when the check fails, so errors.front() is evaluated only
    // when the vector is non-empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ChatStyleSheetTest, UserBubblesAndHoveredLinksLookDifferentAtTheSameSize) {
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
    window.add(column);

    // Both items are built from the same chat, so their text is identical and any difference in
    // colour or size comes from the CSS alone.
    ogpt::Chat chat;
    chat.UserText = "The same words in both bubbles, long enough to wrap somewhere.";
    ui::ChatItem answer(&chat);
    ui::ChatItem user(&chat);
    // Only the user item gets the provider and the class; the answer item keeps the theme's
    // styling, which is the baseline for the comparison.
    user.SetCssClass("green_bg", provider);
    column.pack_start(answer.box());
    column.pack_start(user.box());

    // All three labels share the same text, so they are compared on style alone. The plain label
    // gets neither the classes nor the provider.
    Gtk::Label link("a suggestion"), hovered("a suggestion");
    for (Gtk::Label* label : {&link, &hovered}) {
        label->get_style_context()->add_class("blue_label");
        label->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        column.pack_start(*label);
    }
    hovered.get_style_context()->add_class("blue_label_hover");
    Gtk::Label plain("a suggestion");
    column.pack_start(plain);
    // show_all realizes the widgets so that style contexts and size requests reflect the loaded
    // CSS.
    window.show_all();

    EXPECT_NE(ColorOf(user.textView()), ColorOf(answer.textView()));
    EXPECT_NE(ColorOf(link), ColorOf(plain));
    EXPECT_NE(ColorOf(hovered), ColorOf(link));

    // Equal natural sizes mean the user class changes colour only, not padding, border or font
    // metrics that would reflow the column.
    EXPECT_EQ(NaturalSize(user.box()), NaturalSize(answer.box()));
    // The pointer moving over a suggestion must not make the column jump.
    EXPECT_EQ(NaturalSize(hovered), NaturalSize(link));
}

// WCAG's contrast of two colours (relative luminance of sRGB).
double Contrast(const std::array<guint8, 3>& a, const std::array<guint8, 3>& b) {
    // Each channel is scaled to 0..1 and linearized with the sRGB curve, then weighted into
    // relative luminance.
    const auto luminance = [](const std::array<guint8, 3>& c) {
        double channel[3];
        for (int i = 0; i < 3; ++i) {
            const double v = c[i] / 255.0;
            channel[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2];
    };
    const double x = luminance(a), y = luminance(b);
    // Adding 0.05 to each luminance keeps black from dividing by zero. For white on black this
    // gives (1 + 0.05) / (0 + 0.05) = 21, the largest possible ratio, and identical colours give
    // 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A conversation as the chat list draws it (backdrop, an answer, the user's bubble), drawn
// off screen with the style sheet, and read back pixel by pixel.
class ChatContrastTest : public ChatStyleSheetTest {
protected:
    void SetUp() override {
        ChatStyleSheetTest::SetUp();
        chat.UserText = "Words";
        chat.From = "user";
        // The backdrop class goes on the viewport, so pixels outside the bubbles show the list's
        // background.
        viewport.get_style_context()->add_class("chat_win_bg");
        user.SetCssClass("green_bg", provider);
        user.frame().get_style_context()->add_class("from_user");
        column.pack_start(answer.box());
        column.pack_start(user.box());
        viewport.add(column);
        window.add(viewport);
        // A fixed width of 300 makes the layout, and so the sampled coordinates, independent of
        // the text's natural width.
        window.set_size_request(300, -1);
        // Must run after the hierarchy is complete: a provider added to a style context applies
        // only to that widget, so every descendant gets it here.
        Style(window);
        window.show_all();
        // Drawing and layout happen in the main loop; without pumping, get_pixbuf and the
        // allocations would not yet reflect the styled window.
        testing_support::PumpFor(std::chrono::milliseconds(100));
    }

    void Style(Gtk::Widget& widget) {
        widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // Recursion reaches every nested container, so text views inside the chat items are styled
        // too.
        if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
            for (Gtk::Widget* child : container->get_children()) Style(*child);
        }
    }

    // The colour at a point of `widget`, in its own coordinates.
    std::array<guint8, 3> Pixel(Gtk::Widget& widget, int x, int y) {
        int wx = 0, wy = 0;
        // Converts the point into window coordinates because the snapshot covers the whole
        // off-screen window; a failed translation fails the test.
        EXPECT_TRUE(widget.translate_coordinates(window, x, y, wx, wy));
        auto shot = window.get_pixbuf();
        // The pixel offset is row times rowstride plus column times channel count; only the first
        // three bytes (RGB) are read, so an alpha channel is ignored.
        const guint8* p =
            shot->get_pixels() + wy * shot->get_rowstride() + wx * shot->get_n_channels();
        return {p[0], p[1], p[2]};
    }

    Gtk::OffscreenWindow window;
    // Null adjustments let the viewport create its own.
    Gtk::Viewport viewport{Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>()};
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
    ogpt::Chat chat;
    ui::ChatItem answer{&chat};
    ui::ChatItem user{&chat};
};

TEST_F(ChatContrastTest, BubblesStandOutFromTheBackdropByThreeToOneAndNotByColourAlone) {
    // Borders are sampled at mid height on the left edge (x = 0), away from any rounded top or
    // bottom corners.
    const int middle = answer.frame().get_allocated_height() / 2;
    const auto backdrop = Pixel(answer.box(), 2, 2);
    const auto answerBorder = Pixel(answer.frame(), 0, middle);
    // The fill is read 3 px inside the text view's top-right corner, clear of its edges.
    const auto answerFill =
        Pixel(answer.textView(), answer.textView().get_allocated_width() - 3, 3);
    const auto userBorder = Pixel(user.frame(), 0, middle);
    const auto userFill = Pixel(user.textView(), user.textView().get_allocated_width() - 3, 3);
    for (const auto& [what, colour] : {std::pair{"answer border", answerBorder},
                                       {"answer fill", answerFill},
                                       {"user border", userBorder},
                                       {"user fill", userFill}}) {
        // Each bubble part needs at least 3:1 against the backdrop; the label tells which part
        // failed.
        EXPECT_GE(Contrast(colour, backdrop), 3.0) << what;
    }
    // The fills must differ, so the two bubbles are told apart by more than the bar alone.
    EXPECT_NE(userFill, answerFill);

    // The user's bubble has a bar on its leading side, wider than the answer's border.
    const auto barWidth = [&](ui::ChatItem& item) {
        const auto border = Pixel(item.frame(), 0, middle);
        // Counts the pixels from the left edge, at mid height, that match the edge colour, capped
        // at 20. For example, a 6 px bar against a 1 px answer border gives 6 >= 1 + 4.
        int width = 0;
        while (width < 20 && Pixel(item.frame(), width, middle) == border) ++width;
        return width;
    };
    EXPECT_GE(barWidth(user), barWidth(answer) + 4);

    // Focus changes the outline to a colour that stands out from the backdrop and the
    // usual outline.
    answer.frame().get_style_context()->add_class("has_focus");
    // The new class is picked up only on the next frame, so the loop is pumped before the outline
    // is sampled again.
    testing_support::PumpFor(std::chrono::milliseconds(50));
    const auto ring = Pixel(answer.frame(), 0, middle);
    EXPECT_GE(Contrast(ring, backdrop), 3.0);
    // The ring must differ from both the backdrop and the unfocused border by 3:1, so focus is
    // visible by luminance and not by hue alone.
    EXPECT_GE(Contrast(ring, answerBorder), 3.0);
}

}  // namespace
