#include "interrupt_watcher.h"

#include <pthread.h>
#include <unistd.h>

namespace qinghe::cli {

InterruptWatcher::InterruptWatcher(StopSignal& stop) : stop_(stop) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { wait_for_signals(); });
}

InterruptWatcher::~InterruptWatcher() {
    closing_.store(true);
    // A signal sent to this thread alone ends its wait; the flag says it is no interrupt.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void InterruptWatcher::wait_for_signals() {
    bool stopping = false;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&signals_, &signal_number) != 0) {
            continue;
        }
        if (closing_.load()) {
            return;
        }
        if (stopping) {
            // The user does not want to wait for the clean exit (a logout that hangs, ...).
            _exit(128 + signal_number);
        }
        stopping = true;
        stop_.request_stop();
    }
}

} // namespace qinghe::cli
