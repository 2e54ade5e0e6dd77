/*
 * Checks that PostToMainLoop, called from a worker thread, runs each posted function on the main
 * thread in posting order once PumpUntil drives the main loop.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/main_loop.hpp"
#include "util/main_loop.hpp"

namespace {

TEST(MainLoopHandOffTest, RunsWorkOnTheMainThreadInPostedOrder) {
    std::vector<int> seen;
    bool allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(util::IsMainThread());
        for (int i = 0; i < 500; ++i) {
            util::PostToMainLoop([&, i] {
                allOnMain = allOnMain && util::IsMainThread();
                seen.push_back(i);
            });
        }
    });
    worker.join();
    // The worker has finished posting, but nothing runs until the main loop is pumped here.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return seen.size() == 500; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
