/*
 * Decodes chat-completion JSON with rapidjson, both the streamed chunks and a whole non-streamed
 * answer. Each call parses the whole text into a document, then walks down through findMember:
 * `choices[0]` to `finish_reason` and `delta.content`, or to `message.content`. findMember takes
 * the last non-null member whose key matches the name exactly or ignoring case. A member of the
 * wrong type is an error. An empty `util::Error` means success. The streaming decoder reuses a
 * fixed buffer as its pool, cleared on each call.
 */
#include "ogpt/stream_chunk.hpp"

#include "util/json.hpp"

namespace ogpt {
namespace {

// Keys match as in util::json::ObjectReader: exactly, or without regard to case.
bool keyMatches(std::string_view key, std::string_view name) {
    // The exact comparison settles the usual case before the case-folding one runs.
    return key == name || util::json::EqualFold(key, name);
}

// The last non-null member called `name` (later duplicates win, as everywhere in the
// program); a value of another type is the decoding error.
util::Error findMember(const rapidjson::Value& object, std::string_view name,
                       bool (rapidjson::Value::*hasType)() const, const rapidjson::Value*& out) {
    if (!object.IsObject()) {
        return std::string("cannot read ") + util::json::TypeName(object) + " as an object";
    }
    // The pointer is reset so that an absent member reads as null, not as a value left over from
    // an earlier lookup.
    out = nullptr;
    util::Error firstError;
    for (const auto& member : object.GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        // Null members are skipped, so `"content": null` counts as absent and cannot override an
        // earlier value.
        if (member.value.IsNull() || !keyMatches(key, name)) continue;
        // Later matches overwrite `out`, but the first wrong-typed one is still returned as the
        // error. For example, `{"delta": 1, "Delta": {}}` fails even though an object was found.
        if ((member.value.*hasType)()) {
            out = &member.value;
        } else if (!firstError) {
            firstError = std::string("cannot read ") + util::json::TypeName(member.value) +
                         " into field " + std::string(name);
        }
    }
    return firstError;
}

}  // namespace

// The pool starts in `buffer_`. Clearing it at each Decode lets most chunks parse without new
// allocations.
StreamChunkDecoder::StreamChunkDecoder() : allocator_(buffer_, sizeof buffer_) {}

util::Error StreamChunkDecoder::Decode(std::string_view data, StreamChunk& out) {
    // The output is reset first, so an error or early return never leaves a previous chunk's piece
    // or flags behind.
    out.HasChoices = false;
    out.Piece.clear();
    out.Finished = false;
    allocator_.Clear();
    // The document's values live in the pool, which the next Decode clears. This is why the
    // content is copied out below.
    rapidjson::Document doc(&allocator_);
    if (auto error = util::json::ParseWhole(data, doc)) return error;

    const rapidjson::Value* choices = nullptr;
    if (auto error = findMember(doc, "choices", &rapidjson::Value::IsArray, choices)) {
        return error;
    }
    // An absent or empty `choices` array is not an error; the chunk simply carries nothing, with
    // HasChoices false.
    if (choices == nullptr || choices->Empty()) return std::nullopt;
    out.HasChoices = true;

    const rapidjson::Value& first = (*choices)[0];
    // A null first choice counts as having choices but yields no piece and no finish.
    if (first.IsNull()) return std::nullopt;
    const rapidjson::Value* finish = nullptr;
    if (auto error = findMember(first, "finish_reason", &rapidjson::Value::IsString, finish)) {
        return error;
    }
    // An empty `finish_reason` string does not mark the answer as finished.
    out.Finished = finish != nullptr && finish->GetStringLength() > 0;
    const rapidjson::Value* delta = nullptr;
    if (auto error = findMember(first, "delta", &rapidjson::Value::IsObject, delta)) return error;
    if (delta == nullptr) return std::nullopt;
    const rapidjson::Value* content = nullptr;
    if (auto error = findMember(*delta, "content", &rapidjson::Value::IsString, content)) {
        return error;
    }
    if (content != nullptr) out.Piece = util::json::GetString(*content);
    return std::nullopt;
}

util::Error ReadCompletion(std::string_view text, std::string& content) {
    content.clear();
    // A fresh document with its own allocator is used, since a whole answer is parsed once.
    rapidjson::Document doc;
    if (auto error = util::json::ParseWhole(text, doc)) return error;
    const rapidjson::Value* choices = nullptr;
    if (auto error = findMember(doc, "choices", &rapidjson::Value::IsArray, choices)) {
        return error;
    }
    // Unlike a streamed chunk, a whole answer without choices is an error.
    if (choices == nullptr || choices->Empty()) return "the completion has no choices";
    const rapidjson::Value* message = nullptr;
    if (auto error = findMember((*choices)[0], "message", &rapidjson::Value::IsObject, message)) {
        return error;
    }
    if (message == nullptr) return "the completion's first choice has no message";
    const rapidjson::Value* value = nullptr;
    if (auto error = findMember(*message, "content", &rapidjson::Value::IsString, value)) {
        return error;
    }
    // A missing content string succeeds with empty content.
    if (value != nullptr) content = util::json::GetString(*value);
    return std::nullopt;
}

}  // namespace ogpt
