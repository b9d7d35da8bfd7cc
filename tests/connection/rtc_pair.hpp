#pragma once

// The tests' fixture on a pair of real peer connections (stack_pair.hpp).

#include "stack_pair.hpp"

#include <gtest/gtest.h>

namespace tessaport::testing {

class RtcPairTest : public ::testing::Test, public StackPair {
protected:
    ~RtcPairTest() override
    {
        close();
        EXPECT_FALSE(resumedOffLoop) << "an awaited call resumed off the loop";
    }
};

} // namespace tessaport::testing
