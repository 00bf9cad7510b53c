// The interrupt watcher on POSIX systems: SIGINT and SIGTERM taken by a thread of its own.

#include "interrupt_watcher.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace qinghe::cli {

struct InterruptWatcher::Watch {
    explicit Watch(StopSignal& stop) : stop(stop) {}

    void wait_for_signals();

    StopSignal& stop;
    sigset_t signals{};
    std::atomic<bool> closing{false};
    std::thread thread;
};

InterruptWatcher::InterruptWatcher(StopSignal& stop) : watch_(std::make_unique<Watch>(stop)) {
    sigemptyset(&watch_->signals);
    sigaddset(&watch_->signals, SIGINT);
    sigaddset(&watch_->signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &watch_->signals, nullptr);
    watch_->thread = std::thread([watch = watch_.get()] { watch->wait_for_signals(); });
}

InterruptWatcher::~InterruptWatcher() {
    watch_->closing.store(true);
    // A signal sent to this thread alone ends its wait; the flag says it is no interrupt.
    pthread_kill(watch_->thread.native_handle(), SIGTERM);
    watch_->thread.join();
}

void InterruptWatcher::Watch::wait_for_signals() {
    bool stopping = false;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&signals, &signal_number) != 0) {
            continue;
        }
        if (closing.load()) {
            return;
        }
        if (stopping) {
            // The user does not want to wait for the clean exit (a logout that hangs, ...).
            _exit(128 + signal_number);
        }
        stopping = true;
        stop.request_stop();
    }
}

} // namespace qinghe::cli
