// The stack's SCTP sender as we patch it: a SACK walks only the chunks that
// the previous SACK's gap blocks did not cover. Each case is a run of sends and
// SACKs; afterwards every chunk must be in the state the SACKs gave it, and the
// bytes in flight must be those of the chunks still in flight.

#include <net/dcsctp/common/math.h>
#include <net/dcsctp/common/sequence_numbers.h>
#include <net/dcsctp/packet/chunk/data_chunk.h>
#include <net/dcsctp/packet/chunk/sack_chunk.h>
#include <net/dcsctp/packet/data.h>
#include <net/dcsctp/tx/outstanding_data.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tessaport::testing {
namespace {

using dcsctp::OutstandingData;
using dcsctp::TSN;
using dcsctp::UnwrappedTSN;

constexpr std::uint32_t firstTsn = 10;

// Sends `send` more chunks, or else takes a SACK of cumulative ack `cumulative`
// and gap blocks given as TSN ranges (first, last), in the order given.
struct Step {
    int send = 0;
    std::uint32_t cumulative = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
};

struct SackCase {
    std::string name;
    std::vector<Step> steps;
    // One letter per chunk from the cumulative ack on: Acked, Nacked, to be
    // Retransmitted, in Flight.
    std::string states;
    friend void PrintTo(const SackCase& c, std::ostream* out) { *out << c.name; }
};

char letter(OutstandingData::State state)
{
    switch (state) {
    case OutstandingData::State::kAcked:
        return 'A';
    case OutstandingData::State::kNacked:
        return 'N';
    case OutstandingData::State::kToBeRetransmitted:
        return 'R';
    case OutstandingData::State::kInFlight:
        return 'F';
    case OutstandingData::State::kAbandoned:
        return 'X';
    }
    return '?';
}

// A message of one byte in one chunk.
dcsctp::Data chunk(std::uint32_t message)
{
    return dcsctp::Data(dcsctp::StreamID(1), dcsctp::SSN(0), dcsctp::MID(message), dcsctp::FSN(0), dcsctp::PPID(53),
                        {0}, dcsctp::Data::IsBeginning(true), dcsctp::Data::IsEnd(true), dcsctp::IsUnordered(false));
}

class SctpSacks : public ::testing::TestWithParam<SackCase> {};

TEST_P(SctpSacks, EveryChunkEndsInTheStateTheSacksGaveIt)
{
    UnwrappedTSN::Unwrapper unwrapper;
    OutstandingData data(dcsctp::DataChunk::kHeaderSize, unwrapper.Unwrap(TSN(firstTsn)),
                         unwrapper.Unwrap(TSN(firstTsn - 1)),
                         [](dcsctp::IsUnordered, dcsctp::StreamID, dcsctp::MID) { return false; });
    std::uint32_t messages = 0;
    for (const Step& step : GetParam().steps) {
        for (int i = 0; i < step.send; ++i) {
            ASSERT_TRUE(data.Insert(chunk(messages++), dcsctp::TimeMs(0)).has_value());
        }
        if (step.send > 0) {
            continue;
        }
        std::vector<dcsctp::SackChunk::GapAckBlock> blocks;
        for (const auto& [first, last] : step.blocks) {
            blocks.emplace_back(static_cast<std::uint16_t>(first - step.cumulative),
                                static_cast<std::uint16_t>(last - step.cumulative));
        }
        data.HandleSack(unwrapper.Unwrap(TSN(step.cumulative)), blocks, false);
    }

    std::string states;
    for (const auto& [tsn, state] : data.GetChunkStatesForTesting()) {
        states += letter(state);
    }
    EXPECT_EQ(states, GetParam().states);
    const auto inFlight = static_cast<std::size_t>(std::count(states.begin(), states.end(), 'F'));
    EXPECT_EQ(data.outstanding_bytes(), inFlight * dcsctp::RoundUpTo4(dcsctp::DataChunk::kHeaderSize + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Sacks, SctpSacks,
    ::testing::Values(
        // One chunk lost; the block behind it grows with every SACK. The lost
        // chunk is missed three times and goes out again.
        SackCase{"one_loss_growing_block",
                 {{.send = 20}, {0, 10, {{12, 13}}}, {0, 10, {{12, 16}}}, {0, 10, {{12, 20}}}, {0, 10, {{12, 29}}}},
                 "AR" + std::string(18, 'A')},
        // Two gaps; the second is filled before it was missed three times.
        SackCase{"two_blocks_joined",
                 {{.send = 20}, {0, 10, {{12, 13}, {15, 16}}}, {0, 10, {{12, 13}, {15, 20}}}, {0, 10, {{12, 24}}}},
                 "AR" + std::string(13, 'A') + std::string(5, 'F')},
        // An older SACK after a newer one: the chunks the newer acked stay acked,
        // and the next SACK acks the rest.
        SackCase{"sacks_out_of_order",
                 {{.send = 20}, {0, 10, {{12, 25}}}, {0, 10, {{12, 18}}}, {0, 10, {{12, 29}}}},
                 "AN" + std::string(18, 'A')},
        // Blocks out of order within one SACK report acked chunks missing: they
        // are acked again by the next SACK that covers them.
        SackCase{"blocks_out_of_order",
                 {{.send = 20}, {0, 10, {{12, 20}}}, {0, 10, {{22, 23}, {12, 20}}}, {0, 10, {{12, 24}}}},
                 "AR" + std::string(13, 'A') + std::string(5, 'F')},
        // A block past the last chunk sent acks nothing there: chunks sent
        // later with those numbers are acked when a SACK covers them.
        SackCase{"block_past_what_was_sent",
                 {{.send = 20}, {0, 10, {{12, 40}}}, {.send = 5}, {0, 10, {{12, 34}}}},
                 "AN" + std::string(23, 'A')},
        // The cumulative ack passes the gap: what the blocks acked is removed.
        SackCase{"gap_filled",
                 {{.send = 20}, {0, 10, {{12, 20}}}, {0, 22, {{24, 25}}}, {0, 25, {}}},
                 "A" + std::string(4, 'F')}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tessaport::testing
