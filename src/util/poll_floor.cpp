#include "util/poll_floor.h"

namespace qinghe {

std::chrono::milliseconds PollFloor::remaining() const {
    if (last_start_ == std::chrono::steady_clock::time_point{}) {
        return std::chrono::milliseconds{0};
    }
    const auto due = last_start_ + spacing_;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        return std::chrono::milliseconds{0};
    }
    // Rounded up, so that the next try never starts a fraction of a millisecond early.
    return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

bool PollFloor::wait_after_nothing(StopSignal& stop) const {
    const std::chrono::milliseconds pause = remaining();
    if (pause.count() == 0) {
        return stop.stop_requested();
    }
    return stop.wait_for(pause);
}

} // namespace qinghe
