/*
 * Times each busy span of a GLib main context by attaching a source that is never ready and
 * hooking its prepare and check calls. check stamps the end of a poll in busySince_; the next
 * prepare turns the gap into a span, counts it, keeps the longest and writes a "busy" line when it
 * reaches the threshold. A prepare before any check finds -1 and records nothing.
 */
#include "util/main_loop_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace util {

namespace {
constexpr std::int64_t defaultReportFromUs = 1000;
}  // namespace

struct MainLoopProbe::Source {
    GSource base;
    MainLoopProbe* probe;
};

MainLoopProbe::MainLoopProbe(const std::string& path, std::int64_t reportFromUs,
                             GMainContext* context)
    : reportFromUs_(reportFromUs) {
    // When the file cannot be opened, fd_ stays -1 and writeLine drops every line; the figures are
    // still kept in memory.
    if (!path.empty()) fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Static because GLib keeps a pointer to these functions for the source's whole life.
    static GSourceFuncs funcs = {
        &MainLoopProbe::prepare, &MainLoopProbe::check, nullptr, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    // GSource is Source's first member, so the pointer from g_source_new is also the Source
    // allocated with sizeof(Source).
    reinterpret_cast<Source*>(source_)->probe = this;
    // First in line for prepare and check, so that they bracket the poll closely.
    g_source_set_priority(source_, INT_MIN);
    g_source_set_name(source_, "main loop probe");
    g_source_attach(source_, context);
}

MainLoopProbe::~MainLoopProbe() {
    // Detached before the summary, so no prepare or check can reach the probe while it is
    // destroyed.
    g_source_destroy(source_);
    g_source_unref(source_);
    writeLine("longest " + std::to_string(longestUs_) + " " + std::to_string(longestAt_) + "\n");
    writeLine("iterations " + std::to_string(iterations_) + "\n");
    if (fd_ >= 0) close(fd_);
}

std::unique_ptr<MainLoopProbe> MainLoopProbe::FromEnvironment() {
    const char* path = std::getenv("ORVU_MAIN_LOOP_PROBE");
    if (path == nullptr || *path == '\0') return nullptr;
    std::int64_t reportFrom = defaultReportFromUs;
    if (const char* minimum = std::getenv("ORVU_MAIN_LOOP_PROBE_MIN_US")) {
        // Text that is no number gives 0, so every span is reported.
        reportFrom = std::strtoll(minimum, nullptr, 10);
    }
    return std::make_unique<MainLoopProbe>(path, reportFrom);
}

gboolean MainLoopProbe::prepare(GSource* source, gint* timeout) {
    reinterpret_cast<Source*>(source)->probe->startedWaiting(g_get_monotonic_time());
    *timeout = -1;
    return FALSE;
}

gboolean MainLoopProbe::check(GSource* source) {
    reinterpret_cast<Source*>(source)->probe->stoppedWaiting(g_get_monotonic_time());
    return FALSE;
}

void MainLoopProbe::startedWaiting(std::int64_t now) {
    if (busySince_ < 0) return;
    // Example: a check at 100 and this prepare at 1600 give a 1500 µs span starting at 100,
    // reported at the 1000 µs default.
    const std::int64_t busy = now - busySince_;
    busySince_ = -1;
    ++iterations_;
    if (busy > longestUs_) {
        longestUs_ = busy;
        longestAt_ = now - busy;
    }
    if (busy >= reportFromUs_) {
        writeLine("busy " + std::to_string(now - busy) + " " + std::to_string(busy) + "\n");
    }
}

void MainLoopProbe::stoppedWaiting(std::int64_t now) {
    busySince_ = now;
}

void MainLoopProbe::writeLine(const std::string& line) const {
    if (fd_ < 0) return;
    // A short line on a local file: a failed or partial write only loses a figure.
    [[maybe_unused]] ssize_t written = write(fd_, line.data(), line.size());
}

}  // namespace util
