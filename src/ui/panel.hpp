#pragma once

#include <gtkmm.h>

#include "util/error.hpp"

namespace ui {

// One of the window's two panels; exactly one is visible at a time.
class Panel {
public:
    virtual ~Panel() = default;
    // Builds the panel's widgets; returns its top-level vertical box (owned by the panel), or
    // nullptr with the error.
    virtual Gtk::Box* Create(const std::string& name, util::Error& error) = 0;
    virtual void Hide() = 0;
    virtual void Show() = 0;
};

}  // namespace ui
