#pragma once
// A loaded agent: its definition file, its state (brain), memory and rules.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/chat_keeper.hpp"
#include "ogpt/chat.hpp"
#include "util/error.hpp"

namespace agents {

struct People {
    std::string Name;
    std::int64_t Age = 0;
    std::string Interests;
    std::string CommunicationStyle;
    std::string OtherInfo;
};

struct Situation {
    std::string SituationSummary;
    std::string Characters;
    std::string Plot;
    std::string PhysicalSetting;
    std::int64_t CuriousitySituationInfo = 0;
    std::int64_t CuriousityCharacterInfo = 0;
    std::int64_t CuriousityPlotInfo = 0;
    std::int64_t CuriousitySettingInfo = 0;
};

struct AgentMemory {
    std::string Name;
    std::string Value;
    std::int64_t Size = 0;
    bool Dirty = false;
    std::string OverflowBehavior;
};

struct AgentGoal {
    std::string Name;
    std::string Description;
};

// One rule.
struct AgentExecutable {
    std::string ConditionKey;
    std::string ConditionValue;
    std::string CommandKey;
    std::string CommandValue;
    std::string OutputCmdKey;
    std::string OutputCmdValue;
    std::string ChainLevel;

    bool operator==(const AgentExecutable&) const = default;
};

struct AgentBrain {
    std::string FullChatHistory;
    std::string CurrentChat;
    std::vector<People> KnownPeople;
    Situation WhereAmI;
    std::int64_t CurrentPerson = 0;
    std::vector<Situation> SituationMemory;
    std::vector<AgentMemory> Memory;
    std::vector<AgentGoal> AgentGoals;
    std::vector<AgentExecutable> BeforeSubmission;
    std::vector<AgentExecutable> AfterSubmission;
    std::vector<AgentExecutable> OnResults;
    std::vector<AgentExecutable> WhenIdle;
};

struct Agent;
using FnCompletionComplete = std::function<void(const std::string& completionID, Agent& agent)>;
using FnMemoryChanged = std::function<void(Agent& agent, const std::string& memoryName)>;
// A query meant for a memory slot ended without an answer; `message` says why.
using FnMemoryQueryFailed =
    std::function<void(Agent& agent, const std::string& memoryName, const std::string& message)>;
using MemoryMap = std::map<std::string, std::string>;

// How an agent queues a request; the completion service's RequestCompletion unless a test
// puts another in its place. `history` holds the chats before `message`; `owner` is the agent.
using FnRequester =
    std::function<void(const ogpt::Chat& message, const std::vector<ogpt::Chat>& history,
                       ogpt::FnCompletionCallback callback, const void* owner)>;

// Lets work that was posted to the main loop for an agent find out whether the agent is still
// there. A copied or moved agent gets a token of its own.
class AliveToken {
public:
    AliveToken() = default;
    AliveToken(const AliveToken&) {}
    AliveToken& operator=(const AliveToken&) { return *this; }
    std::weak_ptr<const char> Watch() const { return token_; }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

struct Agent {
    std::string Name;
    std::string Image;
    std::string GlobalID;
    std::vector<std::string> Widgets;  // raw JSON text of each widget object
    bool Enabled = false;
    std::unique_ptr<AgentBrain> Brain = std::make_unique<AgentBrain>();
    std::string File;
    std::string Folder;
    std::int64_t ChainDepth = 0;
    std::vector<ogpt::Chat> Chats;
    FnCompletionComplete Callback;
    FnMemoryChanged MemoryChangedCallback;
    FnMemoryQueryFailed MemoryQueryFailedCallback;

    // Memory.
    std::string GetFromMemory(std::string_view memoryName) const;
    std::string LookUpMemory(std::string_view key) const;
    static bool CompareMemoryNames(std::string_view firstname, std::string_view secondname);
    void SetToMemory(std::string_view memoryName, const std::string& newString, bool isEnd);
    void ApplyMemory(const MemoryMap* memoryMap);
    std::string ReplaceMemoryReferencesWithMemoryContent(std::string query) const;

    // Rules and the completion flow.
    void RequestCompletion(const std::string& userQuery, const MemoryMap* memoryMap,
                           const std::string& ChainLevel, const std::string& ResultDestination);
    std::string ApplyBeforeSubmission(const std::string& query, const MemoryMap* memoryMap);
    bool EvaluateCondition(std::string_view operation, std::string_view value1,
                           std::string_view value2) const;
    std::string ExecCommand(const AgentExecutable& command, const std::string& prompt,
                            const std::string& target_memory,
                            const std::string& caller_chain_level);
    void RunSupportingQuery(const std::string& query, const std::string& target_memory,
                            const std::string& this_query_chain_level);
    void OnCompletionResultAvailable(const ogpt::Chat& result);
    void OnCompletionCompleted(const ogpt::Chat& result);
    // Stops this agent's running and waiting requests; each ends with "Stopped.". False when
    // the agent had none.
    bool StopRequests();

    // Ends the conversation: its chats leave the chat list and what is kept of it; only an
    // answer that is still arriving stays.
    void ClearConversation();

    // Not part of the record: where complete chats are kept between runs (set at start, once
    // the agents are loaded; none keeps nothing), and the conversation's name there.
    ChatKeeper* Keeper = nullptr;
    std::string ConversationKey;

    // Not part of the record: answers that arrive after the agent has gone are dropped.
    AliveToken Alive;

private:
    // A supporting query never resets ChainDepth, so every chain ends.
    void requestCompletion(const std::string& userQuery, const MemoryMap* memoryMap,
                           const std::string& chainLevel, const std::string& resultDestination,
                           bool supportingQuery);
    void onResultForMemory(const ogpt::Chat& result);
    void onResultForChatList(const ogpt::Chat& result);
    // A slot fills while its answer streams; an answer that does not complete puts back what
    // the slot held before it (value and changed mark), by the answer's ID.
    void restoreSlot(std::string_view memoryName, const AgentMemory& before);
    std::map<std::string, AgentMemory> slotsBeforeAnswer;
    // The text so far of each answer that streams into a memory slot, by answer ID.
    std::map<std::string, std::string> answersForMemory;
    // Tells the keeper about the complete chat at this place of Chats.
    void keepChat(std::size_t index);
};

// The process-wide list of loaded agents, in load order; filled once, never shrunk.
extern std::vector<std::unique_ptr<Agent>> Agents;

// What a load found wrong. Every skipped file and every shared globalID has its log line
// already; these are for the user interface.
struct LoadReport {
    // The folder itself: missing, not a folder, or unreadable; nothing was loaded.
    util::Error folderProblem;
    // Names of the files that were skipped because they are damaged or too large (disabled
    // agents are left out on purpose and are not counted here).
    std::vector<std::string> damagedFiles;
};

// Appends every enabled agent of the folder to Agents and logs, one line each, every file that
// is left out with the reason, and every globalID that more than one loaded agent has.
LoadReport LoadAgents(const std::string& folder);
Agent* FindAgentByID(std::string_view id);

// True when the agent has a globalID and no other loaded agent has the same one. Forms are kept
// per agent whatever their identifiers; what must name one agent across runs can use the
// globalID only when this holds, and the file otherwise.
bool IsGlobalIDUnique(const Agent& agent);

// Reads one agent file's text into a new agent (both readings); nullptr when it is not valid
// JSON, not an object, not enabled or beyond the form limits, and then `whyNot`, if given,
// receives the reason. `file` is the file's path; an agent without a usable "name" is named
// after it.
std::unique_ptr<Agent> LoadAgentText(std::string_view text, const std::string& file,
                                     std::string* whyNot = nullptr);

// Replaces the requester for tests; an empty function restores the completion service.
void SetRequester(FnRequester requester);

}  // namespace agents
