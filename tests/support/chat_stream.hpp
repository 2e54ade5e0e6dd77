#pragma once
// Pieces of a streamed chat-completion answer, as the API sends them, for scripting a
// LoopbackServer.

#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.hpp"

namespace testing_support {

// The JSON of one chunk whose first choice's delta carries `piece` as its content.
std::string ChunkJson(std::string_view piece);
// "data: <json>\n\n"
std::string DataEvent(std::string_view json);
// "data: [DONE]\n\n"
std::string DoneEvent();

// A 200 event-stream response: one chunk per piece (each sent as its own HTTP chunk),
// then the end marker.
ScriptedResponse StreamResponse(const std::vector<std::string>& pieces);
// `bytes` compressed as an HTTP body with Content-Encoding "gzip", or "deflate" (zlib format).
std::string Compress(std::string_view bytes, std::string_view encoding);

// A response with that status and the API's error object carrying `message`.
ScriptedResponse ErrorResponse(int status, std::string_view message);

}  // namespace testing_support
