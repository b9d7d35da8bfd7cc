/*
 * Checks, through RecordingSignaling, the id a transport gives itself and how it passes a received
 * message to its handlers.
 */
#include "recording_signaling.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tessaport {
namespace {

using testing::RecordingSignaling;

TEST(SignalingTransportTest, EachTransportHasItsOwnVersion4Id)
{
    const RecordingSignaling first;
    const RecordingSignaling second;

    // The 4 that opens the third group is the UUID version; 8, 9, a or b at the start of the
    // fourth holds the variant bits.
    const std::regex canonicalV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first.ownId(), canonicalV4)) << first.ownId();
    EXPECT_TRUE(std::regex_match(second.ownId(), canonicalV4)) << second.ownId();
    EXPECT_NE(first.ownId(), second.ownId());
}

TEST(SignalingTransportTest, EveryHandlerGetsTheMessageInOrderEvenWhenOneThrowsAndTheFailureIsReportedOnce)
{
    RecordingSignaling signaling;
    int failures = 0;
    signaling.onFailure = [&] { ++failures; };
    std::vector<std::string> seen;
    signaling.addHandler([&](const SignalingMessage& message) { seen.push_back("first " + message.type); });
    // Sits between the two recording handlers, so a "third" entry proves that delivery went on
    // past the throw.
    signaling.addHandler([&](const SignalingMessage&) { throw std::runtime_error("broken handler"); });
    signaling.addHandler([&](const SignalingMessage& message) {
        seen.push_back("third " + message.type + " " + message.code.value_or(""));
    });

    EXPECT_NO_THROW(signaling.receive("offer", Json{{"key", "123456"}}));
    // The broken handler throws a second time here, yet failures must stay at 1. The "key" field
    // reaches the handlers as message.code.
    EXPECT_NO_THROW(signaling.receive("answer", Json{{"key", "123456"}}));

    EXPECT_EQ(seen,
              (std::vector<std::string>{"first offer", "third offer 123456", "first answer", "third answer 123456"}));
    // A lost message may be one the attempt waits for.
    EXPECT_EQ(failures, 1);
}

} // namespace
} // namespace tessaport
