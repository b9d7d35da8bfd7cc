#include "server/secret_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace tessaport {
namespace {

bool allOf(const std::string& text, const char* allowed)
{
    return std::all_of(text.begin(), text.end(), [&](char c) { return std::strchr(allowed, c) != nullptr; });
}

// Draws come from a pool refilled in blocks: many draws cross several refills,
// and no bytes may be handed out twice.
TEST(SecretGeneratorTest, SecretsAreDistinctAcrossManyDraws)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string secret = generateSecret();
        ASSERT_EQ(secret.size(), 32U);
        ASSERT_TRUE(allOf(secret, "0123456789abcdef")) << secret;
        ASSERT_TRUE(seen.insert(secret).second) << "drawn twice: " << secret;
    }
}

TEST(SecretGeneratorTest, CodesAreSixDigitsAndVary)
{
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string code = generateCode();
        ASSERT_EQ(code.size(), 6U);
        ASSERT_TRUE(allOf(code, "0123456789")) << code;
        seen.insert(code);
    }
    // 500 draws from a million values: repeats are rare, a stuck generator gives one value.
    EXPECT_GT(seen.size(), 450U);
}

} // namespace
} // namespace tessaport
