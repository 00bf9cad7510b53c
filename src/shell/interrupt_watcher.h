#pragma once

#include <functional>
#include <memory>

namespace qinghe {

/// Turns the user's interrupt into the program's clean exit: the first one calls `on_interrupt`
/// (on the watcher's own thread; the program then abandons its requests in flight and logs the
/// session out), a second one ends the program at once. On POSIX systems the interrupts are SIGINT
/// and SIGTERM, blocked in every thread and taken by one thread that sleeps in `sigwait` (create
/// the watcher before any other thread, so that they all inherit the blocked signals); the exit
/// status is then 128 + the signal's number. On Windows they are Ctrl-C, Ctrl-Break and the closing
/// of the console window, which the system hands to a console control handler; the window's closing
/// ends the process as soon as that handler returns, so it waits for the watcher to go away, which
/// gives the clean exit the few seconds the system allows.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::function<void()> on_interrupt);
    /// Stops watching, as the program ends: an interrupt that comes later is left pending
    /// (POSIX) or ends the process (Windows).
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    /// What the system's way of delivering interrupts needs.
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

} // namespace qinghe
