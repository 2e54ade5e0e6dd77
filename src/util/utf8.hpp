#pragma once
// Outside text (files, the network, commands) is not always valid UTF-8. It is repaired the
// way JSON strings are decoded: every byte that does not start a valid sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace util {

bool IsValidUtf8(std::string_view text);
std::string RepairUtf8(std::string_view text);

// Lower-cases letter by letter with Unicode case mapping (invalid bytes are kept).
std::string ToLowerUnicode(std::string_view text);

}  // namespace util
