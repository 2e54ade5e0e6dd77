#pragma once
// Turns the bytes of a streamed answer into data lines, the end marker and reading failures.
// Bytes are fed as the transport delivers them, cut anywhere; lines are taken one at a time,
// so the caller acts on each data line before the next one is looked at.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ogpt {

class EventStreamReader {
public:
    // Non-data lines in a row (since the last data line) that are tolerated.
    static constexpr int kMaxEmptyLines = 300;
    // A line longer than this without a line feed is a reading failure.
    static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

    enum class Kind {
        NeedMore,  // feed more bytes, or tell the reader that the body ended
        Data,      // `data` holds what follows "data: " on the line
        End,       // the stream has ended; every later call says so again
        Error,     // reading failed with `error`
    };
    struct Event {
        Kind kind;
        std::string_view data;  // valid until the next call of Feed or Next
        std::string error;
    };

    void Feed(std::string_view bytes);
    // The body cannot be read any further: normally (`readError` empty) or with a failure.
    void FinishBody(util::Error readError);
    Event Next();
    // The stream ended with its end marker, not only with the end of the body.
    bool SawDoneMarker() const { return sawDone_; }

private:
    Event atBodyEnd();

    std::string buffer_;
    std::size_t position_ = 0;
    std::string errorBuffer_;  // every non-data line of the call, joined without separators
    int emptyLines_ = 0;
    bool bodyFinished_ = false;
    util::Error readError_;
    bool ended_ = false;
    bool sawDone_ = false;
    util::Error failed_;
};

}  // namespace ogpt
