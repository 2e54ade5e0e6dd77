#pragma once
// The JSON object carried by each data line of a streamed answer. Only the first choice's
// delta content is used; other members, and members that are null, are passed over.

#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "util/error.hpp"

namespace ogpt {

struct StreamChunk {
    bool HasChoices = false;
    std::string Piece;      // the content of the first choice's delta; UTF-8 repaired
    bool Finished = false;  // the first choice carries a finish reason: the answer is whole
};

// A whole completion object, as a server that does not stream sends it: the content of the
// first choice's message. An error when the text is not such an object.
util::Error ReadCompletion(std::string_view text, std::string& content);

// Decodes chunk after chunk of one answer, reusing its memory between them: an answer
// can have tens of thousands of chunks.
class StreamChunkDecoder {
public:
    StreamChunkDecoder();
    StreamChunkDecoder(const StreamChunkDecoder&) = delete;
    StreamChunkDecoder& operator=(const StreamChunkDecoder&) = delete;

    // Decodes one data line into `out`; the error is the decoder's text.
    util::Error Decode(std::string_view data, StreamChunk& out);

private:
    char buffer_[8192];
    rapidjson::MemoryPoolAllocator<> allocator_;
};

}  // namespace ogpt
