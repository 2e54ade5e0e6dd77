/*
 * Connects each loaded agent to the conversation store: it loads the agent's kept chats and makes
 * the store its keeper.
 */
#include "store/kept_conversations.hpp"

#include "agents/conversation_key.hpp"

namespace store {

void RestoreConversations(ConversationStore& kept,
                          std::vector<std::unique_ptr<agents::Agent>>& agents) {
    for (const std::unique_ptr<agents::Agent>& agent : agents) {
        // The key is set before Load, because Load reads the conversation by it.
        agent->ConversationKey = agents::ConversationKeyFor(*agent);
        agent->Chats = kept.Load(agent->ConversationKey);
        agent->Keeper = &kept;
    }
}

void DetachConversations(std::vector<std::unique_ptr<agents::Agent>>& agents) {
    // Only the links are cleared; closing the store is left to its owner.
    for (const std::unique_ptr<agents::Agent>& agent : agents) agent->Keeper = nullptr;
}

}  // namespace store
