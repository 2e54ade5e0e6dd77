#include "ui/inspect_window.hpp"

#include <algorithm>
#include <string_view>

#include "ui/gtk_helpers.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace ui {
namespace {

constexpr const char* kNoAgent = "No agent is open. Choose an agent, then press Inspect.";
constexpr int kDefaultSide = 400;

// The window keeps a large file's beginning only: a text view lays out all it holds at once.
std::string_view keptBeginning(std::string_view text) {
    std::string_view kept = text;
    if (kept.size() >= InspectWindow::kMaxFileBytesShown) {
        // End on a whole line when there is one, else on a whole character.
        auto newline = kept.rfind('\n');
        if (newline != std::string_view::npos && newline > kept.size() / 2) {
            kept = kept.substr(0, newline + 1);
        } else {
            while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80) {
                kept.remove_suffix(1);
            }
            if (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0x80)) {
                kept.remove_suffix(1);
            }
        }
    }
    return kept;
}

// Text that cannot be broken at a space is laid out by the text view at a cost that grows
// with the square of its length; such runs are broken into lines of this many bytes at most.
constexpr std::size_t kLongestRun = 200;
// The text view lays out a whole line at once, so a line of words (a file written without line
// breaks) is broken after its first space past this many bytes.
constexpr std::size_t kLongestLine = 4096;

bool isBreak(char c) {
    return c == ' ' || c == '\n' || c == '\t';
}

// What BreakLongRuns broke.
struct Breaks {
    bool runs = false;
    bool lines = false;
};

// The text with every run of more than kLongestRun bytes without a space broken by line
// breaks, at character boundaries, and every line longer than kLongestLine bytes broken after
// a blank; nothing of the text is left out.
std::string breakLongRuns(std::string_view text, Breaks& breaks) {
    std::string out;
    out.reserve(text.size() + text.size() / kLongestRun);
    std::size_t run = 0;
    std::size_t line = 0;
    for (char c : text) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (isBreak(c)) {
            run = 0;
        } else if (run >= kLongestRun && !continuation) {
            out += '\n';
            breaks.runs = true;
            run = line = 0;
        }
        if (!isBreak(c)) ++run;
        out += c;
        line = c == '\n' ? 0 : line + 1;
        if (line > kLongestLine && (c == ' ' || c == '\t')) {
            out += '\n';
            breaks.lines = true;
            line = 0;
        }
    }
    return out;
}

// Where a window of the size goes: to the right of the main window when it fits on the main
// window's monitor, else to its left, else inside the work area's right edge, and never above
// or below the work area.
Gdk::Rectangle monitorWorkArea(Gtk::Window& window) {
    Glib::RefPtr<Gdk::Display> display = window.get_display();
    Glib::RefPtr<Gdk::Monitor> monitor;
    if (Glib::RefPtr<Gdk::Window> gdkWindow = window.get_window()) {
        monitor = display->get_monitor_at_window(gdkWindow);
    }
    if (!monitor) monitor = display->get_primary_monitor();
    if (!monitor) monitor = display->get_monitor(0);
    Gdk::Rectangle area;
    if (monitor) monitor->get_workarea(area);
    return area;
}

}  // namespace

std::pair<int, int> InspectWindow::Place(const Gdk::Rectangle& parent, int width, int height,
                                         const Gdk::Rectangle& workArea) {
    const int left = workArea.get_x();
    const int top = workArea.get_y();
    const int right = left + workArea.get_width();
    const int bottom = top + workArea.get_height();
    int x = parent.get_x() + parent.get_width();
    if (x + width > right) x = parent.get_x() - width;
    if (x < left) x = std::max(left, right - width);
    int y = std::max(top, std::min(parent.get_y(), bottom - height));
    return {x, y};
}

namespace {

int openWindows = 0;

void setMargins(Gtk::Widget& widget, int margin) {
    widget.property_margin() = margin;
}

}  // namespace

InspectWindow& InspectWindow::Open(Gtk::Window& parentWindow, agents::Agent* agent) {
    return *new InspectWindow(parentWindow, agent);
}

int InspectWindow::OpenCount() {
    return openWindows;
}

InspectWindow::InspectWindow(Gtk::Window& parentWindow, agents::Agent* agent) : agent_(agent) {
    ++openWindows;
    dialog_.set_transient_for(parentWindow);
    dialog_.set_title("Inspect");
    dialog_.set_default_size(kDefaultSide, kDefaultSide);

    dialog_.get_content_area()->add(notebook_);
    createAgentFileTabElements(fileBox_);
    notebook_.append_page(fileBox_, *NewLabel("Bot File"));
    notebook_.append_page(analysisBox_, *NewLabel("Current Analysis"));
    notebook_.append_page(memoryBox_, *NewLabel("Bot Memory"));
    notebook_.append_page(globalMemoryBox_, *NewLabel("Global Memory"));
    showAgentMemoryInTextField(createAgentMemoryTabElements(memoryBox_));

    // The content is shown first, so that the size the dialog asks for before it opens counts
    // it; once mapped it is placed again by the size it really got (the frame and the theme can
    // still add to it).
    dialog_.get_content_area()->show_all();
    fileNotice_.set_visible(!fileNotice_.get_text().empty());
    memoryNotice_.set_visible(!memoryNotice_.get_text().empty());
    placeBeside(parentWindow);
    placeWhenMapped_ = dialog_.signal_map().connect([this, &parentWindow] {
        placeWhenMapped_.disconnect();
        placeBeside(parentWindow);
    });
    dialog_.show();
    notebook_.set_current_page(0);

    FreeWhenHidden(dialog_, [this] { delete this; });
}

InspectWindow::~InspectWindow() {
    placeWhenMapped_.disconnect();
    --openWindows;
}

void InspectWindow::createAgentFileTabElements(Gtk::Box& box) {
    box.add(fileNotice_);
    fileNotice_.set_line_wrap(true);
    fileNotice_.set_xalign(0);

    box.add(fileScroll_);
    fileView_.set_vexpand(true);
    fileView_.set_hexpand(true);
    fileView_.set_border_width(10);
    fileScroll_.add(fileView_);

    box.add(fileSave_);  // shows the place of a future save; insensitive, as it does nothing
    fileSave_.set_sensitive(false);
    // A viewer: the text can be read, moved through and copied, but not edited.
    fileView_.set_editable(false);
    fileView_.get_accessible()->set_name("Agent file");
    setMargins(box, 10);
    setMargins(fileSave_, 10);

    if (!agent_) {
        fileNotice_.set_text(kNoAgent);
        return;
    }
    util::FilePrefix file = util::ReadFilePrefix(agent_->File, kMaxFileBytesShown);
    if (file.error) {
        fileNotice_.set_text("Could not read the agent file " + agent_->File + ": " + *file.error);
        return;
    }
    std::string_view kept = keptBeginning(file.text);
    std::string notice;
    if (kept.size() < file.size) {
        notice = "The file is " + util::SizeText(file.size) + "; only its first " +
                 util::SizeText(kept.size()) + " are shown, " +
                 util::SizeText(file.size - kept.size()) + " are left out.";
    }
    Breaks breaks;
    std::string text = breakLongRuns(util::RepairUtf8(kept), breaks);
    if (breaks.runs) {
        notice += std::string(notice.empty() ? "" : " ") +
                  "Text without spaces is shown broken into lines of " +
                  std::to_string(kLongestRun) + " bytes.";
    }
    if (breaks.lines) {
        notice += std::string(notice.empty() ? "" : " ") + "Lines longer than " +
                  std::to_string(kLongestLine) + " bytes are shown broken after a space.";
    }
    fileNotice_.set_text(notice);
    // Wrapped, so that long lines stay inside the window.
    fileView_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    fileView_.get_buffer()->set_text(text);
}

void InspectWindow::placeBeside(Gtk::Window& parentWindow) {
    int x = 0, y = 0, width = 0, height = 0;
    parentWindow.get_position(x, y);
    parentWindow.get_size(width, height);
    // Once mapped, the size it has; before, the size it will open at: its default, or more when
    // its content asks for it.
    int ownWidth = 0, ownHeight = 0;
    if (dialog_.get_mapped()) {
        dialog_.get_size(ownWidth, ownHeight);
    } else {
        int minimum = 0, natural = 0;
        dialog_.get_preferred_width(minimum, natural);
        ownWidth = std::max(kDefaultSide, natural);
        dialog_.get_preferred_height(minimum, natural);
        ownHeight = std::max(kDefaultSide, minimum);
    }
    auto [placeX, placeY] = Place(Gdk::Rectangle(x, y, width, height), ownWidth, ownHeight,
                                  monitorWorkArea(parentWindow));
    dialog_.move(placeX, placeY);
}

Gtk::TextView& InspectWindow::createAgentMemoryTabElements(Gtk::Box& box) {
    box.add(memoryNotice_);
    memoryNotice_.set_xalign(0);
    box.add(memoryView_);
    setMargins(box, 10);
    box.add(memorySave_);  // like the file tab's, does nothing
    memorySave_.set_sensitive(false);
    memoryView_.set_editable(false);
    memoryView_.get_accessible()->set_name("Agent memory");
    setMargins(memorySave_, 10);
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

}  // namespace ui
