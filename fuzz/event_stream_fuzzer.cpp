// The body of a completion response, as any server might send it. The first byte gives the
// size of the pieces the transport hands over (0: all at once), the second whether the body
// ends normally (even) or with a reading failure (odd); the rest is the body. The pieces go
// through the reader and the chunk decoder as the completion call drives them, and the whole
// body through the error-object reader, as for a rejected status.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ogpt/api_error.hpp"
#include "ogpt/event_stream_reader.hpp"
#include "ogpt/stream_chunk.hpp"

namespace {

using Kind = ogpt::EventStreamReader::Kind;

void check(bool condition) {
    if (!condition) std::abort();
}

void readBody(std::string_view body, std::size_t pieceSize, bool failedRead) {
    ogpt::EventStreamReader reader;
    ogpt::StreamChunkDecoder decoder;
    ogpt::StreamChunk chunk;
    std::size_t fed = 0;
    bool finished = false;
    for (;;) {
        ogpt::EventStreamReader::Event event = reader.Next();
        if (event.kind == Kind::NeedMore) {
            check(!finished);  // after the end of the body every read has an answer
            if (fed == body.size()) {
                reader.FinishBody(failedRead ? util::Error("connection reset") : std::nullopt);
                finished = true;
            } else {
                std::size_t take =
                    pieceSize == 0 ? body.size() - fed : std::min(pieceSize, body.size() - fed);
                reader.Feed(body.substr(fed, take));
                fed += take;
            }
            continue;
        }
        if (event.kind == Kind::Data) {
            if (decoder.Decode(event.data, chunk)) return;  // a reading failure ends the call
            if (!chunk.HasChoices) return;
            continue;
        }
        if (event.kind == Kind::Error) {
            check(!event.error.empty());
            return;
        }
        // The end is final.
        check(reader.Next().kind == Kind::End);
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t pieceSize = data[0];
    bool failedRead = (data[1] & 1) != 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    readBody(body, pieceSize, failedRead);

    ogpt::ApiError error;
    (void)ogpt::ReadApiError(body, error);
    return 0;
}
