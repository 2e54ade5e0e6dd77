#include "support/chat_stream.hpp"

#include "util/json.hpp"

namespace testing_support {

std::string ChunkJson(std::string_view piece) {
    return R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,)"
           R"("model":"gpt-3.5-turbo","choices":[{"index":0,"delta":{"content":)" +
           util::json::Quote(piece) + R"(},"finish_reason":null}]})";
}

std::string DataEvent(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

std::string DoneEvent() { return "data: [DONE]\n\n"; }

ScriptedResponse StreamResponse(const std::vector<std::string>& pieces) {
    ScriptedResponse response(200);
    response.Header("Content-Type", "text/event-stream");
    for (const auto& piece : pieces) response.Body(DataEvent(ChunkJson(piece)));
    response.Body(DoneEvent());
    return response;
}

ScriptedResponse ErrorResponse(int status, std::string_view message) {
    ScriptedResponse response(status, ScriptedResponse::Framing::ContentLength);
    response.Header("Content-Type", "application/json");
    response.Body(R"({"error":{"message":)" + util::json::Quote(message) +
                  R"(,"type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
    return response;
}

}  // namespace testing_support
