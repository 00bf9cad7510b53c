#pragma once

#include <atomic>
#include <condition_variable> // also brings the std::chrono durations; <chrono> itself cannot be
                              // compiled with GBK literals (its unit suffixes hold a micro sign)
#include <mutex>

namespace qinghe {

/// A one-way "please stop" for a worker thread: raised once, seen by the worker between steps,
/// by its requests (through `flag`) and by its waits, which it cuts short.
class StopSignal {
public:
    /// Raises the signal and wakes every wait.
    void request_stop();
    bool stop_requested() const { return stopped_.load(); }
    /// The flag that request functions watch to abandon a transfer.
    const std::atomic<bool>* flag() const { return &stopped_; }
    /// Waits up to `duration`; true when the signal was raised (before or during the wait).
    bool wait_for(std::chrono::milliseconds duration);

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable raised_;
};

/// The pause before the next try after a request whose reply could not be used (none at all,
/// an HTTP error, garbage, a refusal to go on): about 1 s after the first such try, doubling up
/// to 30 s, and none again once a usable reply arrives.
class RetryDelay {
public:
    static constexpr std::chrono::milliseconds first{1000};
    static constexpr std::chrono::milliseconds longest{30000};

    /// Records the outcome of a request: a usable reply resets the delay, anything else grows
    /// it.
    void record(bool usable);
    /// The pause due before the next try (zero after a usable reply).
    std::chrono::milliseconds current() const { return current_; }
    /// Waits out the current pause; true when `stop` was raised meanwhile.
    bool wait(StopSignal& stop) const;

private:
    std::chrono::milliseconds current_{0};
};

} // namespace qinghe
