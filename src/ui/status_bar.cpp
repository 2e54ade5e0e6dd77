#include "ui/status_bar.hpp"

#include "util/utf8.hpp"

namespace ui {

void Status::Create() {
    statusBar_.push("", statusBar_.get_context_id("Main"));
    created_ = true;
}

void Status::SetText(const std::string& str) {
    if (!created_) return;
    const guint context = statusBar_.get_context_id("Main");
    statusBar_.pop(context);
    text_ = util::RepairUtf8(str);
    statusBar_.push(text_, context);
}

}  // namespace ui
