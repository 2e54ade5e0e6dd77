#pragma once
// Random identifiers for messages, requests and the client.

#include <string>

namespace util {

// A random version-4 UUID as 36 lower-case characters.
std::string NewUUID();
// A random UUID written in base 57 (22 characters, at least 13).
std::string NewShortID();

}  // namespace util
