#pragma once

#include "support/faulty_host.h"
#include "support/sim_process.h"

#include <functional>
#include <string>
#include <vector>

namespace qinghe::bench {

/// What a misbehaviour acts on: the simulator, and the misbehaving servers that stand in front
/// of its login host and its push host.
struct HostileStage {
    test::SimProcess& sim;
    test::FaultyHost& login_host;
    test::FaultyHost& push_host;
};

/// When in the program's life a misbehaviour is met.
enum class Phase { before_login, logged_in };

/// One way for the servers to misbehave, and how they stop.
struct HostileScenario {
    std::string name;
    std::string description;
    Phase phase = Phase::logged_in;
    /// Whether the replies cannot be used, so that the program must tell the user; the others
    /// are usable replies that only must not be asked for in a tight loop.
    bool unusable = true;
    /// The host whose requests are counted: "push host", "login host", "web host", or
    /// "nothing listening" when no server is there to count them.
    std::string counted_at = "push host";
    /// The least length of the faulty stretch: a misbehaviour that only the time limit of a
    /// request reveals needs that limit and a margin before the program can tell.
    double least_stretch_s = 0;
    /// Starts the misbehaviour; false when the simulator refused the command.
    std::function<bool(const HostileStage&)> misbehave;
    /// Ends it.
    std::function<bool(const HostileStage&)> behave;
    /// How long a request the server took while it misbehaved may stay unanswered after it
    /// behaves again: on a path that went dead, until the request's own time limit ends it.
    /// The program cannot know sooner that the server is back, so recovery may take this much
    /// beyond the pause that was due.
    double held_after_s = 0;
};

/// Every misbehaviour, in the order a run meets them: those before the login first.
std::vector<HostileScenario> hostile_scenarios();

} // namespace qinghe::bench
