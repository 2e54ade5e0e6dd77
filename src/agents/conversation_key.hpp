#pragma once
// The name under which an agent's conversation is kept between runs.

#include <string>

#include "agents/agent.hpp"

namespace agents {

// "id:" and the agent's globalID when no other loaded agent has that globalID (and it is not
// empty); otherwise "file:" and the name of the agent's file. So editing an agent file keeps
// its conversation as long as its globalID stays, or, for an agent known by its file, as long
// as the file keeps its name. Reads Agents.
std::string ConversationKeyFor(const Agent& agent);

}  // namespace agents
