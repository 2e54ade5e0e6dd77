// Widget objects from hand-written agent files that nest without end.

#include <gtest/gtest.h>

#include <string>

#include "ui/agent_form.hpp"

namespace {

// A crash once: handing on the nested contents recursed once per level of nesting.
TEST(HostileWidgetObjects, DeeplyNestedContentsDecode) {
    constexpr int kDepth = 100000;
    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    ui::AgentWidget widget = ui::DecodeAgentWidget(R"({"type": "box", "Contents": [)" + arrays +
                                                   R"(, {"type": "label"}]})");
    EXPECT_EQ(widget.Type, "box");
    ASSERT_EQ(widget.Contents.size(), 2u);
    EXPECT_EQ(widget.Contents[0], arrays);
    EXPECT_EQ(widget.Contents[1], R"({"type":"label"})");
    EXPECT_TRUE(ui::DecodeAgentWidget(widget.Contents[0]).Type.empty());
}

}  // namespace
