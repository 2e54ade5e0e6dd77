// Loading a folder of 1,000 agent files of about 4 KiB each (a dozen widgets and a dozen rules
// apiece), against merely reading the same files' bytes.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agents/agent.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int kFileCount = 1000;

// Builds one agent's JSON text, about 4 KiB. Only the name, image and globalID carry `n`, so the
// files differ in length by the digits of the id alone: ids 5 and 500 differ by two digits in each
// of three places, 6 bytes.
std::string AgentFile(int n) {
    std::string id = std::to_string(n);
    std::string text = R"({
  "name": "Agent )" + id +
                       R"(",
  "image": "agent)" + id +
                       R"(.png",
  "globalID": "bench-agent-)" +
                       id + R"(",
  "enabled": true,
  "widgets": [
    { "type": "label", "title": "Tell me what you are working on today, who it is for and what you would like to get out of this conversation. The more you say, the better the answers fit." },
    { "type": "text", "memory": "topic", "title": "Topic" },
    { "type": "text", "memory": "audience", "title": "Who will read it" },
    { "type": "dropdown", "memory": "tone",
      "text": ["Neutral", "Friendly", "Formal", "Confident", "Playful"],
      "values": ["neutral", "friendly, warm", "formal, polite", "confident", "light, playful"] },
    { "type": "dropdown", "memory": "length",
      "text": ["Any length", "Short", "Medium", "Long"],
      "values": ["Use any length.", "Keep it short.", "Two or three paragraphs.", "Be thorough."] },
    { "type": "label", "title": "Notes you want the assistant to keep in mind: names, dates, facts it should not get wrong, and anything you have already tried." },
    { "type": "text", "memory": "notes", "title": "" },
    { "type": "suggestions", "memory": "followups", "title": "Ask next" },
    { "type": "chathistory" },
    { "type": "chatentry" },
    { "type": "button", "title": "Submit", "action": "submit" },
    { "type": "label", "title": "Answers stream in as they are written. Follow-up questions appear below the conversation once an answer is complete; click one to ask it." }
  ],
  "memory": [
    { "Name": "topic", "Value": "", "Size": 200, "Dirty": false, "Overflow": "truncate" },
    { "Name": "audience", "Value": "", "Size": 200, "Dirty": false, "Overflow": "truncate" },
    { "Name": "tone", "Value": "neutral", "Size": 100, "Dirty": false, "Overflow": "truncate" },
    { "Name": "length", "Value": "", "Size": 100, "Dirty": false, "Overflow": "truncate" },
    { "Name": "notes", "Value": "", "Size": 2000, "Dirty": false, "Overflow": "truncate" },
    { "Name": "followups", "Value": "", "Size": 1000, "Dirty": false, "Overflow": "truncate" }
  ],
  "goals": [
    { "Name": "Help", "Description": "Answer the question in the tone and length chosen, with the notes and the readers in mind, and say so when something is unclear instead of guessing." },
    { "Name": "Explore", "Description": "Offer three follow-up questions after each answer, each short enough to read at a glance and each leading somewhere new." }
  ],
  "before-submit": [
    { "if-is-set": "$notes", "prepend-prompt": "These are my notes:\n---\n$notes\n---\n" },
    { "if-is-set": "$topic", "prepend-prompt": "We are talking about $topic. " },
    { "if-is-set": "$audience", "append-prompt": "\n\nThe readers are $audience." },
    { "if-is-set": "$tone", "append-prompt": "\n\nWrite in a $tone tone." },
    { "if-is-set": "$length", "append-prompt": " $length" },
    { "if-is-set": "$tone", "prepend-prompt": "You are a careful assistant. Unless I ask a question, reply with the finished text only, without remarks about it.\n\n" }
  ],
  "when-result": [
    { "if-chain-level-is-equal": "0", "run-query": "Suggest exactly three short follow-up questions I could ask next to explore this topic further. Write each question on its own line, with no numbering, bullets, quotation marks or any other text.",
      "chain-level": "1", "put-answer-in-memory": "$followups" },
    { "if-chain-level-is-equal": "1", "run-query": "Summarise the conversation so far in five sentences or fewer, keeping names, dates and decisions, so that it can serve as notes for the next question.",
      "chain-level": "2", "put-answer-in-memory": "$notes" },
    { "if-chain-level-is-equal": "9", "run-query": "Never runs.", "chain-level": "10" }
  ],
  "after-submit": [ { "run-query": "Held but never run." } ],
  "when-idle": [ { "run-query": "Held but never run." } ]
})";
    return text;
}

// Built on the first call and kept in a function-local static, so both benchmarks share one folder
// and the 1,000 writes are never inside a timed loop.
const testing_support::TempDir& AgentFolder() {
    static const auto folder = [] {
        auto dir = std::make_unique<testing_support::TempDir>();
        for (int n = 0; n < kFileCount; ++n) {
            dir->Write("agent" + std::to_string(n) + ".json", AgentFile(n));
        }
        return dir;
    }();
    return *folder;
}

// Times a full load of the folder into agents::Agents, one load per iteration.
void BM_LoadAgents(benchmark::State& state) {
    const std::string& folder = AgentFolder().path();
    for (auto _ : state) {
        // Emptied before each load so that every iteration starts from the same empty list and the
        // size check below sees one load's result.
        agents::Agents.clear();
        agents::LoadAgents(folder);
        // Keeps the compiler from treating the load as work whose result is never used.
        benchmark::DoNotOptimize(agents::Agents.data());
    }
    // Checks only the final iteration's list; a file the loader rejected leaves the count below
    // kFileCount and marks the run as failed.
    if (agents::Agents.size() != kFileCount) state.SkipWithError("not every file loaded");
    // Counting each file as an item makes the report show files per second: 3 iterations give
    // 3,000 items.
    state.SetItemsProcessed(state.iterations() * kFileCount);
    // File 500 has a three-digit id, a typical size for the folder; kIs1024 reports the size in
    // KiB.
    state.counters["file_size"] =
        benchmark::Counter(static_cast<double>(AgentFile(500).size()),
                           benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    // Leaves agents::Agents empty so that the next benchmark does not run with 1,000 agents held
    // in memory.
    agents::Agents.clear();
}
BENCHMARK(BM_LoadAgents)->Unit(benchmark::kMillisecond);

// The floor: the same listing, sorting and reading, without any JSON.
void BM_ReadAgentFileBytes(benchmark::State& state) {
    namespace fs = std::filesystem;
    const std::string& folder = AgentFolder().path();
    for (auto _ : state) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::size_t total = 0;
        // 64 KiB on the stack; a 4 KiB file fits in one read, so the loop below makes one full
        // read and one that returns 0.
        char buffer[64 * 1024];
        for (const std::string& name : names) {
            std::FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
            // A file that cannot be opened is skipped rather than ending the run.
            if (file == nullptr) continue;
            std::string content;
            std::size_t count;
            while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                content.append(buffer, count);
            }
            std::fclose(file);
            total += content.size();
        }
        // Without a use of `total` the reads could be dropped as dead work.
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kFileCount);
}
BENCHMARK(BM_ReadAgentFileBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
