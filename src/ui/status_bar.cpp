#include "ui/status_bar.hpp"

#include "util/utf8.hpp"

namespace ui {

void Status::Create() {
    statusBar_.push("", statusBar_.get_context_id("Main"));
    created_ = true;
}

void Status::SetText(const std::string& str) {
    if (!created_) return;
    std::string text = util::RepairUtf8(str);
    // The same text again would still be a change for assistive technologies.
    if (text == text_) return;
    const guint context = statusBar_.get_context_id("Main");
    statusBar_.pop(context);
    text_ = std::move(text);
    statusBar_.push(text_, context);
}

}  // namespace ui
