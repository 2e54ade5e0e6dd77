#include "ui/inspect_window.hpp"

#include "util/files.hpp"
#include "util/gtk_helpers.hpp"
#include "util/utf8.hpp"

namespace ui {
namespace {

constexpr const char* kNoAgent = "No agent is open. Choose an agent, then press Inspect.";

int openWindows = 0;

void SetMargins(Gtk::Widget& widget, int margin) { widget.property_margin() = margin; }

}  // namespace

util::Error ShowInspectWindow(Gtk::Window& parentWindow, agents::Agent* current_agent) {
    InspectWindow::Open(parentWindow, current_agent);
    return std::nullopt;
}

InspectWindow& InspectWindow::Open(Gtk::Window& parentWindow, agents::Agent* agent) {
    return *new InspectWindow(parentWindow, agent);
}

int InspectWindow::OpenCount() { return openWindows; }

InspectWindow::InspectWindow(Gtk::Window& parentWindow, agents::Agent* agent) : agent_(agent) {
    ++openWindows;
    dialog_.set_transient_for(parentWindow);
    dialog_.set_title("Inspect");
    dialog_.set_default_size(400, 400);

    int x = 0, y = 0, width = 0, height = 0;
    parentWindow.get_position(x, y);
    parentWindow.get_size(width, height);
    dialog_.move(x + width, y);

    dialog_.get_content_area()->add(notebook_);
    createAgentFileTabElements(fileBox_);
    notebook_.append_page(fileBox_, *util::NewLabel("Bot File"));
    notebook_.append_page(analysisBox_, *util::NewLabel("Current Analysis"));
    notebook_.append_page(memoryBox_, *util::NewLabel("Bot Memory"));
    notebook_.append_page(globalMemoryBox_, *util::NewLabel("Global Memory"));
    showAgentMemoryInTextField(createAgentMemoryTabElements(memoryBox_));

    dialog_.show_all();
    fileNotice_.set_visible(!fileNotice_.get_text().empty());
    memoryNotice_.set_visible(!memoryNotice_.get_text().empty());
    notebook_.set_current_page(0);

    dialog_.signal_hide().connect(sigc::mem_fun(*this, &InspectWindow::onHidden));
}

InspectWindow::~InspectWindow() { --openWindows; }

void InspectWindow::createAgentFileTabElements(Gtk::Box& box) {
    box.add(fileNotice_);
    fileNotice_.set_line_wrap(true);
    fileNotice_.set_xalign(0);

    box.add(fileScroll_);
    fileView_.set_vexpand(true);
    fileView_.set_hexpand(true);
    fileView_.set_border_width(10);
    fileScroll_.add(fileView_);

    box.add(fileSave_);  // shows the place of a future save; deliberately does nothing
    SetMargins(box, 10);
    SetMargins(fileSave_, 10);

    if (!agent_) {
        fileNotice_.set_text(kNoAgent);
        return;
    }
    util::TextResult file = util::ReadFile(agent_->File);
    if (file.error) {
        fileNotice_.set_text("Could not read the agent file " + agent_->File + ": " + *file.error);
        return;
    }
    fileView_.get_buffer()->set_text(util::RepairUtf8(file.text));
}

Gtk::TextView& InspectWindow::createAgentMemoryTabElements(Gtk::Box& box) {
    box.add(memoryNotice_);
    memoryNotice_.set_xalign(0);
    box.add(memoryView_);
    SetMargins(box, 10);
    box.add(memorySave_);  // like the file tab's, does nothing
    SetMargins(memorySave_, 10);
    return memoryView_;
}

void InspectWindow::showAgentMemoryInTextField(Gtk::TextView& textView) {
    Glib::RefPtr<Gtk::TextBuffer> buffer = textView.get_buffer();
    buffer->set_text("");
    if (!agent_) {
        memoryNotice_.set_text(kNoAgent);
        return;
    }
    for (const agents::AgentMemory& slot : agent_->Brain->Memory) {
        buffer->insert_at_cursor(util::RepairUtf8(slot.Name + ": " + slot.Value + "\n"));
    }
}

void InspectWindow::onHidden() {
    if (freeing_) return;
    freeing_ = true;
    Glib::signal_idle().connect_once([this] { delete this; });
}

}  // namespace ui
