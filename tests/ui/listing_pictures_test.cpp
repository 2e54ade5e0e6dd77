// A long listing is made over several main-loop iterations: its first tiles at once, the rest a
// batch at a time, and then the pictures of the tiles below the screen, one per iteration.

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

TEST(ListingPicturesTest, TilesComeInBatchesInOrderAndPicturesBelowTheScreenOneAtATime) {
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
        ASSERT_GE(tiles.size(), 1u) << "the first tile is there at once, to take the focus";
        ASSERT_LE(tiles.size(), ui::PanelListing::kTilesPerBatch);
        EXPECT_FALSE(panel.TilesComplete());
        EXPECT_NE(tiles.front()->picture(), nullptr);

        const auto withPictures = [&] {
            return std::count_if(tiles.begin(), tiles.end(),
                                 [](const auto& tile) { return tile->picture() != nullptr; });
        };
        std::size_t mostTilesAtOnce = 0;
        long mostLaterPicturesAtOnce = 0;
        int iterationsWithTiles = 1;
        for (int i = 0;
             i < 100000 && (!panel.TilesComplete() || tiles.back()->picture() == nullptr); ++i) {
            const std::size_t tilesBefore = tiles.size();
            const long picturesBefore = withPictures();
            g_main_context_iteration(nullptr, FALSE);
            const std::size_t newTiles = tiles.size() - tilesBefore;
            mostTilesAtOnce = std::max(mostTilesAtOnce, newTiles);
            iterationsWithTiles += newTiles > 0 ? 1 : 0;
            // A picture that comes without a new tile is one of a tile made before.
            if (newTiles == 0)
                mostLaterPicturesAtOnce =
                    std::max(mostLaterPicturesAtOnce, withPictures() - picturesBefore);
        }
        ASSERT_TRUE(panel.TilesComplete());
        ASSERT_EQ(tiles.size(), std::size_t(kTiles));
        ASSERT_NE(tiles.back()->picture(), nullptr);
        EXPECT_LE(mostTilesAtOnce, ui::PanelListing::kTilesPerBatch);
        EXPECT_GE(iterationsWithTiles, kTiles / int(ui::PanelListing::kTilesPerBatch));
        EXPECT_EQ(mostLaterPicturesAtOnce, 1);
        PumpPending();

        // One cell per agent, in the agents' order, each holding its own tile.
        const std::vector<Gtk::Widget*> cells = panel.resultGrid().get_children();
        ASSERT_EQ(cells.size(), std::size_t(kTiles));
        for (int i = 0; i < kTiles; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tiles[i]->agent(), agents::Agents[i].get());
            EXPECT_EQ(cells[i], tiles[i]->cell());
            EXPECT_EQ(tiles[i]->cell()->get_child(), &tiles[i]->box());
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
