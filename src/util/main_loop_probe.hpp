#pragma once
// Measures how long a GLib main loop stays busy between two waits for events: the time from
// the end of one poll to the start of the next, which is how long the window cannot react to
// input or redraw. Meant for benchmarks; the program starts one when ORVU_MAIN_LOOP_PROBE
// names a file (see FromEnvironment).
//
// How it measures: a source of the highest priority, which is never ready, is attached to the
// context. GLib calls its prepare first, just before the poll, and its check first, just after
// the poll, so check-to-next-prepare spans the dispatch of every ready source (and the other
// sources' prepare and check). A nested iteration (g_main_context_iteration inside a handler)
// ends one busy span and starts another, as it lets events through.
//
// The file, written as the loop runs (one write per line, so a killed process keeps what was
// written), holds, all times in microseconds of CLOCK_MONOTONIC (Python's time.monotonic()
// on Linux):
//   busy <start> <duration>         every busy span of at least the reporting threshold
//   longest <duration> <start>      on destruction: the longest span seen
//   iterations <count>              on destruction: how many busy spans were measured
// The threshold is 1 ms, or ORVU_MAIN_LOOP_PROBE_MIN_US microseconds when that is set.
// To find the longest span in a window of time, take the largest "busy" duration whose start
// lies inside it (none means every span there was shorter than the threshold).

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

namespace util {

class MainLoopProbe {
public:
    // Starts measuring `context` (the default context when null); `path` may be empty for a
    // probe that only keeps its figures in memory. The file is truncated.
    MainLoopProbe(const std::string& path, std::int64_t reportFromUs,
                  GMainContext* context = nullptr);
    ~MainLoopProbe();
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // A probe on the default context when ORVU_MAIN_LOOP_PROBE names a file, else null.
    static std::unique_ptr<MainLoopProbe> FromEnvironment();

    std::int64_t LongestUs() const { return longestUs_; }
    std::int64_t Iterations() const { return iterations_; }

private:
    struct Source;
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    void startedWaiting(std::int64_t now);
    void stoppedWaiting(std::int64_t now);
    void writeLine(const std::string& line) const;

    int fd_ = -1;
    std::int64_t reportFromUs_;
    GSource* source_ = nullptr;
    std::int64_t busySince_ = -1;  // -1 while waiting, or before the first poll ended
    std::int64_t longestUs_ = 0;
    std::int64_t longestAt_ = 0;
    std::int64_t iterations_ = 0;
};

}  // namespace util
