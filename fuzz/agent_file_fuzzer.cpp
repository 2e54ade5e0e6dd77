// Agent files are written by hand: any bytes must load or be refused, never crash. A loaded
// agent's rules are then run once, the way a query and a completed answer run them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/agent.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

int queued = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Supporting queries are counted, never sent.
    agents::SetRequester([](const ogpt::Chat&, const std::vector<ogpt::Chat>&,
                            ogpt::FnCompletionCallback, const void*) { ++queued; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto agent = agents::LoadAgentText(text, "/agents/fuzz.json");
    if (!agent) return 0;
    check(agent->Enabled && agent->Brain != nullptr && agent->Chats.empty());

    queued = 0;
    agents::MemoryMap form{{"$input", "form value"}, {"other", "x"}};
    agent->RequestCompletion("question $input", &form, "0", "#chatlist");
    // A before-submit rule may start supporting queries, whose messages join the chat list.
    check(agent->Chats.size() >= 1 && agent->Chats.size() <= 1 + 6);

    // The answer to the query is complete: the when-result rules run and may chain.
    ogpt::Chat answer = agent->Chats.back();
    answer.From = "chatbot";
    answer.FullText = "answer";
    answer.IsEnd = true;
    answer.Ending = ogpt::AnswerEnding::Complete;
    agent->OnCompletionResultAvailable(answer);
    check(queued <= 1 + 6);  // the query itself and at most six supporting queries

    for (const auto& slot : agent->Brain->Memory) {
        (void)agent->ReplaceMemoryReferencesWithMemoryContent("$" + slot.Name + " {" + slot.Name +
                                                              "}");
    }
    return 0;
}
