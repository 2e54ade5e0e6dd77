// The agent's memory slots and the ways a name finds them.
//
// Names are compared by lower-casing on every comparison; slot lists are a handful of
// entries, so there is no index.

#include <string>

#include "agents/agent.hpp"
#include "util/utf8.hpp"

namespace agents {
namespace {

// The first "$" goes, wherever it stands; then the name is lower-cased.
std::string normalisedMemoryName(std::string_view name) {
    std::string text(name);
    if (auto dollar = text.find('$'); dollar != std::string::npos) text.erase(dollar, 1);
    return util::ToLowerUnicode(text);
}

}  // namespace

std::string Agent::GetFromMemory(std::string_view memoryName) const {
    std::string wanted = normalisedMemoryName(memoryName);
    for (const AgentMemory& slot : Brain->Memory) {
        if (util::ToLowerUnicode(slot.Name) == wanted) return slot.Value;
    }
    return {};
}

std::string Agent::LookUpMemory(std::string_view key) const {
    std::string wanted = util::ToLowerUnicode(key);
    for (const AgentMemory& slot : Brain->Memory) {
        if (wanted == "$" + util::ToLowerUnicode(slot.Name)) return slot.Value;
    }
    return {};
}

bool Agent::CompareMemoryNames(std::string_view firstname, std::string_view secondname) {
    return normalisedMemoryName(firstname) == normalisedMemoryName(secondname);
}

void Agent::SetToMemory(std::string_view memoryName, const std::string& newString, bool isEnd) {
    std::string name = normalisedMemoryName(memoryName);
    // Slots are never added or removed, so indexes stay valid whatever the callback does.
    for (std::size_t i = 0; i < Brain->Memory.size(); ++i) {
        AgentMemory& slot = Brain->Memory[i];
        if (util::ToLowerUnicode(slot.Name) != name) continue;
        if (slot.Value != newString) slot.Dirty = true;
        slot.Value = newString;
        if (isEnd && slot.Dirty && MemoryChangedCallback) {
            FnMemoryChanged notify = MemoryChangedCallback;  // the receiver may replace it
            notify(*this, name);
        }
    }
}

void Agent::restoreSlot(std::string_view memoryName, const AgentMemory& before) {
    std::string name = normalisedMemoryName(memoryName);
    for (AgentMemory& slot : Brain->Memory) {
        if (util::ToLowerUnicode(slot.Name) != name) continue;
        slot.Value = before.Value;
        slot.Dirty = before.Dirty;
    }
}

void Agent::ApplyMemory(const MemoryMap* memoryMap) {
    if (memoryMap == nullptr) return;
    for (AgentMemory& slot : Brain->Memory) {
        auto found = memoryMap->find(slot.Name);
        if (found != memoryMap->end() && !found->second.empty()) slot.Value = found->second;
    }
}

std::string Agent::ReplaceMemoryReferencesWithMemoryContent(std::string query) const {
    for (const AgentMemory& slot : Brain->Memory) {
        std::string reference = "$" + slot.Name;
        std::string replaced;
        std::size_t from = 0;
        for (auto at = query.find(reference); at != std::string::npos;
             at = query.find(reference, from)) {
            replaced.append(query, from, at - from);
            replaced += slot.Value;
            from = at + reference.size();
        }
        replaced.append(query, from, std::string::npos);
        query = std::move(replaced);
    }
    return query;
}

}  // namespace agents
