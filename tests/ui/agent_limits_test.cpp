// Agents that would hold up or confuse the window: pictures that are pipes or huge, forms nested
// deep, agents sharing an identifier, and an agents folder that is not there. Each case ends
// within seconds (a watchdog ends the run otherwise) and leaves a trace the user can see.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agents/agent.hpp"
#include "agents/agent_flow_support.hpp"
#include "form_test_support.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/agent_picture.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_listing.hpp"
#include "ui/panel_single.hpp"

namespace {

using testing_support::PumpPending;
using testing_support::TempDir;

// A watchdog: work that blocks ends the test process instead of hanging the suite.
class Deadline {
public:
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
};

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A small PNG whose header claims the size: the decoder reads the size first, and the pixels
// that would follow are never needed when the picture is refused.
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
    Glib::RefPtr<Gdk::Pixbuf> small = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 4, 4);
    small->fill(0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    small->save_to_buffer(buffer, size, "png");
    std::string png(buffer, size);
    g_free(buffer);
    // The IHDR chunk follows the 8-byte signature: length, type, width, height, ..., CRC.
    const std::string body = "IHDR" + BigEndian(width) + BigEndian(height) + png.substr(24, 5);
    return png.substr(0, 12) + body + BigEndian(Crc32(body)) + png.substr(33);
}

std::string SmallPng() {
    return PngClaiming(4, 4);
}

std::string RealPng(int width, int height) {
    Glib::RefPtr<Gdk::Pixbuf> picture =
        Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
    picture->fill(0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    picture->save_to_buffer(buffer, size, "png");
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

class LogEntries {
public:
    std::size_t Count(const std::string& text) const {
        std::istringstream lines(log_.Text());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) != std::string::npos) ++count;
        }
        return count;
    }

private:
    agents_testing::LogCapture log_;
};

TEST(AgentPictureTest, PicturesThatWouldHoldUpTheWindowAreRefusedWithOneLogLine) {
    struct Case {
        std::string name;
        std::string logged;  // "" when the tile shows the picture or is empty without a word
        bool shown;
    };
    TempDir folder;
    folder.Write("small.png", PngClaiming(4, 4));
    folder.Write("wide.png", PngClaiming(30000, 30000));
    folder.Write("tall.png", PngClaiming(10, ui::kMaxPictureSide + 1));
    folder.Write("edge.png", RealPng(ui::kMaxPictureSide, 2));
    folder.Write("heavy.png", SmallPng() + std::string(ui::kMaxPictureFileBytes, '\0'));
    folder.Write("broken.png", "not a picture");
    ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {"small.png", "", true},
        {"edge.png", "", true},  // at the limit
        {"wide.png",
         "wide.png is a picture of 30000 x 30000 pixels, more than the 2048 x 2048 allowed", false},
        {"tall.png", "tall.png is a picture of 10 x 2049 pixels", false},
        {"heavy.png", "heavy.png is 8.0 MB, more than the 8.0 MB allowed for a picture", false},
        {"pipe.png", "pipe.png is not a regular file", false},
        {"broken.png", "", false},
        {"missing.png", "", false},
    };

    std::vector<std::unique_ptr<agents::Agent>> saved = std::move(agents::Agents);
    agents::Agents.clear();
    for (const Case& c : cases) {
        auto agent = std::make_unique<agents::Agent>();
        agent->Name = c.name;
        agent->Image = c.name;
        agent->Folder = folder.path();
        agents::Agents.push_back(std::move(agent));
    }
    LogEntries log;
    {
        Gtk::Window window;
        ui::PanelListing panel;
        util::Error error;
        window.add(*panel.Create("Listing", error));
        window.show_all();
        {
            Deadline deadline(20);
            panel.ReloadBots([](agents::Agent&) {});
            PumpPending();
        }
        ASSERT_EQ(panel.agentBoxes().size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            ui::AgentBox& tile = *panel.agentBoxes()[i];
            EXPECT_EQ(tile.label().get_text(), c.name);
            EXPECT_EQ(tile.picture() != nullptr, c.shown);
            if (c.shown) {
                EXPECT_EQ(tile.picture()->get_pixbuf()->get_width(), 98);
            }
            if (!c.logged.empty()) {
                EXPECT_EQ(log.Count("Agent picture left out: " + folder.path() + "/" + c.logged),
                          1u);
            }
        }
        EXPECT_EQ(log.Count("Agent picture left out"), 4u);
    }
    agents::Agents = std::move(saved);
}

class AgentFormLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ui::Create("no agent has this id"));
        PumpPending();
    }
    void TearDown() override { ui::DestroyFrame(); }

    std::vector<std::string> Labels(const agents::Agent& agent) {
        std::vector<std::string> texts;
        for (const auto& orv : ui::SinglePanel().FormOf(&agent)) {
            if (auto* label = dynamic_cast<Gtk::Label*>(orv->widget()))
                texts.push_back(label->get_text());
        }
        return texts;
    }
};

TEST_F(AgentFormLimitsTest, AgentsSharingAGlobalIDOrHavingNoneKeepFormsOfTheirOwn) {
    for (const std::string idMember : {R"("globalID": "same",)", ""}) {
        SCOPED_TRACE(idMember);
        auto first =
            agents::LoadAgentText(R"({"enabled": true, )" + idMember +
                                      R"( "widgets": [{"type": "label", "title": "first"}]})",
                                  "");
        auto second =
            agents::LoadAgentText(R"({"enabled": true, )" + idMember +
                                      R"( "widgets": [{"type": "label", "title": "second"}]})",
                                  "");
        ASSERT_TRUE(first && second);
        ui::SwitchPanel(first.get());
        ui::SwitchPanel(second.get());
        PumpPending();
        EXPECT_EQ(Labels(*first), std::vector<std::string>{"first"});
        EXPECT_EQ(Labels(*second), std::vector<std::string>{"second"});
        EXPECT_EQ(ui::SinglePanel().CurrentAgent, second.get());
        for (const auto& orv : ui::SinglePanel().FormOf(first.get())) {
            EXPECT_FALSE(orv->widget()->get_visible());
        }
        ui::SwitchPanel(nullptr);
        ui::SinglePanel().ForgetForm(first.get());
        ui::SinglePanel().ForgetForm(second.get());
    }
}

// Building a form takes time in proportion to its text, however deep it nests: each level is
// read once from the parsed file. (Read again per level, these 4 MB took minutes.) The form
// limits keep files from ever getting here; this is the panel's own guarantee.
TEST_F(AgentFormLimitsTest, ADeeplyNestedFormIsBuiltInTimeLinearInItsText) {
    constexpr std::size_t kDepth = 2000;
    const std::string level =
        R"({"type": "box", "title": ")" + std::string(2000, 'x') + R"(", "Contents": [)";
    std::string nested;
    nested.reserve(kDepth * (level.size() + 2) + 64);
    for (std::size_t i = 0; i < kDepth; ++i) nested += level;
    nested += R"({"type": "label", "title": "deepest"})";
    for (std::size_t i = 0; i < kDepth; ++i) nested += "]}";
    agents::Agent agent;
    agent.Widgets = {nested};
    {
        Deadline deadline(10);
        ui::SwitchPanel(&agent);
        ui::SinglePanel().CompleteForm();
        PumpPending();
    }
    const auto& form = ui::SinglePanel().FormOf(&agent);
    ASSERT_EQ(form.size(), kDepth + 1);
    EXPECT_EQ(Labels(agent), std::vector<std::string>{"deepest"});
    ui::SwitchPanel(nullptr);
    ui::SinglePanel().ForgetForm(&agent);
}

// Words of 14 letters, `bytes` in all.
std::string Prose(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "wwwwwwwwwwwwww ";
    text.resize(bytes);
    return text;
}

// A form of `pairs` labels, each followed by a text area of `areaBytes` named by it, then a
// suggestions widget on slot "s", a chat history and a chat entry.
std::unique_ptr<agents::Agent> LargeForm(int pairs, std::size_t areaBytes) {
    std::string widgets;
    for (int i = 0; i < pairs; ++i) {
        widgets += R"({"type": "label", "title": "L)" + std::to_string(i) +
                   R"("}, {"type": "text", "memory": "a)" + std::to_string(i) + R"(", "title": ")" +
                   Prose(areaBytes) + R"("}, )";
    }
    widgets += R"({"type": "suggestions", "memory": "s"}, {"type": "chathistory"},
                  {"type": "chatentry"})";
    auto agent = agents::LoadAgentText(
        R"({"enabled": true, "name": "large", "memory": [{"Name": "s"}], "widgets": [)" + widgets +
            "]}",
        "");
    EXPECT_NE(agent, nullptr);
    return agent;
}

// A large form is built a step at a time, a step per main-loop iteration at most, so that the
// window draws each step before the next; in the end it is the form a single build makes.
TEST_F(AgentFormLimitsTest, ALargeFormIsBuiltInStepsThatEndInTheWholeForm) {
    constexpr int kPairs = 40;
    auto agent = LargeForm(kPairs, 2048);
    ASSERT_TRUE(agent);
    ui::PanelSingle& panel = ui::SinglePanel();
    ui::SwitchPanel(agent.get());
    ASSERT_TRUE(panel.Building(agent.get()));

    // A slot that changes before its widget exists reaches it once it is built.
    agent->SetToMemory("s", "first question\nsecond question", true);
    panel.OnMemoryChanged(*agent, "s");

    std::size_t built = panel.FormOf(agent.get()).size();
    int steps = 1;
    Deadline deadline(20);
    while (panel.Building(agent.get())) {
        g_main_context_iteration(nullptr, TRUE);
        const auto& form = panel.FormOf(agent.get());
        // A text area of 2 KiB costs nine, any other widget here one.
        std::size_t cost = 0;
        for (std::size_t i = built; i < form.size(); ++i) {
            cost += form_test::TextViewOf(*form[i]) != nullptr ? 9 : 1;
        }
        ASSERT_LE(cost, ui::kFormStepCost);
        if (form.size() != built) ++steps;
        built = form.size();
    }
    EXPECT_GE(steps, kPairs / 3);

    const auto& form = panel.FormOf(agent.get());
    ASSERT_EQ(form.size(), 2u * kPairs + 3);
    for (int i = 0; i < kPairs; ++i) {
        auto* label = dynamic_cast<Gtk::Label*>(form[2 * i]->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->get_text(), "L" + std::to_string(i));
        // Named by its label also where a step ended between the two.
        Gtk::TextView* area = form_test::TextViewOf(*form[2 * i + 1]);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->get_accessible()->get_name(), "L" + std::to_string(i));
    }
    for (const auto& widget : form) EXPECT_TRUE(widget->widget()->get_visible());
    ui::ChatSuggestions* suggestions = form_test::SuggestionsOf(*form[2 * kPairs]);
    ASSERT_NE(suggestions, nullptr);
    EXPECT_EQ(suggestions->labels().size(), 2u);
    const ui::PrimaryWidgets primary = panel.PrimaryOf(agent.get());
    ASSERT_NE(primary.ChatEntry, nullptr);
    PumpPending();
    EXPECT_TRUE(primary.ChatEntry->textView().is_focus());
    ui::SwitchPanel(nullptr);
    panel.ForgetForm(agent.get());
}

// Only the shown agent's form is built further; what a send reads is the whole form.
TEST_F(AgentFormLimitsTest, AFormLeftHalfBuiltWaitsAndASendCompletesIt) {
    auto large = LargeForm(40, 2048);
    auto small = LargeForm(1, 16);
    ASSERT_TRUE(large && small);
    ui::PanelSingle& panel = ui::SinglePanel();
    ui::SwitchPanel(large.get());
    const std::size_t begun = panel.FormOf(large.get()).size();
    ui::SwitchPanel(small.get());
    EXPECT_FALSE(panel.Building(small.get()));
    testing_support::PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(panel.Building(large.get()));
    EXPECT_EQ(panel.FormOf(large.get()).size(), begun);
    for (const auto& widget : panel.FormOf(large.get())) {
        EXPECT_FALSE(widget->widget()->get_visible());
    }

    ui::SwitchPanel(large.get());
    agents::MemoryMap memory = panel.WidgetsToMemory();
    EXPECT_FALSE(panel.Building(large.get()));
    EXPECT_EQ(memory.size(), 40u);
    EXPECT_EQ(memory["a39"], Prose(2048));
    ui::SwitchPanel(nullptr);
    panel.ForgetForm(large.get());
    panel.ForgetForm(small.get());
}

// Going back before a form is complete: its entry does not take the focus from the listing.
TEST_F(AgentFormLimitsTest, AFormLeftBeforeItIsCompleteTakesNoFocusWhenItIs) {
    auto agent = LargeForm(40, 2048);
    ASSERT_TRUE(agent);
    ui::PanelSingle& panel = ui::SinglePanel();
    ui::SwitchPanel(agent.get());
    ASSERT_TRUE(panel.Building(agent.get()));
    ui::SwitchPanel(nullptr);
    testing_support::PumpFor(std::chrono::milliseconds(300));
    panel.CompleteForm();
    PumpPending();
    ui::ChatEntry* entry = panel.PrimaryOf(agent.get()).ChatEntry;
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->textView().is_focus());
    panel.ForgetForm(agent.get());
}

// The frame may go, and the agent with it, while a form is being built.
TEST_F(AgentFormLimitsTest, AFrameDestroyedWhileAFormIsBuiltLeavesNothingBehind) {
    auto agent = LargeForm(40, 2048);
    ASSERT_TRUE(agent);
    ui::SwitchPanel(agent.get());
    ASSERT_TRUE(ui::SinglePanel().Building(agent.get()));
    ui::DestroyFrame();
    agent.reset();
    testing_support::PumpFor(std::chrono::milliseconds(100));
    ASSERT_FALSE(ui::Create("no agent has this id"));
}

TEST_F(AgentFormLimitsTest, TheListingSaysWhatKeptAgentsOut) {
    struct Case {
        agents::LoadReport report;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {{"The agents folder /nowhere does not exist", {}},
         "The agents folder /nowhere does not exist, so there are no agents to show."},
        {{std::nullopt, {"a.json"}},
         "One agent file could not be loaded: a.json. The log says why."},
        {{std::nullopt, {"a.json", "b.json", "c.json", "d.json", "e.json"}},
         "5 agent files could not be loaded: a.json, b.json, c.json and 2 more. The log says why."},
        {{}, ""},
    };
    ui::PanelListing& panel = ui::ListingPanel();
    for (const Case& c : cases) {
        panel.ShowLoadReport(c.report);
        PumpPending();
        EXPECT_EQ(panel.notice(), c.notice);
        // The status row's notice section keeps the last notice; the answer's section is left.
        if (!c.notice.empty()) {
            EXPECT_EQ(ui::StatusText(3), c.notice);
        }
        EXPECT_EQ(ui::StatusText(2).find("agent"), std::string::npos);
    }
}

}  // namespace
