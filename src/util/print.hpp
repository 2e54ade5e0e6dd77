#pragma once
// Console and log output. Every function here may be called from any thread: they share one
// process-wide printing lock, which keeps numbered lines unique and in order and keeps the two
// lines of a Log entry together.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.hpp"

namespace util {

inline constexpr std::string_view Reset = "\x1b[0m";
inline constexpr std::string_view Yellow = "\x1b[33m";
inline constexpr std::string_view Green = "\x1b[32m";
inline constexpr std::string_view White = "\x1b[97m";
inline constexpr std::string_view Red = "\x1b[31m";
inline constexpr std::string_view Purple = "\x1b[35m";
inline constexpr std::string_view Blue = "\x1b[34m";
inline constexpr std::string_view Gray = "\x1b[37m";

// Numbered, timed line on standard output; the same text, numbered and without colour codes,
// as an entry of the standard logger.
void PrintOrv(std::string_view text);
void PrintRed(std::string_view text);
void PrintBlue(std::string_view text);
void PrintYellow(std::string_view text);
void PrintPurple(std::string_view text);

// An entry of the standard logger, then the bare text in the log file when one is open.
void Log(std::string_view text);

// One entry of the standard logger alone (no bare copy), as library code writes it.
void LogEntry(std::string_view text);

// Writes one entry and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view text, std::string_view errorText = {});

inline std::string ToString(std::string_view s) {
    return std::string(s);
}
inline std::string ToString(const std::string& s) {
    return s;
}
inline std::string ToString(const char* s) {
    return s;
}
inline std::string ToString(const Error& e) {
    return e ? *e : std::string("<nil>");
}
template <typename T>
requires std::is_arithmetic_v<T> std::string ToString(T value) {
    if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
    std::ostringstream out;
    out << value;
    return out.str();
}

template <typename... T>
void Println(const T&... values) {
    std::string text;
    (text += ... += ToString(values));
    Log(text);
}

// Opens <folder>/orvu.log for appending and makes it the logger's destination; a failure is
// a fatal stop.
void CreateLog(const std::string& folder);
// Standard output becomes the logger's destination; the log file is closed.
void CloseLogFile();

// Test support: the next PrintOrv number, and a reset of the logger to its state at start.
std::int64_t NextPrintIndex();
void ResetPrintingForTests();

}  // namespace util
