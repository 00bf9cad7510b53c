#pragma once

#include "util/stop_signal.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace qinghe::cli {

/// Turns Ctrl-C and SIGTERM into the stop signal: the first one raises `stop` (the requests in
/// flight are abandoned and the session is logged out cleanly), a second one ends the program
/// at once with exit status 128 + the signal's number. The signals are blocked in every thread
/// and taken by one thread that sleeps in `sigwait` until one comes. Create it before any other
/// thread, so that they all inherit the blocked signals.
class InterruptWatcher {
public:
    explicit InterruptWatcher(StopSignal& stop);
    /// Wakes the waiting thread and joins it.
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    void wait_for_signals();

    StopSignal& stop_;
    sigset_t signals_{};
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

} // namespace qinghe::cli
