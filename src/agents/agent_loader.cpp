// Agent files and the process-wide list of loaded agents.
//
// A file is read twice: once into the agent record (top-level keys named after its fields,
// with the brain under "Brain"), once for the lists that a person writing an agent uses
// ("memory", "goals" and the rule lists). Both readings follow util::json's key rules.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <rapidjson/document.h>

#include "agents/agent.hpp"
#include "agents/raw_json.hpp"
#include "agents/widget_tree.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/print.hpp"
#include "util/utf8.hpp"

namespace agents {

std::vector<std::unique_ptr<Agent>> Agents;

namespace {

using rapidjson::Value;
using util::json::ObjectReader;

// A JSON array into a list, one fresh record per element: an element of the wrong shape still
// gives an entry, with what could not be read left empty.
template <typename T>
ObjectReader::Assign listOf(std::vector<T>& list, void (*readOne)(const Value&, T&)) {
    return [&list, readOne](const Value& value) {
        if (value.IsNull()) return true;
        if (!value.IsArray()) return false;
        list.clear();
        for (const Value& element : value.GetArray()) {
            T item;
            readOne(element, item);
            list.push_back(std::move(item));
        }
        return true;
    };
}

// Reading into a record that already exists (a nested object merges into it).
template <typename T>
ObjectReader::Assign objectInto(T& record, void (*readOne)(const Value&, T&)) {
    return [&record, readOne](const Value& value) {
        if (value.IsNull()) return true;
        if (!value.IsObject()) return false;
        readOne(value, record);
        return true;
    };
}

void readPeople(const Value& value, People& person) {
    ObjectReader()
        .String("name", person.Name)
        .Int("age", person.Age)
        .String("interests", person.Interests)
        .String("communicationStyle", person.CommunicationStyle)
        .String("otherInfo", person.OtherInfo)
        .Read(value);
}

void readSituation(const Value& value, Situation& situation) {
    ObjectReader()
        .String("currentChatSituationSummary", situation.SituationSummary)
        .String("currentChatCharacters", situation.Characters)
        .String("currentChatPlot", situation.Plot)
        .String("currentChatSetting", situation.PhysicalSetting)
        .Int("CuriousitySituationInfo", situation.CuriousitySituationInfo)
        .Int("CuriousityCharacterInfo", situation.CuriousityCharacterInfo)
        .Int("CuriousityPlotInfo", situation.CuriousityPlotInfo)
        .Int("CuriousitySettingInfo", situation.CuriousitySettingInfo)
        .Read(value);
}

void readMemorySlot(const Value& value, AgentMemory& slot) {
    ObjectReader()
        .String("Name", slot.Name)
        .String("Value", slot.Value)
        .Int("Size", slot.Size)
        .Bool("Dirty", slot.Dirty)
        .String("Overflow", slot.OverflowBehavior)
        .Read(value);
}

void readGoal(const Value& value, AgentGoal& goal) {
    ObjectReader().String("Name", goal.Name).String("Description", goal.Description).Read(value);
}

// A rule as the brain stores it: keyed by the rule's own field names.
void readStoredRule(const Value& value, AgentExecutable& rule) {
    ObjectReader()
        .String("ConditionKey", rule.ConditionKey)
        .String("ConditionValue", rule.ConditionValue)
        .String("CommandKey", rule.CommandKey)
        .String("CommandValue", rule.CommandValue)
        .String("OutputCmdKey", rule.OutputCmdKey)
        .String("OutputCmdValue", rule.OutputCmdValue)
        .String("ChainLevel", rule.ChainLevel)
        .Read(value);
}

void readBrain(const Value& value, AgentBrain& brain) {
    ObjectReader()
        .String("fullChatHistory", brain.FullChatHistory)
        .String("currentChat", brain.CurrentChat)
        .Field("KnownPeople", listOf(brain.KnownPeople, readPeople))
        .Field("whereAmI", objectInto(brain.WhereAmI, readSituation))
        .Int("currentPerson", brain.CurrentPerson)
        .Field("SituationMemory", listOf(brain.SituationMemory, readSituation))
        .Field("Memory", listOf(brain.Memory, readMemorySlot))
        .Field("Goals", listOf(brain.AgentGoals, readGoal))
        .Field("BeforeSubmission", listOf(brain.BeforeSubmission, readStoredRule))
        .Field("AfterSubmission", listOf(brain.AfterSubmission, readStoredRule))
        .Field("OnResults", listOf(brain.OnResults, readStoredRule))
        .Field("WhenIdle", listOf(brain.WhenIdle, readStoredRule))
        .Read(value);
}

// The first reading. `widgetsMember` receives the position, among the top-level members, of
// the array that the widget objects come from.
// What the first reading saw of the keys a skip or a fallback is explained by.
struct KeysSeen {
    std::optional<std::size_t> widgetsMember;  // position among the top-level members
    const Value* enabled = nullptr;            // the "enabled" value that counted, if any
    bool nameIsString = false;
};

void readAgent(const rapidjson::Document& doc, Agent& agent, KeysSeen& seen) {
    auto memberIndexOf = [&doc](const Value& value) -> std::optional<std::size_t> {
        std::size_t index = 0;
        for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it, ++index) {
            if (&it->value == &value) return index;
        }
        return std::nullopt;
    };
    // A null "Brain" keeps the brain: every memory and rule operation needs one.
    ObjectReader()
        .Field("name",
               [&](const Value& value) {
                   if (!value.IsString()) return false;
                   agent.Name = util::json::GetString(value);
                   seen.nameIsString = true;
                   return true;
               })
        .String("image", agent.Image)
        .String("globalID", agent.GlobalID)
        .Field("widgets",
               [&](const Value& value) {
                   if (value.IsNull()) return true;
                   if (!value.IsArray()) return false;
                   seen.widgetsMember = memberIndexOf(value);
                   return true;
               })
        .Field("enabled",
               [&](const Value& value) {
                   seen.enabled = &value;
                   if (value.IsBool()) agent.Enabled = value.GetBool();
                   return value.IsBool();
               })
        .Field("Brain", objectInto(*agent.Brain, readBrain))
        .String("File", agent.File)
        .String("Folder", agent.Folder)
        .Int("ChainDepth", agent.ChainDepth)
        .Read(doc);
}

// The second reading: the lists of the file, each element still unread.
struct AgentLoader {
    std::vector<const Value*> Memory;
    std::vector<const Value*> Goals;
    std::vector<const Value*> BeforeSubmit;
    std::vector<const Value*> AfterSubmit;
    std::vector<const Value*> WhenResult;
    std::vector<const Value*> WhenIdle;
};

ObjectReader::Assign elementsOf(std::vector<const Value*>& list) {
    return [&list](const Value& value) {
        if (value.IsNull()) return true;
        if (!value.IsArray()) return false;
        list.clear();
        for (const Value& element : value.GetArray()) list.push_back(&element);
        return true;
    };
}

AgentLoader readLoader(const rapidjson::Document& doc) {
    AgentLoader loader;
    ObjectReader()
        .Field("memory", elementsOf(loader.Memory))
        .Field("goals", elementsOf(loader.Goals))
        .Field("before-submit", elementsOf(loader.BeforeSubmit))
        .Field("after-submit", elementsOf(loader.AfterSubmit))
        .Field("when-result", elementsOf(loader.WhenResult))
        .Field("when-idle", elementsOf(loader.WhenIdle))
        .Read(doc);
    return loader;
}

void LoadMemory(const AgentLoader& loader, Agent& agent) {
    agent.Brain->Memory.clear();
    for (const Value* element : loader.Memory) {
        AgentMemory slot;
        readMemorySlot(*element, slot);
        agent.Brain->Memory.push_back(std::move(slot));
    }
}

void LoadGoals(const AgentLoader& loader, Agent& agent) {
    for (const Value* element : loader.Goals) {
        AgentGoal goal;
        readGoal(*element, goal);
        agent.Brain->AgentGoals.push_back(std::move(goal));
    }
}

// A rule object of the file: each key fills the part of the rule that its form names. A value
// that is not a string is skipped, so the rest of the rule and the agent still load.
AgentExecutable readRuleObject(const Value& value) {
    AgentExecutable rule;
    if (!value.IsObject()) return rule;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        if (!it->value.IsString()) continue;
        std::string key = util::json::GetString(it->name);
        std::string text = util::json::GetString(it->value);
        if (key.starts_with("if-")) {
            rule.ConditionKey = std::move(key);
            rule.ConditionValue = std::move(text);
        } else if (key.starts_with("put-")) {
            rule.OutputCmdKey = std::move(key);
            rule.OutputCmdValue = std::move(text);
        } else if (key == "chain-level") {
            rule.ChainLevel = std::move(text);
        } else {
            rule.CommandKey = std::move(key);
            rule.CommandValue = std::move(text);
        }
    }
    return rule;
}

void LoadAgentExecutable(const std::vector<const Value*>& list,
                         std::vector<AgentExecutable>& rules) {
    for (const Value* element : list) rules.push_back(readRuleObject(*element));
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return util::CleanPath(std::string_view(path).substr(0, slash + 1));
}

// Why an agent whose "enabled" is not true is left out, in the words of its file.
std::string disabledReason(const Value* enabled) {
    if (enabled == nullptr) return "disabled (it has no \"enabled\": true)";
    if (enabled->IsFalse()) return "disabled (\"enabled\" is false)";
    if (enabled->IsString()) {
        return "disabled (\"enabled\" is the string \"" + util::json::GetString(*enabled) +
               "\", not the value true)";
    }
    return "disabled (\"enabled\" is not the value true)";
}

const Value& memberAt(const rapidjson::Document& doc, std::size_t index) {
    return (doc.MemberBegin() + static_cast<rapidjson::SizeType>(index))->value;
}

std::string fileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<Agent> refuse(std::string* whyNot, std::string reason) {
    if (whyNot != nullptr) *whyNot = std::move(reason);
    return nullptr;
}

}  // namespace

std::unique_ptr<Agent> LoadAgentText(std::string_view text, const std::string& file,
                                     std::string* whyNot) {
    rapidjson::Document doc;
    if (util::Error error = util::json::ParseWhole(text, doc)) {
        return refuse(whyNot, "not valid JSON: " + *error);
    }
    if (!doc.IsObject()) return refuse(whyNot, "not a JSON object");

    auto agent = std::make_unique<Agent>();
    if (!file.empty()) {
        agent->File = util::CleanPath(file);
        agent->Folder = folderOf(agent->File);
    }
    KeysSeen seen;
    readAgent(doc, *agent, seen);
    if (!agent->Enabled) return refuse(whyNot, disabledReason(seen.enabled));
    if (seen.widgetsMember) {
        if (auto beyond = CheckFormLimits(memberAt(doc, *seen.widgetsMember))) {
            return refuse(whyNot, *beyond);
        }
    }
    // A tile without a name could not be told from its neighbours.
    if (!seen.nameIsString && !file.empty()) agent->Name = fileNameOf(file);
    if (seen.widgetsMember) {
        for (std::string_view raw : RawArrayElementsOfMember(text, *seen.widgetsMember)) {
            agent->Widgets.push_back(util::RepairUtf8(raw));
        }
    }

    AgentLoader loader = readLoader(doc);
    LoadMemory(loader, *agent);
    LoadGoals(loader, *agent);
    LoadAgentExecutable(loader.BeforeSubmit, agent->Brain->BeforeSubmission);
    LoadAgentExecutable(loader.AfterSubmit, agent->Brain->AfterSubmission);
    LoadAgentExecutable(loader.WhenResult, agent->Brain->OnResults);
    LoadAgentExecutable(loader.WhenIdle, agent->Brain->WhenIdle);
    agent->Chats.clear();
    return agent;
}

namespace {

// The folder's entries sorted by name, or why they cannot be listed.
util::Error listFolder(
    const std::string& folder,
    std::vector<std::pair<std::string, std::filesystem::directory_entry>>& entries) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found) {
        return "The agents folder " + folder + " does not exist";
    }
    if (!error && status.type() != fs::file_type::directory) {
        return "The agents folder " + folder + " is not a folder";
    }
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.emplace_back(it->path().filename().string(), *it);
    }
    if (error) {
        entries.clear();
        return "The agents folder " + folder + " cannot be read: " + error.message();
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::nullopt;
}

void logSkipped(const std::string& name, const std::string& reason) {
    util::LogEntry("Agent file " + name + " skipped: " + reason);
}

// One line per globalID that several agents share, the missing one included.
void logSharedIDs() {
    std::map<std::string, std::vector<const Agent*>> byID;
    for (const auto& agent : Agents) byID[agent->GlobalID].push_back(agent.get());
    for (const auto& [id, holders] : byID) {
        if (holders.size() < 2) continue;
        std::string files;
        for (const Agent* agent : holders) {
            files += (files.empty() ? "" : ", ") + fileNameOf(agent->File);
        }
        util::LogEntry((id.empty() ? "Agents without a globalID: "
                                   : "Agents sharing the globalID \"" + id + "\": ") +
                       files + "; each keeps a form of its own");
    }
}

}  // namespace

LoadReport LoadAgents(const std::string& folder) {
    LoadReport report;
    std::vector<std::pair<std::string, std::filesystem::directory_entry>> entries;
    report.folderProblem = listFolder(folder, entries);
    if (report.folderProblem) {
        util::LogEntry(*report.folderProblem);
        return report;
    }
    const std::size_t loadedBefore = Agents.size();
    for (const auto& [name, entry] : entries) {
        if (util::Extension(name) != ".json") continue;
        std::error_code error;
        if (entry.is_directory(error)) {
            logSkipped(name, "it is a folder");
            continue;
        }
        // Pipes and devices are refused unopened: opening one could block start-up for good.
        std::string path = util::JoinPath(folder, name);
        util::FilePrefix content = util::ReadFilePrefix(path, kMaxAgentFileBytes);
        std::string whyNot;
        if (content.error && content.text.empty()) {
            whyNot = *content.error;
        } else if (content.size > kMaxAgentFileBytes) {
            whyNot = "it is " + util::SizeText(content.size) + ", more than the " +
                     util::SizeText(kMaxAgentFileBytes) + " allowed";
        } else if (auto agent = LoadAgentText(content.text, path, &whyNot)) {
            Agents.push_back(std::move(agent));
            continue;
        }
        logSkipped(name, whyNot);
        if (!whyNot.starts_with("disabled")) report.damagedFiles.push_back(name);
    }
    if (Agents.size() > loadedBefore) logSharedIDs();
    return report;
}

bool IsGlobalIDUnique(const Agent& agent) {
    if (agent.GlobalID.empty()) return false;
    return std::none_of(Agents.begin(), Agents.end(), [&agent](const auto& other) {
        return other.get() != &agent && other->GlobalID == agent.GlobalID;
    });
}

Agent* FindAgentByID(std::string_view id) {
    for (const auto& agent : Agents) {
        if (agent->GlobalID == id) return agent.get();
    }
    return nullptr;
}

}  // namespace agents
