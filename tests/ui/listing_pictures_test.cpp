// A long listing shows its first screenful with pictures at once and decodes the pictures of the
// tiles below the screen once the main loop is idle, one per iteration.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent.hpp"
#include "support/main_loop.hpp"
#include "ui/panel_listing.hpp"

namespace {

using testing_support::PumpPending;

TEST(ListingPicturesTest, TilesBelowTheScreenGetTheirPicturesWhenIdle) {
    std::vector<std::unique_ptr<agents::Agent>> saved = std::move(agents::Agents);
    agents::Agents.clear();
    // More tiles than a 1024-pixel screen can hold at three to a line.
    constexpr int kTiles = 40;
    for (int i = 0; i < kTiles; ++i) {
        auto agent = std::make_unique<agents::Agent>();
        agent->Name = "Agent " + std::to_string(i);
        agent->Image = i == kTiles - 2 ? "missing.png" : "wide.png";
        agent->GlobalID = "id-" + std::to_string(i);
        agent->Folder = std::string(ORVU_TEST_DATA) + "/listing";
        agents::Agents.push_back(std::move(agent));
    }
    {
        Gtk::Window window;
        ui::PanelListing panel;
        util::Error error;
        window.add(*panel.Create("Listing", error));
        window.show_all();
        PumpPending();

        panel.ReloadBots([](agents::Agent&) {});
        const auto& tiles = panel.agentBoxes();
        ASSERT_EQ(tiles.size(), std::size_t(kTiles));
        EXPECT_NE(tiles.front()->picture(), nullptr);
        EXPECT_EQ(tiles.back()->picture(), nullptr);

        // One picture per main-loop iteration, so that decoding them never holds it up long.
        const auto withPictures = [&] {
            int count = 0;
            for (const auto& tile : tiles) count += tile->picture() != nullptr ? 1 : 0;
            return count;
        };
        int mostInOneIteration = 0;
        for (int i = 0; i < 100000 && tiles.back()->picture() == nullptr; ++i) {
            const int before = withPictures();
            g_main_context_iteration(nullptr, FALSE);
            mostInOneIteration = std::max(mostInOneIteration, withPictures() - before);
        }
        ASSERT_NE(tiles.back()->picture(), nullptr);
        EXPECT_EQ(mostInOneIteration, 1);
        PumpPending();
        for (int i = 0; i < kTiles; ++i) {
            SCOPED_TRACE(i);
            Gtk::Image* picture = tiles[i]->picture();
            if (i == kTiles - 2) {
                EXPECT_EQ(picture, nullptr);
                EXPECT_EQ(tiles[i]->scroller().get_child(), nullptr);
                continue;
            }
            ASSERT_NE(picture, nullptr);
            EXPECT_TRUE(picture->is_visible());
            EXPECT_TRUE(picture->is_ancestor(tiles[i]->scroller()));
            // Decoded once for the whole reload, deferred or not.
            EXPECT_EQ(picture->get_pixbuf(), tiles.front()->picture()->get_pixbuf());
            EXPECT_EQ(picture->get_pixbuf()->get_width(), 98);
        }
    }
    agents::Agents = std::move(saved);
}

}  // namespace
