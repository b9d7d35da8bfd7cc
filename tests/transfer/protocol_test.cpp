/*
 * Checks the messages of a transfer in both directions: item lists split into JSON parts and
 * gathered again, requests for data, and binary messages that begin with an eight-byte position.
 * What the builders make is compared with exact text or bytes, and round trips feed it back
 * through the readers. A list is gathered by passing its parts in order to takeItemList with the
 * same intake and the same two maps, which fill up as the parts arrive. Malformed input is
 * expected to give an invalid outcome or an empty optional, not an exception.
 */
#include "transfer/protocol.hpp"
#include "wire/typed_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {
namespace {

// Every "data_list" message of a list, in order.
std::vector<Json> buildItemList(const ItemSizes& sizes, const ItemAttributes& attributes)
{
    std::vector<Json> messages;
    // An empty list still counts as one part, so there is a message to send for it too.
    for (std::size_t part = 0; part < itemListPartCount(sizes); ++part) {
        messages.push_back(buildItemListPart(sizes, attributes, part));
    }
    return messages;
}

Json parse(const std::string& text)
{
    return Json::parse(text);
}

// Names come in the object's own order, so comparing them checks the order of the members as well
// as their presence.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// ---- Item list ----

ItemSizes numberedSizes(std::size_t count)
{
    ItemSizes sizes;
    // Sizes are seven times the index (item 3 has 21), so a size that lands on the wrong entry
    // shows in a comparison.
    for (std::size_t i = 0; i < count; ++i)
        sizes.set("dir/item" + std::to_string(i), static_cast<std::int64_t>(i * 7));
    return sizes;
}

TEST(ProtocolItemList, SplitsOnlyAboveOneHundredEntries)
{
    struct Case {
        std::size_t items;
        // Entries expected in each message; the length of this vector is the expected number of
        // messages.
        std::vector<std::size_t> partEntries;
    };
    // The counts sit around the limit of 100: 100 entries stay in one message, 101 push a single
    // entry into a second, and 200 fill two without an empty third.
    const std::vector<Case> cases = {
        {0, {0}}, {1, {1}}, {100, {100}}, {101, {100, 1}}, {200, {100, 100}}, {250, {100, 100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        auto messages = buildItemList(numberedSizes(c.items), {});
        ASSERT_EQ(messages.size(), c.partEntries.size());
        // Runs on from one message to the next, so its final value shows that no entry was lost at
        // the end.
        std::size_t next = 0;
        for (std::size_t part = 0; part < messages.size(); ++part) {
            const Json& fields = messages[part];
            // A list that fits one message carries no part numbers; the receiver takes such a
            // message as the whole list.
            if (messages.size() == 1) {
                EXPECT_EQ(keysOf(fields), (std::vector<std::string>{"data", "checksums"}));
            } else {
                EXPECT_EQ(keysOf(fields), (std::vector<std::string>{"part", "part_size", "data", "checksums"}));
                EXPECT_EQ(fields["part"], part);
                EXPECT_EQ(fields["part_size"], messages.size());
            }
            ASSERT_EQ(fields["data"].size(), c.partEntries[part]);
            // Entries follow on without gaps or repeats across the parts.
            for (const auto& entry : fields["data"])
                EXPECT_EQ(entry["id"], "dir/item" + std::to_string(next++));
        }
        EXPECT_EQ(next, c.items);
    }
}

TEST(ProtocolItemList, EntryIsIdSizeThenModifiedTime)
{
    ItemSizes sizes;
    sizes.set("b.txt", 5);
    sizes.set("a/c.bin", 0);
    sizes.set("z", 9);
    ItemAttributes attributes;
    attributes.set("b.txt", ItemAttribute{1700000000});
    attributes.set("z", ItemAttribute{3});
    // Only the ids in the sizes make entries, so this attribute must not appear in the message.
    attributes.set("not-listed", ItemAttribute{1});

    auto messages = buildItemList(sizes, attributes);
    ASSERT_EQ(messages.size(), 1u);
    // The whole text is compared because the order of the members counts, and because an item
    // without an attribute must have no "modifiedTime" at all.
    EXPECT_EQ(messages[0].dump(),
              R"({"data":[{"id":"b.txt","size":5,"modifiedTime":1700000000},)"
              R"({"id":"a/c.bin","size":0},)"
              R"({"id":"z","size":9,"modifiedTime":3}],"checksums":"sha256"})");
}

// Both maps start with a stale entry, so a test can see that an accepted list replaces the old one
// and a refused list leaves it alone.
class ProtocolTakeItemList : public ::testing::Test {
protected:
    ProtocolTakeItemList()
    {
        sizes.set("stale", 1);
        attributes.set("stale", ItemAttribute{1});
    }

    // Takes one message through reading and gathering. A text the reader cannot use still goes on
    // to takeItemList, so the outcome covers both steps.
    ItemListOutcome take(const std::string& fieldsText)
    {
        return takeItemList(readItemListPart(parse(fieldsText)), intake, sizes, attributes);
    }

    // Carries the progress of a list from one part to the next; successive calls of take()
    // therefore continue the same list unless a test resets it.
    ItemListIntake intake;
    ItemSizes sizes;
    ItemAttributes attributes;
};

TEST_F(ProtocolTakeItemList, RoundTripsASplitListThroughTheWire)
{
    ItemSizes sent = numberedSizes(250);
    ItemAttributes sentAttributes;
    sentAttributes.set("dir/item3", ItemAttribute{1700000000});
    sentAttributes.set("dir/item240", ItemAttribute{5});

    // At 100 entries a part, 250 items make three messages. The two attributes belong to the first
    // part (item 3) and the last (item 240), so they must survive later parts and arrive with
    // them.
    auto messages = buildItemList(sent, sentAttributes);
    ASSERT_EQ(messages.size(), 3u);
    std::vector<ItemListOutcome> outcomes;
    for (const auto& fields : messages) {
        auto command = decodeTypedMessage(encodeTypedMessage(commandDataList, fields));
        ASSERT_TRUE(command.has_value());
        ASSERT_EQ(command->type, commandDataList);
        // The type is checked before this call because the command is moved into the reader.
        outcomes.push_back(
            takeItemList(readDataChannelCommand(std::move(*command)).itemList, intake, sizes, attributes));
    }
    EXPECT_EQ(outcomes,
              (std::vector{ItemListOutcome::incomplete, ItemListOutcome::incomplete, ItemListOutcome::complete}));
    // Equality with the sent maps also proves that the stale entries are gone.
    EXPECT_EQ(sizes, sent);
    EXPECT_EQ(attributes, sentAttributes);
}

TEST_F(ProtocolTakeItemList, UnsplitMessageIsACompleteListReplacingTheOldOne)
{
    // Without "part" and "part_size" the message is the whole list. Entry "c" has a time that is
    // not a number: the entry stays and only its time is dropped.
    EXPECT_EQ(take(R"({"data":[{"id":"a","size":3},{"id":"b","size":0,"modifiedTime":7,"path":"/x"},)"
                   R"({"id":"c","size":1,"modifiedTime":"soon"}]})"),
              ItemListOutcome::complete);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], (ItemSizes::Entry{"a", 3}));
    EXPECT_EQ(sizes[1], (ItemSizes::Entry{"b", 0}));
    // Only an integer "modifiedTime" is kept; other members are not the receiver's concern.
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].first, "b");
    EXPECT_EQ(attributes[0].second, ItemAttribute{7});
}

TEST_F(ProtocolTakeItemList, MissingDataIsAnEmptyList)
{
    EXPECT_EQ(take("{}"), ItemListOutcome::complete);
    // An empty list replaces the old one like any other, so the stale entries go too.
    EXPECT_TRUE(sizes.empty());
    EXPECT_TRUE(attributes.empty());
}

TEST_F(ProtocolTakeItemList, PartZeroEmptiesTheMapsAndTheOthersFollowInOrder)
{
    // The maps change as soon as part 0 is taken, not when the list is complete. Until the outcome
    // is complete they hold only the beginning of the new list.
    EXPECT_EQ(take(R"({"part":0,"part_size":2,"data":[{"id":"b","size":4}]})"), ItemListOutcome::incomplete);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], (ItemSizes::Entry{"b", 4}));
    EXPECT_TRUE(attributes.empty());
    EXPECT_EQ(take(R"({"part":1,"part_size":2,"data":[{"id":"c","size":5}]})"), ItemListOutcome::complete);
    EXPECT_EQ(sizes.size(), 2u);
}

// A list whose parts repeat, skip or change their count could go on for ever.
TEST(ProtocolItemListParts, OutOfOrderPartsMakeTheListInvalid)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::int64_t, std::int64_t>> parts; // part, part count
        // Outcome of the last part given; those of the earlier parts are overwritten in the loop.
        ItemListOutcome last;
    };
    const std::vector<Case> cases = {
        {"in order", {{0, 3}, {1, 3}, {2, 3}}, ItemListOutcome::complete},
        {"starts after part 0", {{1, 3}}, ItemListOutcome::invalid},
        {"part 0 again", {{0, 3}, {0, 3}}, ItemListOutcome::invalid},
        {"a part again", {{0, 3}, {1, 3}, {1, 3}}, ItemListOutcome::invalid},
        {"a part skipped", {{0, 3}, {2, 3}}, ItemListOutcome::invalid},
        {"another count", {{0, 3}, {1, 4}}, ItemListOutcome::invalid},
    };
    for (const auto& c : cases) {
        // Each case gets its own intake and maps, so the progress of one sequence cannot decide
        // the outcome of the next.
        ItemListIntake intake;
        ItemSizes sizes;
        ItemAttributes attributes;
        ItemListOutcome outcome = ItemListOutcome::incomplete;
        for (const auto& [part, count] : c.parts) {
            // The part is built directly, without JSON, so that only the part numbers can make it
            // invalid.
            outcome = takeItemList(ItemListPart{part, count, {{"p" + std::to_string(part), 1, Json::object()}}}, intake,
                                   sizes, attributes);
        }
        EXPECT_EQ(outcome, c.last) << c.name;
    }
}

TEST_F(ProtocolTakeItemList, RejectsMalformedListsWithoutTouchingTheMaps)
{
    // The texts go from a wrong outer type, through unusable entries, ids and sizes, to unusable
    // part numbers. 9007199254740992 is one above the largest size, 9223372036854775808 is one
    // above what a signed 64-bit integer holds, and 1.0 is refused although its value is whole. A
    // "part" of 1 without "part_size" fails because the list then has a single part, numbered 0.
    const std::vector<std::string> cases = {
        "null",
        "[]",
        R"("data")",
        R"({"data":null})",
        R"({"data":{"id":"a","size":1}})",
        R"({"data":"a"})",
        R"({"data":[{"id":"a","size":1},5]})",
        R"({"data":[{"id":"a","size":1},[]]})",
        R"({"data":[{"size":1}]})",
        R"({"data":[{"id":null,"size":1}]})",
        R"({"data":[{"id":7,"size":1}]})",
        R"({"data":[{"id":"","size":1}]})",
        R"({"data":[{"id":"a"}]})",
        R"({"data":[{"id":"a","size":null}]})",
        R"({"data":[{"id":"a","size":"1"}]})",
        R"({"data":[{"id":"a","size":1.5}]})",
        R"({"data":[{"id":"a","size":1.0}]})",
        R"({"data":[{"id":"a","size":-1}]})",
        R"({"data":[{"id":"a","size":9223372036854775808}]})",
        R"({"data":[{"id":"a","size":18446744073709551616}]})",
        R"({"data":[{"id":"a","size":1e30}]})",
        R"({"data":[{"id":"a","size":9007199254740992}]})",
        R"({"part":0,"part_size":20001,"data":[]})",
        R"({"part":"0","data":[]})",
        R"({"part":null,"data":[]})",
        R"({"part":0.0,"data":[]})",
        R"({"part":-1,"part_size":2,"data":[]})",
        R"({"part":9223372036854775808,"part_size":2,"data":[]})",
        R"({"part_size":"1","data":[]})",
        R"({"part_size":0,"data":[]})",
        R"({"part_size":-1,"data":[]})",
        R"({"part_size":9223372036854775808,"data":[]})",
        R"({"part":1,"data":[]})",
        R"({"part":2,"part_size":2,"data":[]})",
        R"({"part":3,"part_size":2,"data":[]})",
    };
    // Where a good entry comes before a bad one, the good one must not be stored either: the maps
    // have to equal these copies after each text.
    const ItemSizes sizesBefore = sizes;
    const ItemAttributes attributesBefore = attributes;
    for (const auto& text : cases) {
        // Starts as the opposite of what is expected, so the check below cannot pass on the
        // initial value.
        ItemListOutcome outcome = ItemListOutcome::complete;
        ASSERT_NO_THROW(outcome = take(text)) << text;
        EXPECT_EQ(outcome, ItemListOutcome::invalid) << text;
        EXPECT_EQ(sizes, sizesBefore) << text;
        EXPECT_EQ(attributes, attributesBefore) << text;
    }
}

TEST_F(ProtocolTakeItemList, AcceptsTheLargestSizes)
{
    // Part 0 of 20000 can only be incomplete; what matters is that the largest part count and the
    // largest size, 2^53 - 1, are both accepted.
    EXPECT_EQ(take(R"({"part":0,"part_size":20000,"data":[{"id":"a","size":9007199254740991}]})"),
              ItemListOutcome::incomplete);
    ASSERT_NE(sizes.find("a"), nullptr);
    EXPECT_EQ(*sizes.find("a"), itemSizeLimit);
}

// Sizes that add up beyond what a size can be would overflow the receiver's totals; a
// text is held in memory whole.
TEST_F(ProtocolTakeItemList, RefusesTotalsAndTextsBeyondTheirBounds)
{
    // Each pair of cases steps over a bound by one: a total of 2^53 - 1 is accepted and 2^53
    // refused, a text of 16777216 is accepted and 16777217 refused. The second list is refused for
    // its sum alone, as each of its sizes would pass by itself.
    const std::vector<std::pair<std::string, ItemListOutcome>> cases = {
        {R"({"data":[{"id":"a","size":9007199254740991},{"id":"b","size":0}]})", ItemListOutcome::complete},
        {R"({"data":[{"id":"a","size":9007199254740991},{"id":"b","size":1}]})", ItemListOutcome::invalid},
        {R"({"data":[{"id":".tessaport_text","size":16777216}]})", ItemListOutcome::complete},
        {R"({"data":[{"id":".tessaport_text","size":16777217}]})", ItemListOutcome::invalid},
    };
    for (const auto& [text, expected] : cases) {
        // Each case is a new list, so the progress of the one before must not carry over.
        intake = {};
        EXPECT_EQ(take(text), expected) << text;
    }
}

// Part `index` of a list of `count` entries, as the sender builds them: itemListPartEntries each.
ItemListPart partOfEntries(std::int64_t count, std::int64_t index)
{
    const auto perPart = static_cast<std::int64_t>(itemListPartEntries);
    // The division rounds up: with 100 entries a part, 101 entries give (101 + 99) / 100 = 2
    // parts.
    ItemListPart part{index, (count + perPart - 1) / perPart, {}};
    // The last part stops at the count: part 1 of 101 entries runs from 100 up to 101 and holds
    // one entry.
    for (std::int64_t i = index * perPart; i < std::min(count, (index + 1) * perPart); ++i) {
        part.entries.push_back({"f" + std::to_string(i), 1, Json::object()});
    }
    return part;
}

TEST(ProtocolItemListBounds, AMillionEntriesPassThroughTheWireAndOnePastTheBoundIsRefused)
{
    {
        // The inner block ends the life of these large maps before the second half of the test
        // fills its own.
        ItemSizes sent;
        ItemAttributes sentAttributes;
        for (int i = 0; i < 1'000'000; ++i) {
            const std::string id = "folder/photo" + std::to_string(i) + ".jpg";
            sent.set(id, i);
            sentAttributes.set(id, ItemAttribute{1700000000 + i});
        }
        ItemListIntake intake;
        ItemSizes sizes;
        ItemAttributes attributes;
        // Starts as invalid, so a list that produced no messages at all would fail the check after
        // the loop.
        ItemListOutcome outcome = ItemListOutcome::invalid;
        for (const Json& fields : buildItemList(sent, sentAttributes)) {
            auto command = decodeTypedMessage(encodeTypedMessage(commandDataList, fields));
            ASSERT_TRUE(command.has_value());
            outcome = takeItemList(readDataChannelCommand(std::move(*command)).itemList, intake, sizes, attributes);
            ASSERT_NE(outcome, ItemListOutcome::invalid);
        }
        EXPECT_EQ(outcome, ItemListOutcome::complete);
        EXPECT_EQ(sizes, sent);
    }

    ItemListIntake intake;
    ItemSizes sizes;
    ItemAttributes attributes;
    std::vector<ItemListOutcome> outcomes;
    const std::int64_t pastTheBound = itemListEntriesLimit + 1;
    // Runs while a part's first entry lies below the count, which gives as many parts as
    // partOfEntries announces: for 101 entries, index 0 and 1 but not 2.
    for (std::int64_t index = 0; index * static_cast<std::int64_t>(itemListPartEntries) < pastTheBound; ++index) {
        outcomes.push_back(takeItemList(partOfEntries(pastTheBound, index), intake, sizes, attributes));
    }
    // The entry past the bound is the very last one, so it arrives in the last part. Removing that
    // outcome leaves the earlier parts, all of which must have been taken.
    EXPECT_EQ(outcomes.back(), ItemListOutcome::invalid);
    outcomes.pop_back();
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), ItemListOutcome::incomplete),
              static_cast<std::ptrdiff_t>(outcomes.size()))
        << "refused only at the entry past the bound";
}

// ---- Data requests ----

TEST(ProtocolDataRequest, ReadsIdAndStartPosition)
{
    struct Case {
        std::string fields;
        std::string id;
        std::int64_t startpos;
    };
    // The order of the members is free and unknown ones are ignored. A start position may reach
    // the largest signed 64-bit value, well above the limit for item sizes.
    const std::vector<Case> cases = {
        {R"({"id":"dir/a.txt","startpos":0})", "dir/a.txt", 0},
        {R"({"startpos":255744,"id":".tessaport_text"})", ".tessaport_text", 255744},
        {R"({"id":"a","startpos":9223372036854775807,"more":1})", "a", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        auto request = readDataRequest(parse(c.fields));
        ASSERT_TRUE(request.has_value()) << c.fields;
        EXPECT_EQ(request->id, c.id);
        EXPECT_EQ(request->startpos, c.startpos);
    }
}

TEST(ProtocolDataRequest, DropsUnusableRequests)
{
    // Both members are required and neither is converted: a number is no id, and "0" is no
    // position. The last two positions are too large for a signed 64-bit integer.
    const std::vector<std::string> cases = {
        "null",
        "[]",
        "{}",
        R"({"startpos":0})",
        R"({"id":null,"startpos":0})",
        R"({"id":3,"startpos":0})",
        R"({"id":["a"],"startpos":0})",
        R"({"id":"a"})",
        R"({"id":"a","startpos":null})",
        R"({"id":"a","startpos":"0"})",
        R"({"id":"a","startpos":0.5})",
        R"({"id":"a","startpos":-1})",
        R"({"id":"a","startpos":9223372036854775808})",
        R"({"id":"a","startpos":1e300})",
    };
    for (const auto& text : cases) {
        std::optional<DataRequest> request;
        ASSERT_NO_THROW(request = readDataRequest(parse(text))) << text;
        EXPECT_FALSE(request.has_value()) << text;
    }
}

// ---- Binary messages ----

TEST(ProtocolBinary, DataPartIsBigEndianPositionThenPayload)
{
    // The payload holds a zero byte and 0xff, to show that it follows the position unchanged.
    const std::uint8_t payload[] = {0xde, 0xad, 0x00, 0xff};
    EXPECT_EQ(encodeDataPart(0x0102030405060708, payload, sizeof payload),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xde, 0xad, 0x00, 0xff}));
    // A null payload of length zero gives the position alone. 255744 is 3 * 65536 + 231 * 256,
    // hence the bytes 03 e7 00 at the end.
    EXPECT_EQ(encodeDataPart(255744, nullptr, 0), (Bytes{0, 0, 0, 0, 0, 0x03, 0xe7, 0x00}));
}

TEST(ProtocolBinary, AcknowledgementIsEightBytesBigEndian)
{
    EXPECT_EQ(encodePosition(0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    // Different first and last bytes show that the highest byte goes first.
    EXPECT_EQ(encodePosition(0x7f00000000000001), (Bytes{0x7f, 0, 0, 0, 0, 0, 0, 0x01}));
}

TEST(ProtocolBinary, ReadsPositionFromTheFirstEightBytes)
{
    struct Case {
        Bytes message;
        std::optional<std::int64_t> position;
    };
    // Fewer than eight bytes hold no position, and bytes after the eighth are payload: 01 00
    // followed by aa bb still reads as 256. A first byte of 0x80 or more would make the position
    // negative, so those messages give none.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{0, 0, 0, 0, 0, 0, 1}, std::nullopt},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0x03, 0xe7, 0x00}, 255744},
        {{0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xaa, 0xbb}, 256},
        {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, std::numeric_limits<std::int64_t>::max()},
        {{0x80, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(readPosition(cases[i].message.data(), cases[i].message.size()), cases[i].position) << "case " << i;
    EXPECT_EQ(readPosition(nullptr, 0), std::nullopt);
}

TEST(ProtocolBinary, RoundTripsPositions)
{
    const std::uint8_t payload[] = {1, 2, 3};
    // 2^40 does not fit in 32 bits, so a position cut short on the way would show.
    for (std::int64_t position : {std::int64_t{0}, std::int64_t{1}, std::int64_t{255744}, std::int64_t{1} << 40,
                                  std::numeric_limits<std::int64_t>::max()}) {
        // Data parts and acknowledgements begin with the same eight bytes, so one reader serves
        // both.
        Bytes part = encodeDataPart(position, payload, sizeof payload);
        EXPECT_EQ(readPosition(part.data(), part.size()), position);
        Bytes ack = encodePosition(position);
        EXPECT_EQ(readPosition(ack.data(), ack.size()), position);
    }
}

} // namespace
} // namespace tessaport
