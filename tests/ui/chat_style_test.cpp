#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "ui/chat_item.hpp"

namespace {

const std::string kStyleSheet = std::string(ORVU_SOURCE_DIR) + "/data/ui.css";

class ChatStyleSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        provider = Gtk::CssProvider::create();
        provider->signal_parsing_error().connect(
            [this](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
                errors.push_back(std::to_string(section->get_start_line() + 1) + ": " +
                                 error.what());
            });
        ASSERT_TRUE(provider->load_from_path(kStyleSheet));
    }

    static Gdk::RGBA ColorOf(Gtk::Widget& widget) {
        auto context = widget.get_style_context();
        return context->get_color(context->get_state());
    }

    static std::pair<int, int> NaturalSize(Gtk::Widget& widget) {
        int minimum = 0, natural = 0, minimumHeight = 0, naturalHeight = 0;
        widget.get_preferred_width(minimum, natural);
        widget.get_preferred_height_for_width(natural, minimumHeight, naturalHeight);
        return {natural, naturalHeight};
    }

    Glib::RefPtr<Gtk::CssProvider> provider;
    std::vector<std::string> errors;
};

TEST_F(ChatStyleSheetTest, ParsesWithoutErrors) { EXPECT_TRUE(errors.empty()) << errors.front(); }

TEST_F(ChatStyleSheetTest, UserBubblesAndHoveredLinksLookDifferentAtTheSameSize) {
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
    window.add(column);

    ogpt::Chat chat;
    chat.UserText = "The same words in both bubbles, long enough to wrap somewhere.";
    ui::ChatItem answer(&chat);
    ui::ChatItem user(&chat);
    user.SetCssClass("green_bg", provider);
    column.pack_start(answer.box());
    column.pack_start(user.box());

    Gtk::Label link("a suggestion"), hovered("a suggestion");
    for (Gtk::Label* label : {&link, &hovered}) {
        label->get_style_context()->add_class("blue_label");
        label->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        column.pack_start(*label);
    }
    hovered.get_style_context()->add_class("blue_label_hover");
    Gtk::Label plain("a suggestion");
    column.pack_start(plain);
    window.show_all();

    EXPECT_NE(ColorOf(user.textView()), ColorOf(answer.textView()));
    EXPECT_NE(ColorOf(link), ColorOf(plain));
    EXPECT_NE(ColorOf(hovered), ColorOf(link));

    EXPECT_EQ(NaturalSize(user.box()), NaturalSize(answer.box()));
    // The pointer moving over a suggestion must not make the column jump.
    EXPECT_EQ(NaturalSize(hovered), NaturalSize(link));
}

}  // namespace
