/*
 * Round trips of code offers through their JSON text and of slots through their join path: bad
 * entries are dropped one by one, and a body without an offers list gives none.
 */
#include "wire/code_offer.hpp"

#include <gtest/gtest.h>

namespace tessaport {
namespace {

TEST(CodeOfferTest, OffersOfTheWrongShapeAreSkippedAndTheRestReadAsSent)
{
    const CodeOffer good{"0a1b", "c2hhcmU=", "cHJvb2Y="};
    Json body = Json::parse(encodeCodeOffers({good}));
    auto& list = body["offers"];
    list.push_back(Json{{"slot", "../key/123456"}, {"share", "x"}, {"proof", "y"}}); // not a slot
    // The slot is good hex here, so the numeric share alone rules the entry out.
    list.push_back(Json{{"slot", "ff"}, {"share", 1}, {"proof", "y"}});
    list.push_back(Json{{"slot", "ff"}, {"proof", "y"}});
    list.push_back("offer");

    EXPECT_EQ(readCodeOffers(body), std::vector<CodeOffer>{good});
    EXPECT_TRUE(readCodeOffers(Json{{"offers", "many"}}).empty());
    EXPECT_TRUE(readCodeOffers(Json::array()).empty());
}

TEST(CodeOfferTest, NoMoreOffersAreReadThanAProcessHoldsCodes)
{
    // All entries are equal, so reaching the cap also shows that duplicates are kept.
    std::vector<CodeOffer> many(maxCodeOffers + 10, CodeOffer{"ab", "s", "p"});
    EXPECT_EQ(readCodeOffers(Json::parse(encodeCodeOffers(many))).size(), maxCodeOffers);
}

TEST(CodeOfferTest, OnlyAHexSlotIsJoined)
{
    EXPECT_EQ(joinedSlot(slotJoinPath("00ff")), "00ff");
    for (const char* path : {"/join/", "/join/00FF", "/join/0/1", "/join/%2e%2e", "/key/123456", "/joinab"}) {
        EXPECT_FALSE(joinedSlot(path)) << path;
    }
}

} // namespace
} // namespace tessaport
