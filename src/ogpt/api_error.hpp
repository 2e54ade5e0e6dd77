#pragma once
// The error object that the API sends in an error body or inside a stream:
// {"error": {"message": ..., "type": ..., "param": ..., "code": ...}}.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ogpt {

struct ApiError {
    std::string Message;
    std::string Type;
    std::string Param;
};

// Reads the whole text as an error object; an error when it is not one.
util::Error ReadApiError(std::string_view text, ApiError& out);

}  // namespace ogpt
