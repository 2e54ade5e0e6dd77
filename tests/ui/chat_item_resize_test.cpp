// Answer bubbles must fit their text at whatever width they are given: a wrapped text view
// finds out how many lines it needs only once it has been given its new width.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <string>
#include <vector>

#include "chat_test_support.hpp"
#include "support/main_loop.hpp"
#include "ui/chat_list.hpp"

namespace {

using chat_test::MakeChat;
using testing_support::PumpFor;
using testing_support::PumpUntil;

// The height a text view needs to show its whole text at its allocated width, measured apart
// from the view: its text laid out by Pango alone, plus the view's margins and border.
int NeededHeight(Gtk::TextView& view) {
    const int border = static_cast<int>(view.get_border_width());
    const int textWidth =
        view.get_allocated_width() - 2 * border - view.get_left_margin() - view.get_right_margin();
    auto buffer = view.get_buffer();
    auto layout = view.create_pango_layout(buffer->get_text(buffer->begin(), buffer->end(), true));
    layout->set_width(textWidth * PANGO_SCALE);
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
    return height + view.get_top_margin() + view.get_bottom_margin() + 2 * border;
}

int LineHeight(Gtk::TextView& view) {
    int width = 0;
    int height = 0;
    view.create_pango_layout("X")->get_pixel_size(width, height);
    return height;
}

// A chat list in a window that starts at the main window's narrow size and resizes the list on
// every allocation, as the main window does.
class ChatItemResizeTest : public chat_test::ChatListWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ShowList(398, 500));
        window.signal_size_allocate().connect([this](Gtk::Allocation&) { list.Resize(-1, 400); });
    }

    // Streams an answer in pieces the way the single-agent panel shows them: an update, one
    // main-loop iteration, and the resize 100 ms later.
    void StreamAnswer(const std::vector<std::string>& pieces) {
        chats.push_back(MakeChat("chatbot", ""));
        for (const std::string& piece : pieces) {
            chats.back().UserText += piece;
            list.UpdateChat(chats);
            gtk_main_iteration_do(false);
            PumpFor(std::chrono::milliseconds(100));
            list.Resize(-1, 400);
        }
    }

    // Every item fits its text at its present width; the message lists the misfits.
    ::testing::AssertionResult AllItemsFit() {
        std::string misfits;
        for (std::size_t i = 0; i < list.ItemCount(); ++i) {
            Gtk::TextView& view = list.Item(i).textView();
            const int allocated = view.get_allocated_height();
            const int needed = NeededHeight(view);
            if (allocated == needed) continue;
            misfits += "item " + std::to_string(i) + " at width " +
                       std::to_string(view.get_allocated_width()) + " is " +
                       std::to_string(allocated) + " high, its text needs " +
                       std::to_string(needed) + "; ";
        }
        if (misfits.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << misfits;
    }

    // Waits for the window to reach the width and every item to fit; the failure tells why.
    ::testing::AssertionResult SettlesAt(int windowWidth) {
        const bool settled =
            PumpUntil([&] { return window.get_allocated_width() == windowWidth && AllItemsFit(); },
                      std::chrono::seconds(3));
        if (settled) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "window " << window.get_allocated_width() << " wide; " << AllItemsFit().message();
    }

    std::vector<ogpt::Chat> chats = {MakeChat("user", "Why is the sky blue?")};
};

TEST_F(ChatItemResizeTest, AStreamedAnswerFitsAndGivesBackHeightWhenTheWindowWidens) {
    StreamAnswer({"Air scatters the blue part", " of sunlight far more than the red,",
                  " so blue reaches your eyes from all over the sky."});
    ASSERT_TRUE(SettlesAt(398));
    Gtk::TextView& answer = list.Item(1).textView();
    const int narrowHeight = answer.get_allocated_height();
    // Worth something only if the answer wraps when narrow and takes one line when wide.
    ASSERT_GE(narrowHeight, 20 + 3 * LineHeight(answer));

    window.resize(900, 700);
    EXPECT_TRUE(SettlesAt(900));
    EXPECT_LT(answer.get_allocated_height(), narrowHeight);

    window.resize(1280, 1024);
    EXPECT_TRUE(SettlesAt(1280));

    // Once it fits, nothing keeps laying the list out again.
    int allocations = 0;
    answer.signal_size_allocate().connect([&](Gtk::Allocation&) { ++allocations; });
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(allocations, 0);
}

}  // namespace
