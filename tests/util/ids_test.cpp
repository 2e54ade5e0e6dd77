/*
 * Checks that NewUUID yields a lowercase version-4 UUID, and that NewShortID yields a 13 to 22
 * character string from an alphabet lacking 0, 1, I, O and l that differs between two calls.
 */
#include "util/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(IdentifiersTest, UuidAndShortIdForms) {
    EXPECT_TRUE(std::regex_match(
        util::NewUUID(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    std::string id = util::NewShortID();
    EXPECT_GE(id.size(), 13u);
    EXPECT_LE(id.size(), 22u);
    EXPECT_EQ(id.find_first_not_of("23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"),
              std::string::npos);
    EXPECT_NE(util::NewShortID(), id);
}

}  // namespace
