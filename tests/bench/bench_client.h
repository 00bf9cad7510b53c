#pragma once

#include "arrival_board.h"

#include <atomic>
#include <string>
#include <vector>

namespace qinghe::bench {

/// A client under measurement. It logs in on its own simulator, then marks on its board when
/// each payment notice reaches each of its milestones. The command-line program and the bare
/// client are two; the desktop program, with its bill line, bill log record and announcement,
/// fits the same shape.
class BenchClient {
public:
    virtual ~BenchClient() = default;

    /// Its name in the report ("qinghe", "qinghe-cli", "bare client").
    virtual std::string name() const = 0;
    /// The milestones it marks for every notice, the first being the one compared with the
    /// other clients.
    virtual std::vector<std::string> milestones() const = 0;
    /// Logs in and starts watching; false, with `error` set, when it cannot.
    virtual bool start(std::string& error) = 0;
    /// The CPU time it has used so far, in seconds; negative when it cannot be read.
    virtual double cpu_seconds() const = 0;
    /// Waits, before the next payment, until the client is ready for it (a desktop program:
    /// until its announcements have ended); false when `deadline` passed first.
    virtual bool settle(Clock::time_point /*deadline*/, const std::atomic<bool>& /*interrupted*/) {
        return true;
    }
    /// Stops watching (logging out where the client does so).
    virtual void stop() = 0;

    ArrivalBoard& board() { return board_; }

private:
    ArrivalBoard board_;
};

} // namespace qinghe::bench
