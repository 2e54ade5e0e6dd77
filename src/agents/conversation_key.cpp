#include "agents/conversation_key.hpp"

#include <algorithm>
#include <filesystem>

namespace agents {
namespace {

bool globalIDIsUnique(const Agent& agent) {
    if (agent.GlobalID.empty()) return false;
    return std::none_of(Agents.begin(), Agents.end(), [&](const std::unique_ptr<Agent>& other) {
        return other.get() != &agent && other->GlobalID == agent.GlobalID;
    });
}

}  // namespace

std::string ConversationKeyFor(const Agent& agent) {
    if (globalIDIsUnique(agent)) return "id:" + agent.GlobalID;
    return "file:" + std::filesystem::path(agent.File).filename().string();
}

}  // namespace agents
