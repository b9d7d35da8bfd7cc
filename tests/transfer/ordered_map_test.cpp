/*
 * Checks that OrderedMap<int> gives the same insertion order by key, by position and by iteration.
 * Each test builds its own maps, and contents() copies a map into a vector of pairs so that keys,
 * values and order are compared in one assertion. Equality is expected to depend on the order and
 * on where one key ends and the next begins.
 */
#include "transfer/ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaport {
namespace {

std::vector<std::pair<std::string, int>> contents(const OrderedMap<int>& map)
{
    std::vector<std::pair<std::string, int>> result;
    for (const auto& [key, value] : map) {
        result.emplace_back(key, value);
    }
    return result;
}

TEST(OrderedMap, KeepsInsertionOrderAndFindsEveryKeyAcrossGrowth)
{
    OrderedMap<int> map;
    std::vector<std::pair<std::string, int>> expected;
    // Keys that share long prefixes, one empty, one with a zero byte: enough to grow the table many times.
    for (int i = 0; i < 5000; ++i) {
        // 7919 and 5000 share no factor, so the numbers differ for every i yet come out of order:
        // i = 2 gives 838, i = 3 gives 3757.
        std::string key = i == 0 ? std::string() : "folder/sub/" + std::to_string(i * 7919 % 5000);
        // The length 3 keeps the zero byte; built from the bare literal, the string would end
        // after "a".
        if (i == 1) key = std::string("a\0b", 3);
        if (map.contains(key)) continue;
        map.set(key, i);
        expected.emplace_back(key, i);
    }
    EXPECT_EQ(contents(map), expected);
    for (std::size_t position = 0; position < expected.size(); ++position) {
        const auto& [key, value] = expected[position];
        ASSERT_NE(map.find(key), nullptr) << key;
        EXPECT_EQ(*map.find(key), value);
        EXPECT_EQ(map.position(key), position);
        EXPECT_EQ(map[position].first, key);
    }
    EXPECT_EQ(map.find("folder/sub/"), nullptr);
    // Differs from a stored key only after the zero byte, so a comparison stopping there would
    // find it.
    EXPECT_FALSE(map.contains(std::string("a\0c", 3)));
    EXPECT_EQ(map.position("missing"), std::nullopt);
}

TEST(OrderedMap, SettingAnExistingKeyReplacesItsValueInPlace)
{
    OrderedMap<int> map;
    map.set("a", 1);
    map.set("b", 2);
    map.set("c", 3);
    map.set("b", 20);
    EXPECT_EQ(contents(map), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 20}, {"c", 3}}));
}

TEST(OrderedMap, ClearedMapTakesNewKeysAndComparesByContentsInOrder)
{
    OrderedMap<int> map;
    map.set("old", 1);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains("old"));
    map.set("x", 1);
    map.set("y", 2);

    OrderedMap<int> same;
    same.set("x", 1);
    same.set("y", 2);
    OrderedMap<int> otherOrder;
    otherOrder.set("y", 2);
    otherOrder.set("x", 1);
    EXPECT_EQ(map, same);
    EXPECT_FALSE(map == otherOrder);
    // Keys that split the same characters differently are different keys.
    OrderedMap<int> split;
    split.set("xy", 1);
    split.set("", 2);
    EXPECT_FALSE(map == split);
}

} // namespace
} // namespace tessaport
