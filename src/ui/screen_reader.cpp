#include "ui/screen_reader.hpp"

#include <atk/atk.h>

#include "util/utf8.hpp"

namespace ui {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Where the first sentence ends (one past its last byte), or the text's length.
std::size_t sentenceEnd(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') return i;
        const bool stop = c == '.' || c == '!' || c == '?';
        if (stop && (i + 1 == text.size() || isBlank(text[i + 1]))) return i + 1;
    }
    return text.size();
}

// The byte length of the first `count` characters of valid UTF-8 text.
std::size_t charactersPrefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

}  // namespace

std::string AnnouncementOf(std::string_view raw) {
    const std::string repaired = util::IsValidUtf8(raw) ? std::string() : util::RepairUtf8(raw);
    std::string_view text = trimmed(repaired.empty() ? raw : std::string_view(repaired));
    std::string_view sentence = trimmed(text.substr(0, sentenceEnd(text)));
    if (sentence.empty()) sentence = text;  // a text that begins with an empty line
    const std::size_t limit = charactersPrefix(sentence, kAnnouncementLength);
    return std::string(trimmed(sentence.substr(0, limit)));
}

void Announce(Gtk::Widget& widget, const std::string& text) {
    if (text.empty()) return;
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    if (accessible == nullptr) return;
    // ATK has the signal but, so far, no function that emits it.
    if (g_signal_lookup("announcement", G_OBJECT_TYPE(accessible)) == 0) return;
    g_signal_emit_by_name(accessible, "announcement", text.c_str());
}

void SetAccessibleName(Gtk::Widget& widget, const std::string& name) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    if (accessible == nullptr) return;
    const char* current = atk_object_get_name(accessible);
    if (current != nullptr && name == current) return;
    atk_object_set_name(accessible, name.c_str());
}

}  // namespace ui
