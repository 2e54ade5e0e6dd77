#pragma once
// The inspect window: an agent's definition file and the current contents of its memory,
// beside the main window. Both texts are taken once, when the window is built. Each window
// owns itself until it is closed. GTK main thread only.

#include <gtkmm.h>

#include <cstddef>
#include <utility>

#include "agents/agent.hpp"

namespace ui {

class InspectWindow {
public:
    InspectWindow(const InspectWindow&) = delete;
    InspectWindow& operator=(const InspectWindow&) = delete;

    // Builds and shows a new window for the agent; with no agent (nullptr) the window says so.
    static InspectWindow& Open(Gtk::Window& parentWindow, agents::Agent* agent);

    Gtk::Dialog& dialog() { return dialog_; }
    Gtk::Notebook& notebook() { return notebook_; }
    Gtk::TextView& fileView() { return fileView_; }
    Gtk::TextView& memoryView() { return memoryView_; }
    Gtk::Button& fileSave() { return fileSave_; }
    Gtk::Button& memorySave() { return memorySave_; }
    // The text that stands in for missing content ("" when there is nothing to explain).
    std::string fileNotice() const { return fileNotice_.get_text(); }
    std::string memoryNotice() const { return memoryNotice_.get_text(); }

    // How many windows are open (built and not yet freed).
    static int OpenCount();

    // The most of the agent file that the window shows; a larger file shows its beginning and a
    // note of how much is left out.
    static constexpr std::size_t kMaxFileBytesShown = 64 * 1024;

    // The top-left corner for a window of the size beside the parent's frame, inside the work
    // area: to the right when it fits, else to the left, else against the right edge.
    static std::pair<int, int> Place(const Gdk::Rectangle& parent, int width, int height,
                                     const Gdk::Rectangle& workArea);

private:
    InspectWindow(Gtk::Window& parentWindow, agents::Agent* agent);
    ~InspectWindow();

    void createAgentFileTabElements(Gtk::Box& box);
    Gtk::TextView& createAgentMemoryTabElements(Gtk::Box& box);
    void showAgentMemoryInTextField(Gtk::TextView& textView);
    void placeBeside(Gtk::Window& parentWindow);

    agents::Agent* agent_;
    Gtk::Dialog dialog_;
    Gtk::Notebook notebook_;
    Gtk::Box fileBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box analysisBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box memoryBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box globalMemoryBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label fileNotice_;
    Gtk::ScrolledWindow fileScroll_;
    Gtk::TextView fileView_;
    Gtk::Button fileSave_{"Save"};
    Gtk::Label memoryNotice_;
    Gtk::TextView memoryView_;
    Gtk::Button memorySave_{"Save"};
    sigc::connection placeWhenMapped_;
};

}  // namespace ui
