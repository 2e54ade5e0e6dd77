// Widget objects come from hand-written agent files; the decoder must take any bytes, and the
// nested objects it hands back must decode again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/agent_form.hpp"

namespace {

void decodeTree(std::string_view raw, int depth) {
    ui::AgentWidget widget = ui::DecodeAgentWidget(raw);
    if (depth == 0) return;
    for (const auto& child : widget.Contents) decodeTree(child, depth - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A form builder follows nested widgets; a few levels show what the decoder hands on.
    decodeTree(std::string_view(reinterpret_cast<const char*>(data), size), 4);
    return 0;
}
