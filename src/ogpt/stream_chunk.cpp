#include "ogpt/stream_chunk.hpp"

namespace ogpt {

StreamChunkDecoder::StreamChunkDecoder() {
    chunkReader_.Field("choices", [this](const rapidjson::Value& v) {
        if (!v.IsArray()) return false;
        choices_ = &v;
        return true;
    });
    choiceReader_.Field("delta", [this](const rapidjson::Value& v) {
        if (!v.IsObject()) return false;
        delta_ = &v;
        return true;
    });
    deltaReader_.String("content", content_);
}

util::Error StreamChunkDecoder::Decode(std::string_view data, StreamChunk& out) {
    out = StreamChunk{};
    choices_ = nullptr;
    delta_ = nullptr;
    content_.clear();

    rapidjson::Document doc;
    if (auto error = util::json::ParseWhole(data, doc)) return error;
    if (auto error = chunkReader_.Read(doc)) return error;
    if (choices_ == nullptr || choices_->Empty()) return std::nullopt;

    out.HasChoices = true;
    const rapidjson::Value& first = (*choices_)[0];
    if (first.IsNull()) return std::nullopt;
    if (auto error = choiceReader_.Read(first)) return error;
    if (delta_ == nullptr) return std::nullopt;
    if (auto error = deltaReader_.Read(*delta_)) return error;
    out.Piece = std::move(content_);
    return std::nullopt;
}

}  // namespace ogpt
