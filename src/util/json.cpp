/*
 * Parses, reads and writes JSON with RapidJSON. Parsing uses the iterative parser, and Serialize
 * walks values with its own stack, so deep nesting costs heap memory rather than call stack.
 * Strings taken out of a document pass through RepairUtf8, so callers get valid UTF-8.
 * ObjectReader collects pairs of a name and an assign callback. Read then matches each member of
 * an object to one of them, by exact name first and then case-insensitively, and reports the first
 * value whose type did not fit.
 */
#include "util/json.hpp"

#include <algorithm>
#include <vector>

#include <glib.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "util/utf8.hpp"

namespace util::json {
namespace {

// The iterative parser keeps its nesting on a heap stack instead of recursing, so deeply nested
// input cannot overflow the call stack while parsing.
constexpr unsigned kBaseFlags = rapidjson::kParseIterativeFlag;

// A value without members or elements, written as Value::Accept writes it.
void writeScalar(rapidjson::Writer<rapidjson::StringBuffer>& writer,
                 const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            writer.Null();
            break;
        case rapidjson::kFalseType:
            writer.Bool(false);
            break;
        case rapidjson::kTrueType:
            writer.Bool(true);
            break;
        case rapidjson::kStringType:
            writer.String(value.GetString(), value.GetStringLength());
            break;
        case rapidjson::kNumberType:
            // Checked from double to Uint64, so an integer is written in the first type that holds
            // it: 5 as Int, 3000000000 as Uint, and values beyond that as Int64 or Uint64.
            if (value.IsDouble()) {
                writer.Double(value.GetDouble());
            } else if (value.IsInt()) {
                writer.Int(value.GetInt());
            } else if (value.IsUint()) {
                writer.Uint(value.GetUint());
            } else if (value.IsInt64()) {
                writer.Int64(value.GetInt64());
            } else {
                writer.Uint64(value.GetUint64());
            }
            break;
        default:
            break;  // objects and arrays are opened by the caller
    }
}

// The English message from RapidJSON, followed by the byte offset where parsing stopped.
std::string parseErrorText(const rapidjson::Document& doc) {
    return std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " (at offset " +
           std::to_string(doc.GetErrorOffset()) + ")";
}

}  // namespace

Error ParseWhole(std::string_view text, rapidjson::Document& doc) {
    // Without kParseStopWhenDoneFlag, anything but whitespace after the value is a parse error,
    // and empty text is one as well.
    doc.Parse<kBaseFlags>(text.data(), text.size());
    if (doc.HasParseError()) return parseErrorText(doc);
    return std::nullopt;
}

Error ParseFirst(std::string_view text, rapidjson::Document& doc) {
    // Blank text is reported as "EOF" without parsing, so a caller can tell that no input remains
    // from malformed input.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "EOF";
    // Stops after the first complete value; text after it is neither parsed nor checked.
    doc.Parse<kBaseFlags | rapidjson::kParseStopWhenDoneFlag>(text.data(), text.size());
    if (doc.HasParseError()) return parseErrorText(doc);
    return std::nullopt;
}

std::string GetString(const rapidjson::Value& value) {
    // The length is passed explicitly, so NUL bytes inside the string are kept.
    return RepairUtf8(std::string_view(value.GetString(), value.GetStringLength()));
}

std::string Serialize(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Nesting is followed with a stack of our own: Value::Accept recurses once per level, and a
    // value may be nested as deeply as the iterative parser accepted.
    struct Open {
        const rapidjson::Value* container;
        rapidjson::SizeType next;
    };
    std::vector<Open> open;
    const rapidjson::Value* current = &value;
    // Each pass writes the pending value, if any, and then advances the innermost open container
    // by one child or closes it. Example: [1,{"a":2}] opens the array, writes 1, opens the object,
    // writes key a and 2, closes the object, then closes the array.
    for (;;) {
        if (current != nullptr) {
            if (current->IsObject()) {
                writer.StartObject();
                open.push_back({current, 0});
            } else if (current->IsArray()) {
                writer.StartArray();
                open.push_back({current, 0});
            } else {
                writeScalar(writer, *current);
            }
            current = nullptr;
        }
        if (open.empty()) break;
        // top is used only before the next push_back, which is the step that may move the vector's
        // storage.
        Open& top = open.back();
        if (top.container->IsObject()) {
            if (top.next < top.container->MemberCount()) {
                const auto& member = top.container->MemberBegin()[top.next++];
                writer.Key(member.name.GetString(), member.name.GetStringLength());
                current = &member.value;
            } else {
                // An empty object or array is closed on the first pass, because next already
                // equals its count of 0.
                writer.EndObject(top.container->MemberCount());
                open.pop_back();
            }
        } else if (top.next < top.container->Size()) {
            current = &(*top.container)[top.next++];
        } else {
            writer.EndArray(top.container->Size());
            open.pop_back();
        }
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Repaired first, so the quoted text is always valid UTF-8 and the checks below can rely on
    // complete sequences.
    std::string valid = RepairUtf8(text);
    std::string out;
    // Two extra bytes cover the surrounding quotes; escapes grow the string further as needed.
    out.reserve(valid.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < valid.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(valid[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '<':
                out += "\\u003c";
                continue;
            case '>':
                out += "\\u003e";
                continue;
            case '&':
                out += "\\u0026";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c == 0xE2 && i + 2 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xA8) {
            // U+2028 and U+2029 end lines in JavaScript; keep them escaped.
            out += (static_cast<unsigned char>(valid[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes of the three-byte sequence just escaped.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Names used in the error messages of Read; true and false are both "bool".
const char* TypeName(const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            return "bool";
        case rapidjson::kObjectType:
            return "object";
        case rapidjson::kArrayType:
            return "array";
        case rapidjson::kStringType:
            return "string";
        case rapidjson::kNumberType:
            return "number";
    }
    return "value";
}

bool EqualFold(std::string_view a, std::string_view b) {
    auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
    };
    // Two ASCII texts of different lengths never match; only texts with a non-ASCII byte pay for
    // Unicode lowering.
    if (ascii(a) && ascii(b)) {
        // g_ascii_tolower, not std::tolower: the locale GTK sets must not change which keys
        // match.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
    }
    return ToLowerUnicode(a) == ToLowerUnicode(b);
}

// Returns the reader so that calls can be chained; a name registered twice keeps both entries, and
// find returns the first.
ObjectReader& ObjectReader::Field(std::string name, Assign assign) {
    entries_.push_back({std::move(name), std::move(assign)});
    return *this;
}

ObjectReader& ObjectReader::String(std::string name, std::string& field) {
    // The lambda keeps a reference to field, so field must outlive every Read made with this
    // reader; a value of the wrong type leaves field unchanged.
    return Field(std::move(name), [&field](const rapidjson::Value& v) {
        if (!v.IsString()) return false;
        field = GetString(v);
        return true;
    });
}

ObjectReader& ObjectReader::Int(std::string name, std::int64_t& field) {
    return Field(std::move(name), [&field](const rapidjson::Value& v) {
        // Only integers are accepted: 1.0 is refused, and so is an unsigned value above the int64
        // range.
        if (!v.IsInt64()) return false;
        field = v.GetInt64();
        return true;
    });
}

ObjectReader& ObjectReader::Bool(std::string name, bool& field) {
    return Field(std::move(name), [&field](const rapidjson::Value& v) {
        if (!v.IsBool()) return false;
        field = v.GetBool();
        return true;
    });
}

ObjectReader& ObjectReader::StringList(std::string name, std::vector<std::string>& field) {
    return Field(std::move(name), [&field](const rapidjson::Value& v) {
        if (!v.IsArray()) return false;
        bool allStrings = true;
        // Cleared before the elements are checked, so a list that fails part-way still replaces
        // the old contents.
        field.clear();
        for (const auto& element : v.GetArray()) {
            if (element.IsString()) {
                field.push_back(GetString(element));
            } else {
                // Each element keeps its position: a null becomes an empty string and still counts
                // as valid, while any other non-string also becomes an empty string but fails the
                // field. Example: ["a",null,3] gives {"a","",""} and returns false.
                allStrings = allStrings && element.IsNull();
                field.emplace_back();
            }
        }
        return allStrings;
    });
}

// An exact match is searched for first, so an entry whose name matches exactly wins over an
// earlier entry that matches only when case is folded.
const ObjectReader::Entry* ObjectReader::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.name == key) return &entry;
    }
    for (const auto& entry : entries_) {
        if (EqualFold(entry.name, key)) return &entry;
    }
    return nullptr;
}

Error ObjectReader::Read(const rapidjson::Value& object) const {
    if (!object.IsObject()) {
        return std::string("cannot read ") + TypeName(object) + " as an object";
    }
    Error firstError;
    for (const auto& member : object.GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        const Entry* entry = find(key);
        // Unknown keys and null values are skipped, so their fields keep whatever they held
        // before.
        if (entry == nullptr || member.value.IsNull()) continue;
        // Every member is still assigned after a failure; only the first failure is reported.
        if (!entry->assign(member.value) && !firstError) {
            firstError =
                std::string("cannot read ") + TypeName(member.value) + " into field " + entry->name;
        }
    }
    return firstError;
}

}  // namespace util::json
