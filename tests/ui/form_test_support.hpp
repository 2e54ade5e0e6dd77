#pragma once
// Helpers for the form and single-agent panel tests: agents from fixture files, a completion
// service stand-in that answers from another thread, and real GDK events.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtkmm.h>

#include "agents/agent.hpp"
#include "keyboard_events.hpp"
#include "ogpt/chat.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/form_chat_entry.hpp"
#include "ui/form_chat_history.hpp"
#include "ui/form_drop_down.hpp"
#include "ui/form_suggestions.hpp"
#include "ui/form_text_area.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_single.hpp"

namespace form_test {

using testing_support::PressKey;

// The parts of a built form widget, or none when it is of another kind.
inline ui::FormDropDown* DropDownOf(ui::FormWidget& widget) {
    return dynamic_cast<ui::FormDropDown*>(&widget);
}
inline Gtk::ComboBoxText* ComboOf(ui::FormWidget& widget) {
    auto* dropDown = DropDownOf(widget);
    return dropDown != nullptr ? &dropDown->combo() : nullptr;
}
inline Gtk::TextView* TextViewOf(ui::FormWidget& widget) {
    auto* area = dynamic_cast<ui::FormTextArea*>(&widget);
    return area != nullptr ? &area->textView() : nullptr;
}
inline ui::ChatList* ChatListOf(ui::FormWidget& widget) {
    auto* history = dynamic_cast<ui::FormChatHistory*>(&widget);
    return history != nullptr ? &history->list() : nullptr;
}
inline ui::ChatEntry* ChatEntryOf(ui::FormWidget& widget) {
    auto* entry = dynamic_cast<ui::FormChatEntry*>(&widget);
    return entry != nullptr ? &entry->entry() : nullptr;
}
inline ui::ChatSuggestions* SuggestionsOf(ui::FormWidget& widget) {
    auto* suggestions = dynamic_cast<ui::FormSuggestions*>(&widget);
    return suggestions != nullptr ? &suggestions->suggestions() : nullptr;
}

inline std::string FixturePath(const std::string& name) {
    return std::string(ORVU_TEST_DATA) + "/form/" + name;
}

inline std::unique_ptr<agents::Agent> LoadFixtureAgent(const std::string& name) {
    std::string path = FixturePath(name);
    auto agent = agents::LoadAgentText(testing_support::ReadAll(path), path);
    EXPECT_NE(agent, nullptr) << name;
    return agent;
}

// Takes the place of the completion service: records every request, and streams answers the
// way the service does, on a thread of its own, with one record updated in place.
class FakeService {
public:
    struct Request {
        ogpt::Chat message;
        std::vector<ogpt::Chat> history;
        ogpt::FnCompletionCallback callback;
        ogpt::Chat answer;
    };

    FakeService() {
        agents::SetRequester([this](const ogpt::Chat& message,
                                    const std::vector<ogpt::Chat>& history,
                                    ogpt::FnCompletionCallback callback, const void*) {
            Request request{message, history, std::move(callback), {}};
            request.answer.ID = "answer-" + std::to_string(requests.size());
            request.answer.From = "chatbot";
            request.answer.Icon = "chatbot";
            request.answer.Sequence = 1;
            request.answer.ChainLevel = message.ChainLevel;
            request.answer.ResultDestination = message.ResultDestination;
            requests.push_back(std::move(request));
        });
    }
    ~FakeService() { agents::SetRequester({}); }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Delivers one update of request i's answer, holding `text` so far, from a worker thread.
    void Piece(std::size_t i, const std::string& text, bool isEnd) {
        Request& request = requests.at(i);
        request.answer.UserText = text;
        request.answer.FullText = text;
        request.answer.IsEnd = isEnd;
        request.answer.Ending = isEnd ? ogpt::AnswerEnding::Complete : ogpt::AnswerEnding::Open;
        std::thread worker([&request] { request.callback(request.answer); });
        worker.join();
    }

    std::vector<std::string> Queries() const {
        std::vector<std::string> queries;
        for (const auto& request : requests) queries.push_back(request.message.UserText);
        return queries;
    }

    std::vector<Request> requests;
};

// A left-button press on a realised widget, as a click delivers it.
inline void PressButton(Gtk::Widget& widget) {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    event->button.x = 2;
    event->button.y = 2;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(event->button.window));
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
}

// The program's frame with the single-agent panel, agents opened from fixture files and a
// completion service stand-in.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ui::Create("no agent has this id"));
        testing_support::PumpPending();
    }
    void TearDown() override {
        // Let posted answers and pending timers run while the agents still exist.
        testing_support::PumpFor(std::chrono::milliseconds(400));
        ui::DestroyFrame();
    }

    ui::PanelSingle& Panel() { return ui::SinglePanel(); }
    Gtk::Window& Window() { return *ui::MainGtkWindow(); }
    ui::PrimaryWidgets Primary() { return Panel().CurrentPrimary(); }

    agents::Agent& Open(const std::string& fixture) {
        agents.push_back(LoadFixtureAgent(fixture));
        agents::Agent& agent = *agents.back();
        ui::SwitchPanel(&agent);
        testing_support::PumpPending();
        return agent;
    }

    // Types into the primary entry and presses the main Return key.
    void Send(const std::string& text) {
        Primary().ChatEntry->AddToLatestQuery(text);
        PressKey(Window(), GDK_KEY_Return);
    }

    FakeService service;
    std::vector<std::unique_ptr<agents::Agent>> agents;
};

}  // namespace form_test
