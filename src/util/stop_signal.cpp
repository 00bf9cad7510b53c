/*
 * StopSignal pairs an atomic flag, which can be read without locking, with a mutex and condition
 * variable that let waits end early. RetryDelay keeps one growing pause and uses
 * StopSignal::wait_for to sleep through it.
 */
#include "util/stop_signal.h"

#include <algorithm>

namespace qinghe {

void StopSignal::request_stop() {
    {
        // The flag is set while holding the mutex, so a waiter cannot check it and then start
        // sleeping just after the notify has already been sent.
        std::lock_guard lock(mutex_);
        stopped_.store(true);
    }
    raised_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return raised_.wait_for(lock, duration, [this] { return stopped_.load(); });
}

void RetryDelay::record(bool usable) {
    if (usable) {
        current_ = std::chrono::milliseconds{0};
    } else if (current_.count() == 0) {
        current_ = first;
    } else {
        current_ = std::min(current_ * 2, longest);
    }
}

bool RetryDelay::wait(StopSignal& stop) const {
    // No pause is due, so this returns at once with only the current stop state.
    if (current_.count() == 0) {
        return stop.stop_requested();
    }
    return stop.wait_for(current_);
}

} // namespace qinghe
