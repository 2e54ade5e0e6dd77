/*
 * Checks MainLoopProbe, which watches a GLib main context and records how long iterations spend in
 * handlers, the longest such span and the iteration count, and writes them to a file. The test
 * runs a 40 ms idle handler and then a 300 ms wait with nothing to do. Only the handler may count
 * as busy, both in the live figures and in the busy, longest and iterations lines read back once
 * the probe has ended.
 */
#include "util/main_loop_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

// A private context, so that nothing else the process runs ends up in the figures.
class MainLoopProbeTest : public ::testing::Test {
protected:
    // Releases the private context created in the member initializer.
    ~MainLoopProbeTest() override { g_main_context_unref(context); }

    // Attaching gives the context its own reference to the source, so dropping ours right away
    // keeps the source alive.
    void AddIdle(GSourceFunc function, gpointer data) {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, function, data, nullptr);
        g_source_attach(idle, context);
        g_source_unref(idle);
    }

    GMainContext* context = g_main_context_new();
    testing_support::TempDir dir;
};

gboolean SleepFor40ms(gpointer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return G_SOURCE_REMOVE;
}

gboolean QuitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

TEST_F(MainLoopProbeTest, RecordsABusyHandlerButNotTheWaitForEvents) {
    const std::string path = dir / "probe.txt";
    {
        // 10'000 µs is the threshold a busy span must reach to get its own line, as the file check
        // below requires.
        util::MainLoopProbe probe(path, 10'000, context);
        AddIdle(&SleepFor40ms, nullptr);
        // Then a wait of 300 ms with nothing to do.
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        GSource* timeout = g_timeout_source_new(300);
        g_source_set_callback(timeout, &QuitLoop, loop, nullptr);
        g_source_attach(timeout, context);
        g_source_unref(timeout);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);

        EXPECT_GE(probe.LongestUs(), 40'000);
        // A figure near 300 ms would mean the wait for the timeout was measured as busy.
        EXPECT_LT(probe.LongestUs(), 250'000) << "the idle wait was counted as busy";
        EXPECT_GE(probe.Iterations(), 1);
    }
    std::istringstream lines(testing_support::ReadAll(path));
    std::string kind;
    long long first = 0, second = 0;
    int busyLines = 0;
    bool sawLongest = false, sawIterations = false;
    while (lines >> kind) {
        if (kind == "busy") {
            // Each busy line holds two numbers, and the second must reach the threshold.
            ASSERT_TRUE(lines >> first >> second);
            EXPECT_GE(second, 10'000) << "below the reporting threshold";
            ++busyLines;
        } else if (kind == "longest") {
            ASSERT_TRUE(lines >> first >> second);
            EXPECT_GE(first, 40'000);
            sawLongest = true;
        } else if (kind == "iterations") {
            ASSERT_TRUE(lines >> first);
            sawIterations = true;
        }
    }
    // Only the 40 ms handler passes the threshold, so exactly one busy line is expected.
    EXPECT_EQ(busyLines, 1);
    EXPECT_TRUE(sawLongest);
    EXPECT_TRUE(sawIterations);
}

}  // namespace
