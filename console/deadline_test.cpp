/*
 * Checks that a zero or negative limit leaves 0 ms at once, while one hour leaves at most
 * 3,600,000.
 */
#include "deadline.h"

#include <gtest/gtest.h>

TEST(Deadline, CountsDownOnTheSteadyClock)
{
    using namespace std::chrono;
    const Deadline gone(milliseconds(0)), past(milliseconds(-5)), hour(hours(1));
    EXPECT_TRUE(gone.passed());
    EXPECT_EQ(gone.left_ms(), 0);
    EXPECT_EQ(past.left_ms(), 0);
    EXPECT_FALSE(hour.passed());
    EXPECT_GT(hour.left_ms(), 3'500'000);
    EXPECT_LE(hour.left_ms(), 3'600'000);
}
