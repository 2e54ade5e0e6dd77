#include "ogpt/api_error.hpp"

#include <rapidjson/document.h>

#include "util/json.hpp"

namespace ogpt {

util::Error ReadApiError(std::string_view text, ApiError& out) {
    rapidjson::Document doc;
    if (auto error = util::json::ParseWhole(text, doc)) return error;
    const rapidjson::Value* inner = nullptr;
    util::json::ObjectReader outer;
    outer.Field("error", [&inner](const rapidjson::Value& v) {
        if (!v.IsObject()) return false;
        inner = &v;
        return true;
    });
    if (auto error = outer.Read(doc)) return error;
    if (inner == nullptr) return "the response holds no error object";
    // "code" may be a number or any other value; it is not needed, so it is not read.
    util::json::ObjectReader fields;
    fields.String("message", out.Message).String("type", out.Type).String("param", out.Param);
    fields.Read(*inner);  // a member of an unexpected type stays empty
    return std::nullopt;
}

}  // namespace ogpt
