// The single-agent panel inside the real frame: queries going out, answers streaming in,
// local commands, suggestions, memory changes, several agents, and forms that lack widgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtkmm.h>

#include "form_test_support.hpp"
#include "ogpt/completion.hpp"
#include "support/chat_stream.hpp"
#include "support/loopback_server.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_single.hpp"
#include "ui/settings_modal.hpp"
#include "util/print.hpp"
#include "util/settings.hpp"

namespace {

using namespace std::chrono_literals;
using form_test::FakeService;
using form_test::LoadFixtureAgent;
using form_test::PressButton;
using form_test::PressKey;
using form_test::SuggestionsOf;
using form_test::TextViewOf;
using testing_support::PumpFor;
using testing_support::PumpUntil;

class PanelSingleTest : public form_test::PanelTest {
protected:
    std::string ItemText(std::size_t i) {
        return Primary().ChatList->Item(i).textView().get_buffer()->get_text();
    }
};

TEST_F(PanelSingleTest, AStreamedAnswerFillsTheListAndTheFormReturnsToReady) {
    agents::Agent& agent = Open("chat_form.json");
    ui::PrimaryWidgets primary = Primary();
    ASSERT_TRUE(primary.button && primary.ChatList && primary.ChatEntry);
    EXPECT_EQ(primary.button->get_label(), "Ask");

    Send("Hello there");
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].message.UserText, "Hello there");
    EXPECT_EQ(service.requests[0].message.ChainLevel, "0");
    EXPECT_EQ(service.requests[0].message.ResultDestination, "#chatlist");
    EXPECT_EQ(primary.ChatEntry->LatestQuery(), "");
    EXPECT_FALSE(primary.button->get_sensitive());
    EXPECT_EQ(primary.button->get_label(), "Sending...");
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");
    // The user's chat shows at once, styled as the user's.
    ASSERT_EQ(primary.ChatList->ItemCount(), 1u);
    EXPECT_EQ(ItemText(0), "Hello there");
    EXPECT_TRUE(primary.ChatList->Item(0).textView().get_style_context()->has_class("green_bg"));

    // Each piece shows; the form sends until the last one.
    service.Piece(0, "Hel", false);
    ASSERT_TRUE(PumpUntil([&] { return primary.ChatList->ItemCount() == 2; }));
    EXPECT_EQ(ItemText(1), "Hel");
    service.Piece(0, "Hello wor", false);
    ASSERT_TRUE(PumpUntil([&] { return ItemText(1) == "Hello wor"; }));
    PumpFor(300ms);
    EXPECT_EQ(primary.button->get_label(), "Sending...");
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");

    service.Piece(0, "Hello world", true);
    ASSERT_TRUE(PumpUntil([&] { return primary.button->get_label() == "Submit"; }));
    EXPECT_EQ(ItemText(1), "Hello world");
    EXPECT_TRUE(primary.button->get_sensitive());
    EXPECT_EQ(ui::StatusText(2), "🤖 READY");
    EXPECT_EQ(primary.ChatList->ItemCount(), 2u);
    EXPECT_EQ(agent.Chats.size(), 2u);
    // The refresh is followed by a fit of the list to the window.
    EXPECT_TRUE(
        PumpUntil([&] { return primary.ChatList->scroller().get_propagate_natural_height(); }, 2s));
}

TEST_F(PanelSingleTest, AnAnswerIsDrawnFormattedWhileItsRecordAndTheNextRequestKeepTheRawText) {
    agents::Agent& agent = Open("chat_form.json");
    ui::PrimaryWidgets primary = Primary();
    Send("Hello there");
    const std::string raw = "# Hi\n\n**Bold** and `code`";
    service.Piece(0, "# Hi\n\n**Bo", false);
    service.Piece(0, raw, true);
    ASSERT_TRUE(PumpUntil([&] {
        return primary.ChatList->ItemCount() == 2 && ItemText(1) == "Hi\n\nBold and code";
    }));
    ASSERT_EQ(agent.Chats.size(), 2u);
    EXPECT_EQ(agent.Chats[1].UserText, raw);
    EXPECT_EQ(agent.Chats[1].FullText, raw);

    ASSERT_TRUE(PumpUntil([&] { return primary.button->get_sensitive(); }));
    Send("And then?");
    const auto next = std::find_if(service.requests.begin(), service.requests.end(),
                                   [](const auto& r) { return r.message.UserText == "And then?"; });
    ASSERT_NE(next, service.requests.end());
    const auto& history = next->history;
    EXPECT_TRUE(std::any_of(history.begin(), history.end(),
                            [&](const ogpt::Chat& chat) { return chat.UserText == raw; }));
}

// The completion service for real: its worker streams from a local server.
class RealService {
public:
    explicit RealService(const std::string& url) {
        agents::SetRequester({});
        setenv("OPENAI_BASE_URL", url.c_str(), 1);
        ogpt::OpenAiApiKey = "test-key";
        ogpt::StartThread();
    }
    ~RealService() {
        ogpt::StopThread();
        ogpt::OpenAiApiKey.clear();
        unsetenv("OPENAI_BASE_URL");
    }
};

TEST_F(PanelSingleTest, AQueryTravelsThroughTheCompletionServiceAndStreamsBack) {
    testing_support::LoopbackServer server;
    auto secondPiece = std::make_shared<testing_support::Gate>();
    testing_support::ScriptedResponse response;
    response.Header("Content-Type", "text/event-stream")
        .Body(testing_support::DataEvent(testing_support::ChunkJson("Hello")))
        .WaitFor(secondPiece)
        .Body(testing_support::DataEvent(testing_support::ChunkJson(" world")))
        .Body(testing_support::DoneEvent());
    server.Enqueue(response);
    RealService real(server.url());

    Open("two_lists.json");
    ui::PrimaryWidgets primary = Primary();
    Send("Hi");
    EXPECT_EQ(primary.button->get_label(), "Sending...");
    ASSERT_TRUE(PumpUntil([&] { return primary.ChatList->ItemCount() == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return ItemText(1) == "Hello"; }));
    PumpFor(300ms);
    EXPECT_EQ(primary.button->get_label(), "Sending...") << "ready while the answer streams";
    EXPECT_EQ(ui::StatusText(2), "🤔 Thinking...");

    secondPiece->Open();
    ASSERT_TRUE(PumpUntil([&] { return primary.button->get_label() == "Submit"; }));
    EXPECT_EQ(ui::StatusText(2), "🤖 READY");
    EXPECT_EQ(ItemText(1), "Hello world");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("Hi"), std::string::npos);
}

// One paragraph with a line break every 100 pieces: the bubble draws the Markdown with the
// breaks kept and without the blank at its end.
TEST_F(PanelSingleTest, ALongStreamedAnswerEndsExactlyAsSentInItsBubble) {
    // 16,000 pieces end in an X error (BadAlloc from MIT-SHM) in this test's frame since
    // answers are drawn formatted; the program itself shows them (bench/stream_bench.py).
    constexpr int kPieceCount = 4000;
    std::vector<std::string> pieces;
    std::string whole;
    for (int i = 0; i < kPieceCount; ++i) {
        pieces.push_back((i % 5 == 0 ? "ü" : "ab") + std::to_string(i % 10) +
                         (i % 100 == 99 ? "\n" : " "));
        whole += pieces.back();
    }
    const std::string drawn = whole.substr(0, whole.size() - 1);
    testing_support::LoopbackServer server;
    server.Enqueue(testing_support::StreamResponse(pieces));
    RealService real(server.url());

    agents::Agent& agent = Open("chat_form.json");
    Send("Long");
    ASSERT_TRUE(PumpUntil(
        [&] { return Primary().ChatList->ItemCount() == 2 && ItemText(1).size() >= drawn.size(); },
        60s));
    PumpFor(300ms);  // nothing more may come
    EXPECT_TRUE(ItemText(1) == drawn) << "the bubble's text differs from the answer";
    ASSERT_EQ(agent.Chats.size(), 2u);
    EXPECT_TRUE(agent.Chats[1].FullText == whole) << "the chat's text differs from the answer";
    EXPECT_EQ(ItemText(0), "Long");
}

// A refresh that finds a bubble showing something else than the start of its chat's text (a
// local command changed the list during the stream) shows the chat's whole text.
TEST_F(PanelSingleTest, ALocalCommandDuringAStreamLeavesTheRestOfTheAnswerExact) {
    agents::Agent& agent = Open("chat_form.json");
    auto answerShows = [&](const std::string& text) {
        const std::size_t last = agent.Chats.size() - 1;
        return Primary().ChatList->ItemCount() == agent.Chats.size() && ItemText(last) == text;
    };
    for (const char* command : {"!clear", "!lorem"}) {
        SCOPED_TRACE(command);
        const std::size_t request = service.requests.size();
        Send("question");
        service.Piece(request, "The answer", false);
        ASSERT_TRUE(PumpUntil([&] { return answerShows("The answer"); }));

        Send(command);
        Primary().ChatEntry->ClearEntry();
        service.Piece(request, "The answer, and the rest.", true);
        ASSERT_TRUE(PumpUntil([&] { return answerShows("The answer, and the rest."); }));
        for (std::size_t i = 0; i < agent.Chats.size(); ++i) {
            EXPECT_EQ(ItemText(i), agent.Chats[i].UserText) << i;
        }
    }
}

TEST_F(PanelSingleTest, AKeySavedInTheDialogIsUsedByTheNextRequest) {
    testing_support::LoopbackServer server;
    server.SetDefault(testing_support::StreamResponse({"ok"}));
    RealService real(server.url());
    ogpt::OpenAiApiKey.clear();  // as at a start without a key
    testing_support::TempDir config;
    util::OrvuSettings settings;
    settings.ConfigFolder = config.path();

    agents::Agent& agent = Open("two_lists.json");
    Send("first");
    ASSERT_TRUE(PumpUntil([&] { return agent.Chats.size() == 2; }));
    EXPECT_EQ(agent.Chats[1].FullText,
              "You have not provided the OpenAI API Key. Please add it to the settings screen.");

    ui::SettingsModal* modal = ui::NewSettingsModal(Window(), settings, nullptr);
    modal->apiKeyEntry().set_text("sk-saved-in-the-dialog");
    modal->saveButton().clicked();
    Send("second");
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer sk-saved-in-the-dialog");
    ASSERT_TRUE(PumpUntil([&] { return agent.Chats.size() == 4 && agent.Chats[3].IsEnd; }));
    PumpUntil([] { return ui::SettingsModal::OpenCount() == 0; });
}

// Escape in the form stops the agent's streaming answer and the query waiting behind it: the
// words stay, each request ends with "Stopped.", and the form is ready again.
TEST_F(PanelSingleTest, EscapeStopsTheStreamingAnswerAndTheWaitingQuery) {
    testing_support::LoopbackServer server;
    auto never = std::make_shared<testing_support::Gate>();
    server.Enqueue(testing_support::ScriptedResponse(200)
                       .Header("Content-Type", "text/event-stream")
                       .Body(testing_support::DataEvent(testing_support::ChunkJson("Hello")))
                       .WaitFor(never));
    RealService real(server.url());
    agents::Agent& agent = Open("two_lists.json");
    ui::PrimaryWidgets primary = Primary();
    Send("one");
    ASSERT_TRUE(PumpUntil([&] { return agent.Chats.size() == 2; }));
    Send("two");
    EXPECT_EQ(primary.button->get_label(), "Sending...");

    PressKey(Window(), GDK_KEY_Escape);
    ASSERT_TRUE(PumpUntil([&] { return agent.Chats.size() == 5; }));
    std::vector<std::pair<std::string, std::string>> chats;
    for (const ogpt::Chat& chat : agent.Chats) chats.emplace_back(chat.From, chat.FullText);
    EXPECT_EQ(chats, (std::vector<std::pair<std::string, std::string>>{{"user", "one"},
                                                                       {"chatbot", "Hello"},
                                                                       {"user", "two"},
                                                                       {"system", "Stopped."},
                                                                       {"system", "Stopped."}}));
    EXPECT_EQ(agent.Chats[1].Ending, ogpt::AnswerEnding::Stopped);
    ASSERT_TRUE(PumpUntil([&] { return primary.button->get_label() == "Submit"; }));
    EXPECT_TRUE(primary.button->get_sensitive());
    EXPECT_TRUE(server.WaitForHangUps(1)) << "the transfer goes on";
    EXPECT_EQ(server.Requests().size(), 1u) << "the waiting query was sent";
}

TEST_F(PanelSingleTest, AFailedAnswerReadiesItsOwnFormAfterTheUserOpenedAnother) {
    agents::Agent& first = Open("chat_form.json");
    Gtk::Button* firstButton = Primary().button;
    Send("question");
    ASSERT_EQ(firstButton->get_label(), "Sending...");
    Open("two_lists.json");
    Gtk::Button* secondButton = Primary().button;
    std::string secondLabel = secondButton->get_label();

    ogpt::Chat error = service.requests[0].answer;
    error.ID = "own-id";
    error.From = error.Icon = "system";
    error.FullText = error.UserText = "There was an error: error, status code: 500";
    error.IsEnd = true;
    error.Ending = ogpt::AnswerEnding::Failed;
    std::thread worker([&] { service.requests[0].callback(error); });
    worker.join();

    ASSERT_TRUE(PumpUntil([&] { return firstButton->get_label() == "Submit"; }));
    EXPECT_TRUE(firstButton->get_sensitive());
    EXPECT_EQ(secondButton->get_label(), secondLabel);
    EXPECT_EQ(first.Chats.size(), 2u);
    EXPECT_EQ(service.requests.size(), 1u) << "a failed answer started a rule";
}

// The when-result rule's query for the suggestions fails: the suggestions keep what they
// showed, and the error goes to the status row instead of becoming a clickable line.
TEST_F(PanelSingleTest, AFailingQueryForASlotLeavesItsSuggestionsAndTellsTheStatusRow) {
    agents::Agent& agent = Open("chat_form.json");
    agent.SetToMemory("$ideas", "Why?", true);
    Send("question");
    service.Piece(0, "answer", true);
    ASSERT_TRUE(PumpUntil([&] { return service.requests.size() == 2; }));

    ogpt::Chat& partial = service.requests[1].answer;
    service.Piece(1, "Wh", false);
    partial.Ending = ogpt::AnswerEnding::CutShort;
    partial.IsEnd = true;
    std::thread([&] { service.requests[1].callback(partial); }).join();
    ogpt::Chat error = partial;
    error.ID = "own-id";
    error.From = error.Icon = "system";
    error.FullText = error.UserText = "There was an error: the answer was cut short";
    std::thread([&] { service.requests[1].callback(error); }).join();

    ASSERT_TRUE(PumpUntil([] { return !ui::StatusText(3).empty(); }));
    EXPECT_EQ(ui::StatusText(3), "$ideas: There was an error: the answer was cut short");
    EXPECT_EQ(agent.GetFromMemory("ideas"), "Why?");
    EXPECT_EQ(agent.Chats.size(), 2u);
}

TEST_F(PanelSingleTest, ReturnSendsWhateverTheModifiersButKeypadEnterBreaksTheLine) {
    Open("chat_form.json");
    ui::ChatEntry& entry = *Primary().ChatEntry;
    struct KeyCase {
        const char* name;
        guint keyval;
        GdkModifierType state;
    };
    const KeyCase sends[] = {
        {"Return", GDK_KEY_Return, GdkModifierType(0)},
        {"Shift+Return", GDK_KEY_Return, GDK_SHIFT_MASK},
        {"Control+Return", GDK_KEY_Return, GDK_CONTROL_MASK},
    };
    for (const KeyCase& key : sends) {
        SCOPED_TRACE(key.name);
        std::size_t before = service.requests.size();
        entry.AddToLatestQuery(std::string("line ") + key.name);
        PressKey(Window(), key.keyval, key.state);
        ASSERT_EQ(service.requests.size(), before + 1);
        EXPECT_EQ(service.requests.back().message.UserText, std::string("line ") + key.name);
        EXPECT_EQ(entry.LatestQuery(), "");
    }

    std::size_t before = service.requests.size();
    entry.AddToLatestQuery("first");
    PressKey(Window(), GDK_KEY_KP_Enter);
    entry.AddToLatestQuery("second");
    EXPECT_EQ(service.requests.size(), before);
    EXPECT_EQ(entry.LatestQuery(), "first\nsecond");

    PressKey(Window(), GDK_KEY_Return);
    ASSERT_EQ(service.requests.size(), before + 1);
    EXPECT_EQ(service.requests.back().message.UserText, "first\nsecond");
}

TEST_F(PanelSingleTest, LocalCommandsStayLocalAndNearMissesAreSent) {
    agents::Agent& agent = Open("chat_form.json");
    ui::PrimaryWidgets primary = Primary();
    Send("first");
    service.Piece(0, "one", true);
    ASSERT_TRUE(PumpUntil([&] { return primary.ChatList->ItemCount() == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return primary.button->get_sensitive(); }));
    // The answer's when-result rule asked for the suggestions.
    ASSERT_EQ(service.requests.size(), 2u);

    Send("!clear");
    EXPECT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(primary.ChatList->ItemCount(), 0u);
    EXPECT_EQ(primary.ChatEntry->LatestQuery(), "!clear");
    EXPECT_TRUE(primary.button->get_sensitive());
    EXPECT_TRUE(agent.Chats.empty()) << "a new conversation begins";

    primary.ChatEntry->ClearEntry();
    Send("second");
    ASSERT_EQ(service.requests.size(), 3u);
    EXPECT_TRUE(service.requests.back().history.empty()) << "no chat from before !clear";
    ASSERT_EQ(primary.ChatList->ItemCount(), 1u);
    EXPECT_EQ(ItemText(0), "second");

    Send("!LoReM");
    EXPECT_EQ(service.requests.size(), 3u);
    EXPECT_EQ(primary.ChatList->ItemCount(), 10u);
    primary.ChatEntry->ClearEntry();

    const std::vector<std::string> nearMisses = {
        "! lorem", "!lorem ", "!lorem ipsum", "!clear\n", "clear", "!!clear", "!", ""};
    for (const std::string& query : nearMisses) {
        SCOPED_TRACE(query);
        std::size_t before = service.requests.size();
        Send(query);
        ASSERT_EQ(service.requests.size(), before + 1);
        EXPECT_EQ(service.requests.back().message.UserText, query);
        EXPECT_EQ(primary.ChatEntry->LatestQuery(), "");
    }
}

TEST_F(PanelSingleTest, ASuggestionClickAppendsItsTextAndSends) {
    agents::Agent& agent = Open("chat_form.json");
    auto& form = Panel().FormOf(&agent);
    ui::ChatSuggestions& suggestions = *SuggestionsOf(*form[1]);

    agent.SetToMemory("$ideas", "cats\ndogs", true);
    ASSERT_EQ(suggestions.labels().size(), 2u);
    EXPECT_TRUE(suggestions.box().is_visible());
    EXPECT_EQ(suggestions.labels()[1]->get_text(), "dogs");
    testing_support::PumpPending();

    Primary().ChatEntry->AddToLatestQuery("Tell me about ");
    PressButton(*suggestions.events()[1]);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].message.UserText, "Tell me about dogs");
    EXPECT_EQ(Primary().ChatEntry->LatestQuery(), "");
    EXPECT_EQ(Primary().button->get_label(), "Sending...");
}

TEST_F(PanelSingleTest, AWhenResultRuleFillsTheSuggestionsThroughMemory) {
    agents::Agent& agent = Open("chat_form.json");
    auto& form = Panel().FormOf(&agent);
    ui::ChatSuggestions& suggestions = *SuggestionsOf(*form[1]);
    EXPECT_TRUE(suggestions.labels().empty());

    Send("Tell me about owls");
    service.Piece(0, "Owls", false);
    service.Piece(0, "Owls hunt at night.", true);
    ASSERT_TRUE(PumpUntil([&] { return service.requests.size() == 2; }));
    EXPECT_EQ(service.requests[1].message.UserText, "Suggest follow-up questions");
    EXPECT_EQ(service.requests[1].message.ChainLevel, "1");
    EXPECT_EQ(service.requests[1].message.ResultDestination, "$ideas");

    service.Piece(1, "Why?", false);
    service.Piece(1, "Why?\nWhere?\nHow many?", true);
    ASSERT_TRUE(PumpUntil([&] { return suggestions.labels().size() == 3; }));
    EXPECT_EQ(suggestions.labels()[0]->get_text(), "Why?");
    EXPECT_EQ(suggestions.labels()[2]->get_text(), "How many?");
    EXPECT_TRUE(suggestions.labels()[2]->is_visible());
    // A text area bound to the same memory keeps its text; the list holds only the exchange.
    EXPECT_EQ(TextViewOf(*form[0])->get_buffer()->get_text(), "keep me");
    EXPECT_TRUE(PumpUntil([&] { return Primary().ChatList->ItemCount() >= 2; }));
    PumpFor(300ms);
    EXPECT_EQ(Primary().ChatList->ItemCount(), 2u);
}

TEST_F(PanelSingleTest, OnlyTheCurrentAgentsFormIsVisible) {
    agents::Agent& first = Open("chat_form.json");
    auto& firstForm = Panel().FormOf(&first);
    std::vector<Gtk::Widget*> firstWidgets;
    for (const auto& orv : firstForm) firstWidgets.push_back(orv->widget());

    agents::Agent& second = Open("two_lists.json");  // without going back to the listing
    for (Gtk::Widget* widget : firstWidgets) EXPECT_FALSE(widget->get_visible());
    for (const auto& orv : Panel().FormOf(&second)) {
        EXPECT_TRUE(orv->widget()->get_visible());
    }

    ui::SwitchPanel(nullptr);
    for (const auto& [id, form] : Panel().Forms()) {
        for (const auto& orv : form) EXPECT_FALSE(orv->widget()->get_visible()) << id;
    }

    // A memory change of an agent whose form is hidden does not make its suggestions show.
    first.SetToMemory("$ideas", "hidden idea", true);
    EXPECT_FALSE(SuggestionsOf(*firstForm[1])->box().get_visible());

    // Coming back reuses the form, refreshes its list from the agent's chats, focuses the entry.
    ogpt::Chat chat;
    chat.ID = "c1";
    chat.UserText = "earlier answer";
    chat.From = "chatbot";
    first.Chats = {chat};
    ui::SwitchPanel(&first);
    testing_support::PumpPending();
    ASSERT_EQ(Panel().FormOf(&first).size(), firstWidgets.size());
    for (std::size_t i = 0; i < firstWidgets.size(); ++i) {
        EXPECT_EQ(firstForm[i]->widget(), firstWidgets[i]);
        EXPECT_TRUE(firstWidgets[i]->get_visible());
    }
    for (const auto& orv : Panel().FormOf(&second)) {
        EXPECT_FALSE(orv->widget()->get_visible());
    }
    EXPECT_TRUE(SuggestionsOf(*firstForm[1])->box().get_visible());
    EXPECT_EQ(Primary().ChatList->ItemCount(), 1u);
    EXPECT_EQ(ItemText(0), "earlier answer");
    EXPECT_TRUE(Primary().ChatEntry->textView().is_focus());
    EXPECT_EQ(Panel().CurrentAgent, &first);
}

// Forms that lack primary widgets: nothing is sent, nothing crashes, and the log says so once
// per agent and missing widget.
class PanelSingleMissingTest : public PanelSingleTest {
protected:
    void SetUp() override {
        PanelSingleTest::SetUp();
        util::CreateLog(logDir.path());
    }
    void TearDown() override {
        PanelSingleTest::TearDown();
        util::ResetPrintingForTests();
    }
    int LogCount(const std::string& text) {
        std::string log = testing_support::ReadAll(logDir / "orvu.log");
        int count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    testing_support::TempDir logDir;
};

TEST_F(PanelSingleMissingTest, AFormWithoutChatListOrEntryDoesNothing) {
    agents::Agent& agent = Open("no_chat.json");
    ui::PrimaryWidgets primary = Primary();
    ASSERT_TRUE(primary.button);
    EXPECT_FALSE(primary.ChatList || primary.ChatEntry);

    for (int i = 0; i < 2; ++i) {
        primary.button->clicked();
        Panel().OnChatSuggestionsLabelClick("idea");
        EXPECT_TRUE(Panel().HandleBangCommand("!clear"));
        Panel().OnCompletionResultAvailable("id", agent);
    }
    agent.SetToMemory("ideas", "one\ntwo", true);
    PumpFor(400ms);

    EXPECT_TRUE(service.requests.empty());
    EXPECT_TRUE(primary.button->get_sensitive());
    EXPECT_NE(ui::StatusText(2), "🤔 Thinking...");
    EXPECT_EQ(SuggestionsOf(*Panel().FormOf(&agent)[1])->labels().size(), 2u);
    EXPECT_EQ(LogCount("has no chat entry"), 1);
    EXPECT_EQ(LogCount("has no chat list"), 1);
}

TEST_F(PanelSingleMissingTest, AnEntryWithoutAChatListKeepsItsText) {
    Open("entry_without_list.json");
    ui::PrimaryWidgets primary = Primary();
    ASSERT_TRUE(primary.ChatEntry && primary.button);

    Send("hello");
    PressKey(Window(), GDK_KEY_Return);
    Send("!lorem");

    EXPECT_TRUE(service.requests.empty());
    EXPECT_EQ(primary.ChatEntry->LatestQuery(), "hello!lorem");
    EXPECT_EQ(primary.button->get_label(), "Send");
    EXPECT_EQ(LogCount("has no chat list"), 1);
    EXPECT_EQ(LogCount("has no chat entry"), 0);
}

}  // namespace
