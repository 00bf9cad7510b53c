#pragma once

#include "util/stop_signal.h"

namespace qinghe {

/// The least spacing of the tries of a long poll. A server holds such a request until something
/// happens, so one that answers "nothing new" at once, time after time, would otherwise be asked
/// hundreds of times a minute. A try that brought nothing starts no sooner than `spacing` after
/// the start of the one before; a try that brought something is followed at once.
class PollFloor {
public:
    static constexpr std::chrono::milliseconds default_spacing{1000};

    explicit PollFloor(std::chrono::milliseconds spacing = default_spacing) : spacing_(spacing) {}

    /// Notes that a try starts now.
    void start_try() { last_start_ = std::chrono::steady_clock::now(); }
    /// After a try that brought nothing: waits until `spacing` has passed since the start of
    /// that try (no time at all when it took that long already, or when no try was started).
    /// True when `stop` was raised (before or during the wait).
    bool wait_after_nothing(StopSignal& stop) const;
    /// The time still to wait before the next try after one that brought nothing.
    std::chrono::milliseconds remaining() const;

private:
    std::chrono::milliseconds spacing_;
    std::chrono::steady_clock::time_point last_start_{};
};

} // namespace qinghe
