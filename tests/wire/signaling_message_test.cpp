// Signaling messages as a peer of the current version sends them: read where
// they arrive and written again, byte for byte; members of the wrong shape
// read as absent.

#include "wire/signaling_message.hpp"
#include "wire/typed_message.hpp"

#include <gtest/gtest.h>

namespace tessaport {
namespace {

struct FrameCase {
    std::string name;
    std::string frame;
    // Set where reading loses or fills in something, so that the text cannot come back unchanged.
    std::string writtenAgain; // empty: the frame itself
};

void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class SignalingFrameTest : public ::testing::TestWithParam<FrameCase> {};

// Takes the frame through both layers and back: text to type and fields, fields to message, then
// the reverse. Comparing text makes the order of members part of the check.
TEST_P(SignalingFrameTest, IsWrittenAgainAsItWasRead)
{
    const FrameCase& c = GetParam();
    const auto frame = decodeTypedMessage(c.frame);
    ASSERT_TRUE(frame);

    const SignalingMessage message = readSignalingMessage(frame->type, frame->fields);

    EXPECT_EQ(encodeTypedMessage(message.type, signalingFields(message)),
              c.writtenAgain.empty() ? c.frame : c.writtenAgain);
}

// A candidate with no mid or index gets the defaults, an empty text and 0, and these are written
// out. A wrong value is treated differently from a missing one: an index of -1 discards the whole
// candidate, as a numeric sdp discards the whole description, so that only the type is left. The
// in-process answer has no uuid, and none is added on writing.
INSTANTIATE_TEST_SUITE_P(
    Frames, SignalingFrameTest,
    ::testing::Values(
        FrameCase{"peer", R"({"type":"peer","uuid":"5d3f0c1e","key":"042917","initiator":true})", ""},
        FrameCase{"offer",
                  R"({"type":"offer","uuid":"5d3f0c1e","key":"042917","description":{"sdp":"v=0\r\n","type":"offer"}})",
                  ""},
        FrameCase{"answer_in_process",
                  R"({"type":"answer","key":"042917","description":{"sdp":"v=0\r\n","type":"answer"}})", ""},
        FrameCase{
            "candidate",
            R"({"type":"candidate","uuid":"5d3f0c1e","key":"042917","candidate":{"candidate":"candidate:1 1 udp 2122260223 192.0.2.5 50000 typ host","sdpMid":"0","sdpMLineIndex":1}})",
            ""},
        FrameCase{
            "candidate_of_another_stack_without_mid_and_index",
            R"({"type":"candidate","key":"042917","candidate":{"candidate":"candidate:2"}})",
            R"({"type":"candidate","key":"042917","candidate":{"candidate":"candidate:2","sdpMid":"","sdpMLineIndex":0}})"},
        FrameCase{
            "wrong_shapes_read_as_absent",
            R"({"type":"candidate","uuid":7,"key":null,"initiator":"yes","description":{"sdp":1},"candidate":{"candidate":"c","sdpMLineIndex":-1}})",
            R"({"type":"candidate"})"},
        FrameCase{"unknown_members_are_not_carried", R"({"type":"bye","key":"042917","note":"x"})",
                  R"({"type":"bye","key":"042917"})"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

} // namespace
} // namespace tessaport
