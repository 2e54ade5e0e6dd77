// An answer as any server might send it. The first byte gives the size of the pieces in which
// it arrives (0: all at once); the rest is the text, made valid UTF-8 as the bubble makes it.
// The text is formatted at once and piece by piece: the formatted text must be well formed,
// and the pieces, once the whole is reconciled, must end exactly as the whole at once.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "markdown/markdown_format.hpp"
#include "markdown/stream_formatter.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkWellFormed(const markdown::Formatted& formatted) {
    check(g_utf8_validate_len(formatted.text.data(), formatted.text.size(), nullptr));
    std::size_t at = 0;
    for (const auto& run : formatted.runs) {
        check(run.begin == at && run.end > run.begin);
        at = run.end;
    }
    check(at == formatted.text.size());
}

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t pieceSize = data[0];
    const std::unique_ptr<gchar, GFreeDeleter> valid(
        g_utf8_make_valid(reinterpret_cast<const char*>(data) + 1, static_cast<gssize>(size - 1)));
    const std::string text(valid.get());

    const markdown::Formatted whole = markdown::Format(text);
    checkWellFormed(whole);

    markdown::StreamFormatter formatter;
    for (std::size_t cut = pieceSize == 0 ? text.size() : pieceSize;; cut += pieceSize) {
        cut = std::min(cut, text.size());
        // Pieces end on whole characters, as the decoded stream hands them over.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        (void)formatter.Update(std::string_view(text).substr(0, cut));
        if (cut == text.size()) break;
    }
    checkWellFormed(formatter.Shown());
    (void)formatter.Reconcile(whole);
    check(formatter.Shown() == whole);
    return 0;
}
