/*
 * Builds the server-sent-event bytes of a streamed chat-completion answer and packages them as
 * ScriptedResponse scripts for a LoopbackServer. ChunkJson wraps a piece of text in a chunk
 * object, and DataEvent frames that object as one event. StreamResponse sends each piece as its
 * own Body step and ends with the done event. Compress produces gzip or zlib bodies, and
 * ErrorResponse builds a fixed-length JSON error body.
 */
#include "support/chat_stream.hpp"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

#include "util/json.hpp"

namespace testing_support {

std::string ChunkJson(std::string_view piece) {
    // The piece is passed through util::json::Quote and becomes the delta's content value; every
    // other field of the chunk is fixed text.
    return R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,)"
           R"("model":"gpt-3.5-turbo","choices":[{"index":0,"delta":{"content":)" +
           util::json::Quote(piece) + R"(},"finish_reason":null}]})";
}

std::string DataEvent(std::string_view json) {
    return "data: " + std::string(json) + "\n\n";
}

std::string DoneEvent() {
    return "data: [DONE]\n\n";
}

ScriptedResponse StreamResponse(const std::vector<std::string>& pieces) {
    // This uses the default Chunked framing, so each Body step below goes out as a separate HTTP
    // chunk.
    ScriptedResponse response(200);
    response.Header("Content-Type", "text/event-stream");
    for (const auto& piece : pieces) response.Body(DataEvent(ChunkJson(piece)));
    response.Body(DoneEvent());
    return response;
}

std::string Compress(std::string_view bytes, std::string_view encoding) {
    // Only "gzip" selects the gzip format; any other encoding, such as "deflate", gets the zlib
    // format.
    GZlibCompressorFormat format =
        encoding == "gzip" ? G_ZLIB_COMPRESSOR_FORMAT_GZIP : G_ZLIB_COMPRESSOR_FORMAT_ZLIB;
    // A level of -1 asks zlib for its default level. The unique_ptr releases the compressor on
    // every exit, including the throw.
    std::unique_ptr<GZlibCompressor, decltype(&g_object_unref)> compressor(
        g_zlib_compressor_new(format, -1), g_object_unref);
    std::string out;
    char buffer[4096];
    gsize read = 0;
    for (;;) {
        gsize written = 0;
        GError* error = nullptr;
        // The whole remaining input is offered with INPUT_AT_END each time, and output comes out
        // at most 4096 bytes per call. The loop repeats until the converter reports FINISHED.
        GConverterResult result = g_converter_convert(
            G_CONVERTER(compressor.get()), bytes.data() + read, bytes.size() - read, buffer,
            sizeof buffer, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
        if (result == G_CONVERTER_ERROR) {
            // The message is copied before the GError is freed, because it points into that error.
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("compressing failed: " + message);
        }
        out.append(buffer, written);
        // After the consumed input is dropped, `read` is reset to 0 because the view now starts at
        // the first unconsumed byte.
        bytes.remove_prefix(read);
        read = 0;
        if (result == G_CONVERTER_FINISHED) return out;
    }
}

ScriptedResponse ErrorResponse(int status, std::string_view message) {
    // ContentLength framing sends the whole error object as one body with its exact length, not as
    // chunks.
    ScriptedResponse response(status, ScriptedResponse::Framing::ContentLength);
    response.Header("Content-Type", "application/json");
    response.Body(R"({"error":{"message":)" + util::json::Quote(message) +
                  R"(,"type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
    return response;
}

}  // namespace testing_support
