// The interrupt watcher on Windows: Ctrl-C, Ctrl-Break and the closing of the console window,
// taken by a console control handler. The system calls the handler on a thread of its own, a
// new one for each event.

#include "shell/interrupt_watcher.h"

#include "windows_api.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

namespace qinghe {

namespace {

// What the handler shares with the watcher. The handler is a plain function that the system
// may call at any moment, even while the program exits, so this lives for the whole process
// and is never destroyed.
struct HandlerState {
    std::mutex mutex;
    std::condition_variable watcher_gone;
    /// What to call on an interrupt; empty while no watcher is alive.
    std::function<void()> on_interrupt;
    bool interrupted = false;
};

HandlerState& handler_state() {
    static HandlerState* const state = new HandlerState;
    return *state;
}

BOOL WINAPI on_console_event(DWORD event) {
    HandlerState& state = handler_state();
    std::unique_lock lock(state.mutex);
    if (!state.on_interrupt) {
        return FALSE; // no watcher: the next handler (the system's own ends the process)
    }
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (state.interrupted) {
            // The user does not want to wait for the clean exit (a logout that hangs, ...).
            // Nothing may run on the way out: another thread may hold a lock it would need.
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
            std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
        }
        state.interrupted = true;
        state.on_interrupt();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        state.interrupted = true;
        state.on_interrupt();
        // The system ends the process as soon as this handler returns (or when its own
        // time-out of a few seconds runs out): hold it until the program has finished its clean
        // exit and the watcher is gone.
        state.watcher_gone.wait(lock, [&] { return !state.on_interrupt; });
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// The handler's state belongs to the process (see HandlerState); the watcher holds nothing of
// its own.
struct InterruptWatcher::Watch {};

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : watch_(std::make_unique<Watch>()) {
    HandlerState& state = handler_state();
    {
        std::lock_guard lock(state.mutex);
        state.on_interrupt = std::move(on_interrupt);
        state.interrupted = false;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    HandlerState& state = handler_state();
    {
        // A handler running now either has raised the signal already or sees no watcher.
        std::lock_guard lock(state.mutex);
        state.on_interrupt = nullptr;
    }
    state.watcher_gone.notify_all();
    // Only now: the system may hold its list of handlers while one of them runs, so removing
    // ours while the closing handler still waited for this watcher could wait for ever.
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

} // namespace qinghe
