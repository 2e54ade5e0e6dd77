/*
 * Tests the memory slots of an agent's brain: the two lookups by name, name comparison,
 * SetToMemory with its notifications through MemoryChangedCallback, ApplyMemory from a form map,
 * and replacing $references in text. AgentWithSlots lays slots out in a given order, which decides
 * both the order of notifications and how references nest.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent.hpp"

namespace {

using agents::Agent;
using agents::AgentMemory;

// Only Name and Value are set, so slots start unmarked unless a test sets Dirty.
Agent AgentWithSlots(std::vector<std::pair<std::string, std::string>> slots) {
    Agent agent;
    for (auto& [name, value] : slots) {
        AgentMemory slot;
        slot.Name = std::move(name);
        slot.Value = std::move(value);
        agent.Brain->Memory.push_back(std::move(slot));
    }
    return agent;
}

// Every notification, as the memory name it carried.
struct Notifications {
    std::vector<std::string> names;
    void Watch(Agent& agent) {
        // The callback holds this and the agent by reference, so both must outlive every write; it
        // also checks that it is handed the agent it was set on.
        agent.MemoryChangedCallback = [this, &agent](Agent& changed, const std::string& name) {
            EXPECT_EQ(&changed, &agent);
            names.push_back(name);
        };
    }
};

// GetFromMemory drops the first "$" wherever it stands and folds case, non-ASCII letters included,
// so "to$pic" finds Topic and "$$money" finds the slot "$money". LookUpMemory needs a leading "$",
// so bare "topic" finds nothing.
TEST(AgentMemoryTest, NamesFindSlotsInTheirFourWays) {
    Agent agent = AgentWithSlots({{"Topic", "cats"}, {"Ärger", "ja"}, {"$money", "5"}});
    struct Case {
        std::string name;
        std::string get;     // GetFromMemory: first "$" removed, any case
        std::string lookUp;  // LookUpMemory: "$" and the name, any case
    };
    const std::vector<Case> cases = {
        {"$topic", "cats", "cats"}, {"topic", "cats", ""},  {"TOPIC", "cats", ""},
        {"$TOPIC", "cats", "cats"}, {"to$pic", "cats", ""}, {"$$topic", "", ""},
        {"$ärger", "ja", "ja"},     {"ÄRGER", "ja", ""},    {"$$money", "5", "5"},
        {"$money", "", ""},         {"$", "", ""},          {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agent.GetFromMemory(c.name), c.get);
        EXPECT_EQ(agent.LookUpMemory(c.name), c.lookUp);
    }
}

// Names are equal once each loses its first "$" and is case-folded; "$$mood" keeps one "$" and so
// differs from "mood".
TEST(AgentMemoryTest, CompareMemoryNamesUsesTheNormalisedNames) {
    EXPECT_TRUE(Agent::CompareMemoryNames("$Mood", "mood"));
    EXPECT_TRUE(Agent::CompareMemoryNames("mo$od", "$MOOD"));
    EXPECT_TRUE(Agent::CompareMemoryNames("$ÉTÉ", "été"));
    EXPECT_FALSE(Agent::CompareMemoryNames("$mood", "$moods"));
    EXPECT_FALSE(Agent::CompareMemoryNames("$$mood", "mood"));
}

TEST(AgentMemoryTest, StreamedWritesNotifyOnceAtTheFinalWrite) {
    Agent agent = AgentWithSlots({{"Summary", ""}});
    Notifications notifications;
    notifications.Watch(agent);

    // A non-final write stores the value and marks the slot but calls no one, as while an answer
    // streams in.
    agent.SetToMemory("$SUMMARY", "ab", false);
    EXPECT_TRUE(agent.Brain->Memory[0].Dirty);
    agent.SetToMemory("$SUMMARY", "abc", false);
    EXPECT_TRUE(notifications.names.empty());
    agent.SetToMemory("$SUMMARY", "abc", true);

    EXPECT_EQ(agent.Brain->Memory[0].Value, "abc");
    // The notification carries the normalised name, lower case and without "$", not the slot's
    // spelling.
    EXPECT_EQ(notifications.names, std::vector<std::string>{"summary"});

    // The mark stays: a later final write of the same value notifies again.
    agent.SetToMemory("summary", "abc", true);
    EXPECT_EQ(notifications.names.size(), 2u);
}

TEST(AgentMemoryTest, FinalWriteOfTheSameValueNotifiesOnlyAMarkedSlot) {
    Agent agent = AgentWithSlots({{"clean", "v"}, {"marked", "v"}});
    agent.Brain->Memory[1].Dirty = true;  // as a file may give it
    Notifications notifications;
    notifications.Watch(agent);

    // A final write of an unchanged value notifies only a marked slot and leaves the clean slot
    // unmarked.
    agent.SetToMemory("$clean", "v", true);
    agent.SetToMemory("$marked", "v", true);

    EXPECT_FALSE(agent.Brain->Memory[0].Dirty);
    EXPECT_EQ(notifications.names, std::vector<std::string>{"marked"});
}

TEST(AgentMemoryTest, EveryMatchingSlotIsWrittenAndNotified) {
    Agent agent = AgentWithSlots({{"x", "1"}, {"other", "o"}, {"X", "2"}});
    Notifications notifications;
    std::vector<std::string> valuesSeen;
    agent.MemoryChangedCallback = [&](Agent& changed, const std::string& name) {
        notifications.names.push_back(name);
        // Reading both slots shows that the second is still old when the first is reported.
        valuesSeen.push_back(changed.Brain->Memory[0].Value + changed.Brain->Memory[2].Value);
    };

    agent.SetToMemory("$x", "new", true);

    EXPECT_EQ(agent.Brain->Memory[0].Value, "new");
    EXPECT_EQ(agent.Brain->Memory[2].Value, "new");
    EXPECT_EQ(agent.Brain->Memory[1].Value, "o");
    EXPECT_EQ(agent.GetFromMemory("X"), "new");
    EXPECT_EQ(notifications.names, (std::vector<std::string>{"x", "x"}));
    // Each notification comes right after its own slot was written.
    EXPECT_EQ(valuesSeen, (std::vector<std::string>{"new2", "newnew"}));
}

TEST(AgentMemoryTest, WriteToANameWithoutSlotChangesAndNotifiesNothing) {
    Agent agent = AgentWithSlots({{"a", "1"}});
    agent.Brain->Memory[0].Dirty = true;
    Notifications notifications;
    notifications.Watch(agent);

    // No slot matches "b": none is added, and the marked slot a is neither written nor reported.
    agent.SetToMemory("$b", "2", true);

    ASSERT_EQ(agent.Brain->Memory.size(), 1u);
    EXPECT_EQ(agent.Brain->Memory[0].Value, "1");
    EXPECT_TRUE(notifications.names.empty());

    agent.MemoryChangedCallback = nullptr;
    agent.SetToMemory("$a", "3", true);  // no receiver: nothing to call
    EXPECT_EQ(agent.GetFromMemory("a"), "3");
}

TEST(AgentMemoryTest, ApplyMemoryTakesNonEmptyValuesUnderExactNames) {
    Agent agent = AgentWithSlots({{"topic", "old"}, {"mood", "calm"}, {"Place", "home"}});
    Notifications notifications;
    notifications.Watch(agent);

    // Names must match exactly, so "Mood" misses mood; empty values and unknown names are skipped,
    // nothing is reported or marked, and a null map does nothing.
    agents::MemoryMap form = {{"topic", ""}, {"Mood", "angry"}, {"Place", "work"}, {"x", "y"}};
    agent.ApplyMemory(&form);
    agent.ApplyMemory(nullptr);

    EXPECT_EQ(agent.Brain->Memory[0].Value, "old");
    EXPECT_EQ(agent.Brain->Memory[1].Value, "calm");
    EXPECT_EQ(agent.Brain->Memory[2].Value, "work");
    EXPECT_FALSE(agent.Brain->Memory[2].Dirty);
    EXPECT_TRUE(notifications.names.empty());
    EXPECT_EQ(agent.Brain->Memory.size(), 3u);
}

TEST(AgentMemoryTest, ReferencesAreReplacedAsPlainSubstringsSlotBySlot) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> slots;
        std::string text;
        std::string expected;
    };
    // Each slot in turn replaces "$" plus its exact name as plain text: a shorter name placed
    // first eats the start of a longer one ("$topicDetail" becomes "catsDetail"), a value holding
    // a later slot's reference is replaced again, a self-reference does not loop, and an empty
    // name replaces every "$".
    const std::vector<Case> cases = {
        {{{"topic", "x"}}, "$Topic and $topic", "$Topic and x"},
        {{{"topic", "cats"}, {"topicDetail", "long"}}, "$topicDetail", "catsDetail"},
        {{{"topicDetail", "long"}, {"topic", "cats"}}, "$topicDetail, $topic", "long, cats"},
        // A value may hold a reference of a later slot, which is replaced in turn ...
        {{{"a", "$b"}, {"b", "B"}}, "$a", "B"},
        // ... but not of an earlier one.
        {{{"b", "B"}, {"a", "$b"}}, "$a", "$b"},
        {{{"a", "1"}}, "$$a $a$a $unknown", "$1 11 $unknown"},
        {{{"a", "$a"}}, "$a$a", "$a$a"},
        {{{"", "D"}}, "cost: $5 $$", "cost: D5 DD"},
        {{{"a", "1"}}, "", ""},
        {{}, "$a", "$a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Agent agent = AgentWithSlots(c.slots);
        EXPECT_EQ(agent.ReplaceMemoryReferencesWithMemoryContent(c.text), c.expected);
    }
}

}  // namespace
