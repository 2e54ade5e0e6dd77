/*
 * Builds the key an agent's conversation is kept under: its unique global ID, otherwise its file
 * name.
 */
#include "agents/conversation_key.hpp"

#include <filesystem>

namespace agents {

std::string ConversationKeyFor(const Agent& agent) {
    if (IsGlobalIDUnique(agent)) return "id:" + agent.GlobalID;
    return "file:" + std::filesystem::path(agent.File).filename().string();
}

}  // namespace agents
