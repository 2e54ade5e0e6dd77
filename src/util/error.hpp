#pragma once
// Operations that can fail return an error beside their result.

#include <optional>
#include <string>

namespace util {

// The text of a failure; std::nullopt means success.
using Error = std::optional<std::string>;

struct TextResult {
    std::string text;
    Error error;
};

}  // namespace util
