#pragma once
// Reading JSON into records with the rules every file of the program follows:
//  - keys match field names exactly first, otherwise without regard to case;
//  - members are applied in document order, so a key given twice takes its later value;
//  - a value of the wrong type leaves its field as it was (the first such mismatch is
//    reported), a null leaves it as it was too, unknown keys are ignored;
//  - strings are decoded with every invalid UTF-8 byte replaced by U+FFFD.
// Parsing is iterative, so deeply nested input cannot exhaust the stack.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "util/error.hpp"

namespace util::json {

// The whole text must be one JSON value (white space around it allowed).
Error ParseWhole(std::string_view text, rapidjson::Document& doc);
// Only the first JSON value is read; what follows it is ignored. Empty input gives "EOF".
Error ParseFirst(std::string_view text, rapidjson::Document& doc);

// A JSON string's value, UTF-8 repaired.
std::string GetString(const rapidjson::Value& value);

// The compact JSON text of a value (members in order, duplicates kept).
std::string Serialize(const rapidjson::Value& value);

// A JSON string literal: quotes, control characters escaped, and <, > and & written as
// \u003c, \u003e and \u0026; invalid UTF-8 becomes \ufffd.
std::string Quote(std::string_view text);

// "object", "array", "string", "number", "bool" or "null": a value's kind in error messages.
const char* TypeName(const rapidjson::Value& value);

// Case-insensitive comparison used for key matching: ASCII case for ASCII text, Unicode lower
// case otherwise.
bool EqualFold(std::string_view a, std::string_view b);

class ObjectReader {
public:
    // Assigns from a value; returns false when the value has the wrong type.
    using Assign = std::function<bool(const rapidjson::Value&)>;

    ObjectReader& Field(std::string name, Assign assign);
    ObjectReader& String(std::string name, std::string& field);
    ObjectReader& Int(std::string name, std::int64_t& field);
    ObjectReader& Bool(std::string name, bool& field);
    ObjectReader& StringList(std::string name, std::vector<std::string>& field);

    // Applies the object's members to the registered fields. Returns the first type error, or
    // an error when the value is not an object (then nothing is read).
    Error Read(const rapidjson::Value& object) const;

private:
    struct Entry {
        std::string name;
        Assign assign;
    };
    const Entry* find(std::string_view key) const;
    std::vector<Entry> entries_;
};

}  // namespace util::json
