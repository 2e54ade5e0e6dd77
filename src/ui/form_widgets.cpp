// The table of widget kinds: the type name an agent's file gives, and how to build it.

#include <utility>

#include "ui/form_box.hpp"
#include "ui/form_button.hpp"
#include "ui/form_chat_entry.hpp"
#include "ui/form_chat_history.hpp"
#include "ui/form_drop_down.hpp"
#include "ui/form_label.hpp"
#include "ui/form_suggestions.hpp"
#include "ui/form_text_area.hpp"
#include "ui/form_widget.hpp"
#include "util/utf8.hpp"

namespace ui {
namespace {

using Factory = std::unique_ptr<FormWidget> (*)(const AgentWidget&, FormHost&);

template <typename Kind>
std::unique_ptr<FormWidget> Make(const AgentWidget& agentWidget, FormHost& host) {
    return std::make_unique<Kind>(agentWidget, host);
}

// Type names in lower case; the file's may be in any case.
constexpr std::pair<std::string_view, Factory> kKinds[] = {
    {"box", Make<FormBox>},
    {"text", Make<FormTextArea>},
    {"label", Make<FormLabel>},
    {"button", Make<FormButton>},
    {"dropdown", Make<FormDropDown>},
    {"chatentry", Make<FormChatEntry>},
    {"chathistory", Make<FormChatHistory>},
    {"suggestions", Make<FormSuggestions>},
};

}  // namespace

std::unique_ptr<FormWidget> MakeFormWidget(const AgentWidget& agentWidget, FormHost& host) {
    const std::string type = util::ToLowerUnicode(agentWidget.Type);
    for (const auto& [name, make] : kKinds) {
        if (type == name) return make(agentWidget, host);
    }
    return nullptr;
}

}  // namespace ui
