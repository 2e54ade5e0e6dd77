#pragma once
// The widget objects of an agent's form that are still to be built, in build order: the file's
// widgets in turn, each before its contents, depth first. The objects are parsed once, when the
// form is begun, and a large form is built over several main-loop iterations, a step at a time,
// so that opening it never holds up the window for long.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm.h>
#include <rapidjson/document.h>

#include "ui/agent_form.hpp"

namespace ui {

// What one step may build. A widget counts one, and one more per 256 bytes of its texts: a
// text view lays out its text when it is first drawn, which for a text at the limit costs as
// much as building a dozen widgets. A step takes at most one such text, and a form of a dozen
// widgets with a few hundred bytes of text each is built in its first step.
inline constexpr std::size_t kFormStepCost = 24;

std::size_t BuildCost(const AgentWidget& widget);

class FormBuild {
public:
    // Raw widget objects that do not parse are left out, as is anything in them.
    explicit FormBuild(const std::vector<std::string>& rawWidgets);

    bool Done() const { return !next_ && pending_.empty(); }
    // The next object to build, decoded; only while !Done(). Its contents come after it.
    const AgentWidget& Peek();
    // Takes the object Peek returned.
    AgentWidget Take();

    // The label built last in an earlier step, which names the field built next.
    Gtk::Label* pendingLabel = nullptr;
    // Memory slots that changed before the form was complete: a widget built later for one
    // of them is given the slot's value, as it would have been had it been there.
    std::set<std::string> changedSlots;

private:
    // Each document owns the values `pending_` points into.
    std::vector<std::unique_ptr<rapidjson::Document>> documents_;
    std::vector<const rapidjson::Value*> pending_;
    std::optional<AgentWidget> next_;
};

}  // namespace ui
