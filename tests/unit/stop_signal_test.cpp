/*
 * Tests RetryDelay, a backoff that starts at zero, grows after each failed attempt to a 30-second
 * cap and resets after a success. It also tests StopSignal, whose wait_for ends early once another
 * thread calls request_stop. RetryDelay::wait pauses on a StopSignal and returns true at once when
 * stop was already requested.
 */
#include "util/stop_signal.h"

#include <gtest/gtest.h>
#include <thread>

namespace qinghe {
namespace {

using std::chrono::milliseconds;

TEST(RetryDelay, GrowsFromOneSecondToThirtyAndResetsAfterAReply) {
    RetryDelay delay;
    EXPECT_EQ(delay.current(), milliseconds(0));
    // Each failure doubles the pause from 1000 ms. 16000 doubled would be 32000, so the cap holds
    // it at 30000.
    const long expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (const long ms : expected) {
        delay.record(false);
        EXPECT_EQ(delay.current(), milliseconds(ms));
    }
    delay.record(true);
    EXPECT_EQ(delay.current(), milliseconds(0));
    delay.record(false);
    EXPECT_EQ(delay.current(), milliseconds(1000));
}

TEST(StopSignal, RaisingCutsAWaitShort) {
    StopSignal stop;
    // A signal nobody raised lets the wait run its full timeout and return false.
    EXPECT_FALSE(stop.wait_for(milliseconds(1)));
    std::thread raiser([&] { stop.request_stop(); });
    // An hour-long wait that only ends because the signal is raised.
    EXPECT_TRUE(stop.wait_for(std::chrono::hours(1)));
    raiser.join();
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_TRUE(stop.flag()->load());

    RetryDelay delay;
    delay.record(false);
    EXPECT_TRUE(delay.wait(stop)); // already raised: no pause at all
}

} // namespace
} // namespace qinghe
