// Keeping one chat in a conversation database that already holds 10,000 chats (20 agents of
// 500 chats, questions of ~200 and answers of ~1,500 characters), on the real disk: the time
// the GTK main thread spends in one write. Also: opening that database (integrity check
// included) and loading every conversation, as start-up does once.
//
// Run it where the user's cache folder lives (the folder given, or the working directory):
// a tmpfs would hide the disk. Each write's own time is recorded, so the figures show the
// median, the 99th percentile and the slowest write (WAL checkpoints land there).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/conversation_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAgentCount = 20;
constexpr int kChatsPerAgent = 500;

std::string text(std::size_t length, int seed) {
    static const std::string words =
        "the light from the sun is scattered by the molecules of the air and blue light is "
        "scattered more than red because its wavelength is shorter, so the sky looks blue ";
    std::string out;
    while (out.size() < length) out += words.substr(std::size_t(seed * 7) % 40);
    out.resize(length);
    return out;
}

ogpt::Chat chat(int n) {
    ogpt::Chat c;
    bool question = n % 2 == 0;
    c.ID = "bench-" + std::to_string(n);
    c.From = question ? "user" : "chatbot";
    c.Icon = question ? "" : "chatbot";
    c.UserText = text(question ? 200 : 1500, n);
    c.FullText = c.UserText;
    c.Sequence = question ? 0 : 1;
    c.IsEnd = true;
    c.ChainLevel = "0";
    c.ResultDestination = "#chatlist";
    return c;
}

std::string conversation(int agent) {
    return "id:bench-agent-" + std::to_string(agent);
}

class BenchFolder {
public:
    BenchFolder() {
        const char* base = std::getenv("ORVU_BENCH_DIR");
        path_ = std::filesystem::absolute(base != nullptr ? base : ".") / "conversation-bench-db";
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        store::ConversationStore kept(path_.string(), {});
        for (int a = 0; a < kAgentCount; ++a) {
            for (int n = 0; n < kChatsPerAgent; ++n) kept.Keep(conversation(a), n, chat(n));
        }
    }
    ~BenchFolder() { std::filesystem::remove_all(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

void reportSpread(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["max_ms"] = ms.back();
}

// Context switches of this process so far: a write that waited for the disk gave up the
// processor (voluntary); one that was only pushed aside by other work on a busy machine was
// preempted (involuntary).
struct Switches {
    long voluntary = 0;
    long involuntary = 0;
    static Switches Now() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_KeepOneChatAmong10000(benchmark::State& state) {
    BenchFolder folder;
    store::ConversationStore kept(folder.path(), {});
    std::vector<double> ms;
    std::vector<double> unpreempted;
    int blocked = 0;
    int position = kChatsPerAgent;
    for (auto _ : state) {
        ogpt::Chat next = chat(position);
        Switches before = Switches::Now();
        auto start = Clock::now();
        kept.Keep(conversation(position % kAgentCount), position, next);
        double took = since(start);
        Switches after = Switches::Now();
        ms.push_back(took);
        if (after.involuntary == before.involuntary) unpreempted.push_back(took);
        if (after.voluntary != before.voluntary) {
            ++blocked;
            state.counters["last_waiting_write"] = position - kChatsPerAgent;
        }
        ++position;
    }
    reportSpread(state, ms);
    std::sort(unpreempted.begin(), unpreempted.end());
    state.counters["max_ms_not_preempted"] = unpreempted.empty() ? 0 : unpreempted.back();
    state.counters["writes_that_waited"] = blocked;
}
BENCHMARK(BM_KeepOneChatAmong10000)->Iterations(3000)->Unit(benchmark::kMillisecond);

// Start-up's part: open (with the integrity check), then, when `load` is set, read every
// conversation.
void BM_OpenThenLoadEveryConversation(benchmark::State& state) {
    const bool load = state.range(0) != 0;
    BenchFolder folder;
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = Clock::now();
        store::ConversationStore kept(folder.path(), {});
        std::size_t chats = 0;
        for (int a = 0; load && a < kAgentCount; ++a) chats += kept.Load(conversation(a)).size();
        ms.push_back(since(start));
        benchmark::DoNotOptimize(chats);
    }
    reportSpread(state, ms);
}
BENCHMARK(BM_OpenThenLoadEveryConversation)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
