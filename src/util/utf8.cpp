/*
 * Checks, repairs and lower-cases UTF-8 text, all through one decoder that measures the valid
 * sequence at the front of a view and can hand back its code point. IsValidUtf8 walks the text one
 * sequence at a time and stops at the first byte that starts none. RepairUtf8 does the same walk,
 * but writes U+FFFD for each such byte and then moves on by one byte only. ToLowerUnicode decodes
 * the same way and maps case through GLib, copying invalid bytes unchanged.
 */
#include "util/utf8.hpp"

#include <glib.h>

namespace util {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the first byte does not
// start one (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t validSequence(std::string_view s, gunichar* decoded = nullptr) {
    // byte(0) is read without a check, so `s` must not be empty; every caller tests for empty
    // before calling.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        if (decoded) *decoded = b0;
        return 1;
    }
    std::size_t length;
    gunichar value;
    // Only the second byte's range narrows. E0 needs A0 or more, which rejects overlong forms, and
    // ED allows at most 9F, which rejects surrogates: ED A0 80 would be U+D800. F0 needs 90 or
    // more, and F4 allows at most 8F, which keeps values at or below U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid at its first byte.
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(i);
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
        // Each trailing byte adds six bits; for C3 A9 the value starts at 0x03 and becomes (0x03
        // << 6) | 0x29 = 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    if (decoded) *decoded = value;
    return length;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = validSequence(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string RepairUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string result;
    result.reserve(text.size() + 16);
    while (!text.empty()) {
        std::size_t n = validSequence(text);
        if (n == 0) {
            result += kReplacement;
            // Skipping one byte lets the next bytes be judged again; E2 82 41 gives U+FFFD,
            // U+FFFD, 'A'.
            n = 1;
        } else {
            result.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return result;
}

std::string ToLowerUnicode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        gunichar c = 0;
        std::size_t n = validSequence(text, &c);
        if (n == 0) {
            result += text.front();
            n = 1;
        } else if (c < 0x80) {
            result += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else {
            char encoded[6];
            int length = g_unichar_to_utf8(g_unichar_tolower(c), encoded);
            result.append(encoded, static_cast<std::size_t>(length));
        }
        text.remove_prefix(n);
    }
    return result;
}

}  // namespace util
