// One streamed piece of an answer: UpdateChat with a conversation of N chats of which only the
// last one grew, for a short and a long conversation. Needs a display (run under xvfb-run).
//
// BM_UpdateChat times the call alone; its cost should not grow with N for the items that did
// not change. BM_UpdateChatAndFrame also waits for the frame that follows (style validation,
// layout, drawing) and is read in CPU time: the waiting itself costs none.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/main_loop.hpp"
#include "ui/chat_list.hpp"

namespace {

using testing_support::PumpPending;
using testing_support::PumpUntil;

std::vector<ogpt::Chat> Conversation(int count) {
    std::vector<ogpt::Chat> chats;
    for (int i = 0; i < count; ++i) {
        ogpt::Chat chat;
        chat.ID = std::to_string(i);
        chat.From = (i % 2 == 0) ? "user" : "chatbot";
        chat.UserText = std::to_string(i) + ": " + ui::kLoremIpsum;
        chats.push_back(chat);
    }
    chats.back().From = "chatbot";
    return chats;
}

// A window holding a chat list that already shows the conversation, laid out and drawn.
struct Fixture {
    explicit Fixture(int count) : chats(Conversation(count)) {
        window.set_default_size(600, 800);
        window.add(*list.Create());
        window.show_all();
        list.UpdateChat(chats);
        list.Resize(-1, 800);
        base = chats.back().UserText;
        PumpUntil([&] { return list.scroller().get_vadjustment()->get_upper() > 800; });
        PumpPending();
    }

    // The last chat grows by one piece; every other round it is put back, so that the text
    // does not get longer from round to round.
    void Grow(bool longer) { chats.back().UserText = longer ? base + " and a little more" : base; }

    Gtk::Window window;
    ui::ChatList list;
    std::vector<ogpt::Chat> chats;
    std::string base;
};

void BM_UpdateChat(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    bool longer = true;
    for (auto _ : state) {
        fixture.Grow(longer);
        longer = !longer;
        fixture.list.UpdateChat(fixture.chats);
        state.PauseTiming();
        PumpPending();
        state.ResumeTiming();
    }
}

void BM_UpdateChatAndFrame(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(fixture.window.gobj()));
    int frames = 0;
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &frames);
    bool longer = true;
    for (auto _ : state) {
        fixture.Grow(longer);
        longer = !longer;
        const int before = frames;
        fixture.list.UpdateChat(fixture.chats);
        if (!PumpUntil([&] { return frames > before; }, std::chrono::seconds(2))) {
            state.SkipWithError("no frame after the update");
            break;
        }
    }
    g_signal_handler_disconnect(clock, handler);
}

BENCHMARK(BM_UpdateChat)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateChatAndFrame)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "this benchmark needs a display: run it under xvfb-run\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
