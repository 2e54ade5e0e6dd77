#pragma once
// The meeting point of the loaded agents and the conversation store.

#include <memory>
#include <vector>

#include "agents/agent.hpp"
#include "store/conversation_store.hpp"

namespace store {

// Once the agents are loaded: each agent's kept chats become its chat list, and the store
// keeps its later complete chats, under the agent's conversation key.
void RestoreConversations(ConversationStore& kept,
                          std::vector<std::unique_ptr<agents::Agent>>& agents);

// Before the store closes: the agents keep nothing more.
void DetachConversations(std::vector<std::unique_ptr<agents::Agent>>& agents);

}  // namespace store
