// The longest main-loop iteration while the window does each of the things an agent file can
// make it do, with agents at the stated limits: opening a form, filling the listing, loading a
// picture and opening the inspect window. The goal is 50 ms at most for each. Measured with the
// program's main-loop probe. Needs a display (run under xvfb-run); prints one line per case.
//
// Run from the build folder, so that the window has its style sheet; `only` picks the cases whose
// description contains it. With ORVU_MAIN_LOOP_PROBE naming a file, that file holds every busy
// span of the last round run (see util/main_loop_probe.hpp).
//
//   cd build && xvfb-run -a -s "-screen 0 1280x1024x24" bench/agent_limits_bench [rounds [only]]

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent.hpp"
#include "agents/widget_tree.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/agent_picture.hpp"
#include "ui/inspect_window.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_listing.hpp"
#include "ui/panel_single.hpp"
#include "util/main_loop_probe.hpp"

namespace {

using testing_support::PumpFor;
using testing_support::PumpPending;

// The longest busy span of the main loop, in ms, from posting `action` to the loop falling idle
// and the result being drawn, once `settled` holds.
double LongestSpanMs(const std::function<void()>& action, const std::function<bool()>& settled) {
    PumpFor(std::chrono::milliseconds(100));
    const char* spans = std::getenv("ORVU_MAIN_LOOP_PROBE");
    util::MainLoopProbe probe(spans != nullptr ? spans : "", 1000);
    bool done = false;
    // After a poll, so that the probe sees the span the action is in.
    Glib::signal_timeout().connect_once(
        [&] {
            action();
            done = true;
        },
        50);
    testing_support::PumpUntil([&] { return done && settled(); });
    PumpFor(std::chrono::milliseconds(400));
    return static_cast<double>(probe.LongestUs()) / 1000.0;
}

// A form of `count` widgets of every kind, one chain of boxes `depth` levels deep, and text
// areas holding `textBytes` of prose (words of the longest length allowed).
std::string Form(std::size_t count, std::size_t depth, std::size_t textBytes) {
    std::string text;
    while (text.size() + agents::kMaxWidgetWordBytes < textBytes) {
        text += std::string(agents::kMaxWidgetWordBytes, 'w') + " ";
    }
    std::string nested = R"({"type": "label", "title": "deepest"})";
    for (std::size_t i = 1; i < depth; ++i)
        nested = R"({"type": "box", "Contents": [)" + nested + "]}";
    std::string widgets = nested;
    const char* kinds[] = {"label", "text", "button", "dropdown"};
    for (std::size_t i = 0; depth + i + 3 < count; ++i) {
        const bool area = i % 4 == 1;
        widgets += R"(, {"type": ")" + std::string(kinds[i % 4]) + R"(", "title": ")" +
                   (area ? text : "Title " + std::to_string(i)) +
                   R"(", "text": ["a", "b"], "values": ["1", "2"], "memory": "m)" +
                   std::to_string(i) + "\"}";
    }
    widgets +=
        R"(, {"type": "chathistory"}, {"type": "chatentry"}, {"type": "suggestions", "memory": "s"})";
    return R"({"enabled": true, "name": "form", "widgets": [)" + widgets + "]}";
}

std::string Png(int side) {
    Glib::RefPtr<Gdk::Pixbuf> picture =
        Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, side, side);
    // Noise, so that the file is as hard to decode as a photograph.
    guint8* pixels = picture->get_pixels();
    std::srand(7);
    for (int i = 0; i < picture->get_rowstride() * side; ++i)
        pixels[i] = static_cast<guint8>(std::rand());
    gchar* buffer = nullptr;
    gsize size = 0;
    picture->save_to_buffer(buffer, size, "png");
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "this benchmark needs a display: run it under xvfb-run\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";

    testing_support::TempDir folder;
    const std::string limitsFile = folder.Write(
        "limits.json",
        Form(agents::kMaxFormWidgets, agents::kMaxFormNesting, agents::kMaxWidgetTextBytes));
    const std::string manyFile =
        folder.Write("many.json", Form(agents::kMaxFormWidgets, agents::kMaxFormNesting, 0));
    const std::string typicalFile = folder.Write("typical.json", Form(12, 3, 600));
    folder.Write("big.png", Png(ui::kMaxPictureSide));
    folder.Write("small.png", Png(512));
    folder.Write("long.json", R"({"enabled": true, "name": "one long line", "x": ")" +
                                  std::string(agents::kMaxAgentFileBytes - 64, 'q') + "\"}");
    std::string words;
    while (words.size() + 64 < agents::kMaxAgentFileBytes) words += "word ";
    folder.Write("words.json",
                 R"({"enabled": true, "name": "one long line of words", "x": ")" + words + "\"}");

    if (ui::Create("")) return 1;
    ui::MainGtkWindow()->show_all();
    PumpPending();

    struct Case {
        const char* what;
        std::function<void()> action;
        // A large form is built over several frames.
        std::function<bool()> settled = [] {
            return !ui::SinglePanel().Building(ui::SinglePanel().CurrentAgent);
        };
    };
    std::vector<std::unique_ptr<agents::Agent>> owned;
    auto agentFrom = [&](const std::string& path) -> agents::Agent& {
        owned.push_back(agents::LoadAgentText(testing_support::ReadAll(path), path));
        if (!owned.back()) std::abort();
        return *owned.back();
    };
    const std::vector<Case> cases = {
        {"open a typical form (12 widgets, text areas of 600 bytes)",
         [&] { ui::SwitchPanel(&agentFrom(typicalFile)); }},
        {"open a form of 100 widgets, 16 levels, short texts",
         [&] { ui::SwitchPanel(&agentFrom(manyFile)); }},
        {"open a form at the limits (and text areas of 4 KB)",
         [&] { ui::SwitchPanel(&agentFrom(limitsFile)); }},
        {"load one picture at the limit (2048 x 2048)",
         [&] { ui::LoadAgentPicture(folder / "big.png", 98, 98); }},
        {"load one picture of 512 x 512",
         [&] { ui::LoadAgentPicture(folder / "small.png", 98, 98); }},
        {"fill the listing with 60 agents, 512 x 512 pictures",
         [&] {
             agents::Agents.clear();
             for (int i = 0; i < 60; ++i) {
                 auto agent = std::make_unique<agents::Agent>();
                 agent->Name = "agent " + std::to_string(i);
                 agent->Image = "small" + std::to_string(i % 6) + ".png";
                 agent->Folder = folder.path();
                 agents::Agents.push_back(std::move(agent));
             }
             ui::SwitchPanel(nullptr);
             ui::ListingPanel().ReloadBots([](agents::Agent&) {});
         }},
        {"open Inspect on a 1 MB agent file on one line",
         [&] { ui::InspectWindow::Open(*ui::MainGtkWindow(), &agentFrom(folder / "long.json")); }},
        {"open Inspect on a 1 MB agent file, one line of words",
         [&] { ui::InspectWindow::Open(*ui::MainGtkWindow(), &agentFrom(folder / "words.json")); }},
    };
    for (int i = 0; i < 6; ++i) folder.Write("small" + std::to_string(i) + ".png", Png(512));

    std::printf("%-58s %s\n", "case", "longest main-loop iteration, ms (each round)");
    for (const Case& c : cases) {
        if (std::string(c.what).find(only) == std::string::npos) continue;
        std::printf("%-58s", c.what);
        for (int round = 0; round < rounds; ++round) {
            std::printf(" %7.1f", LongestSpanMs(c.action, c.settled));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    ui::DestroyFrame();
    agents::Agents.clear();
    return 0;
}
