/*
 * Pins the exact text signalingLogLine builds from a prefix, a peer name and a JSON value; whole
 * strings are compared, so key order and spacing count too.
 */
#include "connection/signaling_log_line.hpp"

#include <gtest/gtest.h>

namespace tessaport {
namespace {

TEST(SignalingLogLineTest, CodeIsMaskedAndTheRestShown)
{
    const Json fields = Json::parse(R"({"uuid": "u-1", "key": "042917", "initiator": true})");

    const std::string line = signalingLogLine(kSendSignalingPrefix, "peer", fields);

    EXPECT_EQ(line, R"(send signaling => peer: {"uuid":"u-1","key":"******","initiator":true})");
}

TEST(SignalingLogLineTest, OutsideInputOfAnyShapeGivesALine)
{
    // In the last case the byte 0xFF can never occur in UTF-8, so the line must carry U+FFFD (EF
    // BF BD) in its place instead of throwing.
    const struct {
        Json fields;
        std::string expected;
    } cases[] = {
        {Json::array({"042917"}), R"(receive signaling => offer: ["042917"])"},
        {nullptr, "receive signaling => offer: null"},
        {Json{{"sdp", std::string("v=0\xff")}}, "receive signaling => offer: {\"sdp\":\"v=0\xEF\xBF\xBD\"}"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(signalingLogLine(kReceiveSignalingPrefix, "offer", testCase.fields), testCase.expected);
    }
}

} // namespace
} // namespace tessaport
