#pragma once
// Where an agent's finished chats are kept between runs. The agent tells its keeper about each
// chat once it is complete, never about a piece of a growing answer.

#include <cstdint>
#include <string>

#include "ogpt/chat.hpp"

namespace agents {

class ChatKeeper {
public:
    virtual ~ChatKeeper() = default;

    // `position` is the chat's place in the agent's chat list; a chat kept again at the same
    // place replaces the one kept there.
    virtual void Keep(const std::string& conversation, std::int64_t position,
                      const ogpt::Chat& chat) = 0;
    // Drops every chat of the conversation.
    virtual void Forget(const std::string& conversation) = 0;
};

}  // namespace agents
