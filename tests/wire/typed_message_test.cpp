/*
 * Checks command text in both directions and what is read from it. encodeTypedMessage puts the
 * name ahead of the fields; decodeTypedMessage splits them again into type, fields and a cut flag,
 * or gives nothing for text that is no command. readDataChannelCommand then turns a name and its
 * fields into typed members such as itemList and checksum. Bad input is expected to end in absent
 * values, not in exceptions, and the tables stream a row's text or name to identify a failure.
 */
#include "wire/typed_message.hpp"

#include "wire/bounded_json.hpp"
#include "wire/data_channel_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {
namespace {

using Json = nlohmann::ordered_json;

// Throws on malformed text, so a mistyped table row fails its test. The ordered type keeps members
// as written, which the order checks need.
Json parse(const std::string& text)
{
    return Json::parse(text);
}

// The deepest nesting of containers in `value`, counted as the reader does (the top at 0).
int maxDepth(const Json& value, int depth = 0)
{
    // For {"deep":[[]]} the result is 2: the object is at 0, the outer array at 1, the inner one
    // at 2. The function recurses, so it is used only on fields that were already cut to the
    // bound.
    int deepest = depth;
    if (value.is_structured()) {
        for (const auto& item : value) {
            deepest = std::max(deepest, maxDepth(item, depth + 1));
        }
    }
    return deepest;
}

struct EncodeCase {
    std::string name;
    // Null and an empty object both stand for no fields.
    Json fields;
    std::string expected;
};

TEST(TypedMessage, EncodesTypeFirstThenFieldsInOrder)
{
    const std::vector<EncodeCase> cases = {
        {"finished", Json::object(), R"({"type":"finished"})"},
        {"cancel", Json(), R"({"type":"cancel"})"},
        {"request_data", parse(R"({"id":"b/a","startpos":12})"), R"({"type":"request_data","id":"b/a","startpos":12})"},
        {"request_data", parse(R"({"startpos":12,"id":"b/a"})"), R"({"type":"request_data","startpos":12,"id":"b/a"})"},
        // A field named "type" cannot replace the command name.
        {"error", parse(R"({"type":"finished","x":1})"), R"({"type":"error","x":1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeTypedMessage(c.name, c.fields), c.expected) << c.expected;
}

TEST(TypedMessage, EncodingInvalidUtf8DoesNotThrow)
{
    Json fields = Json::object();
    // These two bytes never occur in UTF-8, and the JSON library's default dump() throws on them.
    // The test asks only that the result is still a readable command, not what becomes of the id.
    fields["id"] = std::string("bad\xff\xfe name");
    std::string text;
    ASSERT_NO_THROW(text = encodeTypedMessage("request_data", fields));
    auto command = decodeTypedMessage(text);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->type, "request_data");
}

TEST(TypedMessage, DecodesNameAndRemainingFieldsInOrder)
{
    struct Case {
        std::string text;
        std::string name;
        std::string fields;
    };
    const std::vector<Case> cases = {
        {R"({"type":"finished"})", "finished", "{}"},
        {R"({"type":"request_data","id":"x","startpos":3})", "request_data", R"({"id":"x","startpos":3})"},
        // "type" need not come first on receipt.
        {R"({"startpos":3,"type":"request_data","id":"x"})", "request_data", R"({"startpos":3,"id":"x"})"},
        // Unknown names decode; the engines ignore them.
        {R"({"type":"hello","n":[1,2]})", "hello", R"({"n":[1,2]})"},
        {R"({"type":""})", "", "{}"},
        {" \n{\"type\" : \"cancel\"}\n ", "cancel", "{}"},
    };
    for (const auto& c : cases) {
        auto command = decodeTypedMessage(c.text);
        ASSERT_TRUE(command.has_value()) << c.text;
        EXPECT_EQ(command->type, c.name) << c.text;
        // dump() writes compact text in stored order, so this shows that taking out "type" leaves
        // the other members in their places.
        EXPECT_EQ(command->fields.dump(), c.fields) << c.text;
    }
}

TEST(TypedMessage, DropsTextThatIsNotACommand)
{
    // The two rows with a NUL need their explicit lengths: the command is 19 characters, so 20
    // takes in the NUL and 24 the NUL and "junk". Built from the literal alone, both would end at
    // the NUL and be valid commands.
    const std::vector<std::string> cases = {
        "",
        "not json",
        R"({"type":"finished")",
        R"({"type":"finished"} trailing)",
        "[1,2]",
        R"("finished")",
        "42",
        "null",
        "{}",
        R"({"id":"x"})",
        R"({"type":null})",
        R"({"type":5})",
        R"({"type":true})",
        R"({"type":["finished"]})",
        R"({"type":{"name":"finished"}})",
        std::string("{\"type\":\"fin\xff\xfeished\"}"),
        // JSON has no raw NUL; nothing may hide after one.
        std::string("{\"type\":\"finished\"}\0", 20),
        std::string("{\"type\":\"finished\"}\0junk", 24),
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const auto& text : cases) {
        std::optional<TypedMessage> command;
        ASSERT_NO_THROW(command = decodeTypedMessage(text)) << text.substr(0, 40);
        EXPECT_FALSE(command.has_value()) << text.substr(0, 40);
    }
}

// Deep nesting costs no stack: what lies deeper than the bound is left out, and a message
// so cut gives no list, request or proof, whatever its kind.
TEST(TypedMessage, LeavesOutWhatIsNestedBeyondTheBoundAndSaysSo)
{
    // nested(3) gives [[[]]]. As a member of the top object, which is at depth 0, its innermost
    // array lies at depth 3, so nested(jsonDepthLimit) just fits.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string name;
        std::string text;
        bool cut;
    };
    // The data_list row has to stay last, as it is taken up again through back() after the loop.
    const std::vector<Case> cases = {
        {"within the bound", R"({"type":"x","deep":)" + nested(jsonDepthLimit) + "}", false},
        {"one past the bound", R"({"type":"x","deep":)" + nested(jsonDepthLimit + 1) + "}", true},
        {"far past the bound", R"({"type":"x","deep":)" + nested(100000) + "}", true},
        {"in a list entry", R"({"type":"data_list","data":[{"id":"a","size":1,"m":)" + nested(100000) + "}]}", true},
    };
    for (const auto& c : cases) {
        auto command = decodeTypedMessage(c.text);
        // A cut message still decodes; the flag is what tells it from a complete one.
        ASSERT_TRUE(command.has_value()) << c.name;
        EXPECT_EQ(command->cut, c.cut) << c.name;
        EXPECT_LE(maxDepth(command->fields), jsonDepthLimit) << c.name;
    }

    auto list = decodeTypedMessage(cases.back().text);
    ASSERT_TRUE(list.has_value());
    const DataChannelCommand read = readDataChannelCommand(std::move(*list));
    EXPECT_EQ(read.name, commandDataList);
    EXPECT_FALSE(read.itemList.has_value());
}

// A checksum is read only with a text id; a digest only as 64 hex digits, else the item goes
// unchecked rather than failing.
TEST(DataChannelCommandChecksum, ReadsTheIdAndOnlyAWholeHexDigest)
{
    const std::string zeros(64, '0');
    const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    struct Case {
        std::string name;
        Json fields;
        bool read;
        bool hasDigest;
    };
    // Each digest row breaks one rule: substr(1) leaves 63 digits, and the "g" in front brings
    // that back to 64, so there only the character is wrong.
    const std::vector<Case> cases = {
        {"lower and upper hex", {{"id", "a"}, {"sha256", digits}}, true, true},
        {"no digest", {{"id", "a"}}, true, false},
        {"one digit short", {{"id", "a"}, {"sha256", zeros.substr(1)}}, true, false},
        {"not hex", {{"id", "a"}, {"sha256", "g" + zeros.substr(1)}}, true, false},
        {"digest not a text", {{"id", "a"}, {"sha256", 5}}, true, false},
        {"no id", {{"sha256", zeros}}, false, false},
        {"id not a text", {{"id", 3}, {"sha256", zeros}}, false, false},
    };
    for (const auto& c : cases) {
        const DataChannelCommand read = readDataChannelCommand(std::string(commandChecksum), c.fields);
        ASSERT_EQ(read.checksum.has_value(), c.read) << c.name;
        if (!c.read) continue;
        EXPECT_EQ(read.checksum->id, "a") << c.name;
        EXPECT_EQ(read.checksum->sha256.has_value(), c.hasDigest) << c.name;
    }

    // The 64 digits are 32 bytes, from the pair 00 to the pair FF. Their second half is in upper
    // case, so writing them again shows the change to lower case.
    const ItemChecksum sent{"a", readChecksum(Json{{"id", "a"}, {"sha256", digits}})->sha256};
    EXPECT_EQ(sent.sha256->front(), 0x00);
    EXPECT_EQ(sent.sha256->back(), 0xff);
    // Written in lower case, and read back the same.
    EXPECT_EQ(checksumFields(sent)["sha256"], "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_EQ(readChecksum(checksumFields(sent))->sha256, sent.sha256);
}

} // namespace
} // namespace tessaport
