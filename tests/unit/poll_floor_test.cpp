#include "util/poll_floor.h"

#include <gtest/gtest.h>
#include <thread>

namespace qinghe {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(PollFloor, OnlyATryStartedLessThanTheSpacingAgoIsWaitedFor) {
    StopSignal stop;
    PollFloor floor(hours(1));
    // No try yet: nothing to wait for.
    EXPECT_EQ(floor.remaining(), milliseconds(0));
    EXPECT_FALSE(floor.wait_after_nothing(stop));

    floor.start_try();
    EXPECT_GT(floor.remaining(), milliseconds(hours(1)) - std::chrono::minutes(1));
    EXPECT_LE(floor.remaining(), milliseconds(hours(1)));

    // A try that started longer ago than the spacing: the next one may start at once.
    PollFloor short_floor(milliseconds(1));
    short_floor.start_try();
    stop.wait_for(milliseconds(5));
    EXPECT_EQ(short_floor.remaining(), milliseconds(0));
    EXPECT_FALSE(short_floor.wait_after_nothing(stop));
}

TEST(PollFloor, RaisingTheStopSignalCutsTheWaitShort) {
    StopSignal stop;
    PollFloor floor(hours(1));
    floor.start_try();
    std::thread raiser([&] { stop.request_stop(); });
    // An hour-long wait that only ends because the signal is raised.
    EXPECT_TRUE(floor.wait_after_nothing(stop));
    raiser.join();
    // Raised already: no wait at all, whatever is due.
    EXPECT_TRUE(floor.wait_after_nothing(stop));
    EXPECT_TRUE(PollFloor().wait_after_nothing(stop));
}

} // namespace
} // namespace qinghe
