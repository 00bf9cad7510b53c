// The interrupt watcher on POSIX systems: SIGINT and SIGTERM taken by a thread of its own.

#include "shell/interrupt_watcher.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qinghe {

struct InterruptWatcher::Watch {
    explicit Watch(std::function<void()> on_interrupt) : on_interrupt(std::move(on_interrupt)) {}

    void wait_for_signals();

    std::function<void()> on_interrupt;
    sigset_t signals{};
    std::atomic<bool> closing{false};
    std::thread thread;
};

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : watch_(std::make_unique<Watch>(std::move(on_interrupt))) {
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
        on_interrupt();
    }
}

} // namespace qinghe
