/*
 * Splits fed bytes into lines in buffer_ from position_ on and hands out one data line per Next
 * call. Every other line is joined into errorBuffer_, so that an API error object can be reported
 * once FinishBody marks the body's end. The end marker, an over-long line or too many non-data
 * lines end the stream for good through ended_ or failed_.
 */
#include "ogpt/event_stream_reader.hpp"

#include "ogpt/api_error.hpp"

namespace ogpt {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";
// Only error objects are looked for in the buffer; these are small, so a longer buffer is
// not kept growing.
constexpr std::size_t kMaxErrorBuffer = 1024 * 1024;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void EventStreamReader::Feed(std::string_view bytes) {
    // Consumed lines are dropped only here, never in Next, so the data view that Next returns
    // stays valid until the next Feed.
    if (position_ > 0) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
    buffer_.append(bytes);
}

void EventStreamReader::FinishBody(util::Error readError) {
    bodyFinished_ = true;
    readError_ = std::move(readError);
}

EventStreamReader::Event EventStreamReader::Next() {
    for (;;) {
        if (ended_) return {Kind::End, {}, {}};
        if (failed_) return {Kind::Error, {}, *failed_};

        std::size_t lineEnd = buffer_.find('\n', position_);
        if (lineEnd == std::string::npos) {
            if (bodyFinished_) return atBodyEnd();
            // A line without its line feed waits for more bytes unless it already exceeds
            // kMaxLineBytes; then failed_ is set and the next pass of the loop returns it as
            // Error.
            if (buffer_.size() - position_ > kMaxLineBytes) {
                failed_ = "stream line too long";
                continue;
            }
            return {Kind::NeedMore, {}, {}};
        }
        std::string_view line =
            trim(std::string_view(buffer_).substr(position_, lineEnd - position_));
        position_ = lineEnd + 1;

        if (line.starts_with(kDataPrefix)) {
            emptyLines_ = 0;
            std::string_view data = line.substr(kDataPrefix.size());
            if (data == kDoneMarker) {
                ended_ = true;
                sawDone_ = true;
                continue;
            }
            return {Kind::Data, data, {}};
        }
        if (errorBuffer_.size() < kMaxErrorBuffer) errorBuffer_.append(line);
        if (++emptyLines_ > kMaxEmptyLines) failed_ = "stream has sent too many empty messages";
    }
}

EventStreamReader::Event EventStreamReader::atBodyEnd() {
    // Text after the last line feed is never used.
    ApiError apiError;
    // The joined non-data lines are checked first, then the read error; when neither gives a
    // failure, the body's end counts as the stream's end even without the end marker.
    if (!errorBuffer_.empty() && !ReadApiError(errorBuffer_, apiError)) {
        failed_ = "error, " + apiError.Message;
    } else if (readError_) {
        failed_ = readError_;
    } else {
        ended_ = true;
    }
    // Next now finds ended_ or failed_ set and returns End or Error.
    return Next();
}

}  // namespace ogpt
