#pragma once
// The grid cell that holds one tile of the agent listing. Unlike the cell a flow box makes by
// itself, it opens by keyboard (Return, Space, keypad Enter) and offers assistive technologies
// an "activate" action; both emit the cell's "activate" signal and nothing else, so the cell is
// neither selected nor reported to the grid's "child-activated": the keyboard does what a press
// on the picture does, and the pointer keeps its own behaviour.

#include <gtkmm.h>

namespace ui {

// A new cell holding `content`, with a floating reference, as GTK makes its widgets; a flow
// box that it is added to takes it as the cell itself. Taking it out again needs
// gtk_widget_destroy: the wrapper keeps a removed cell alive. Its accessible description says
// what activating it does.
Gtk::FlowBoxChild* NewTileCell(Gtk::Widget& content);

}  // namespace ui
