#pragma once

#include "hostile_results.h"

#include <atomic>
#include <string>
#include <vector>

namespace qinghe::bench {

/// How a run of the misbehaving servers goes.
struct HostileOptions {
    double stretch_s = 25;         ///< length of each faulty stretch (some need longer)
    std::vector<std::string> only; ///< the scenarios to run, by name; all when empty
    std::string program;           ///< the qinghe-cli executable
    std::string out_dir;           ///< where the program's output and standard error go
};

/// The names of the scenarios, in the order a run meets them, the exit ones last.
std::vector<std::string> hostile_scenario_names();

/// Logs `qinghe-cli watch` in on a simulator whose login host and push host sit behind
/// misbehaving servers, meets each misbehaviour for a stretch and then the servers behaving
/// again, and ends the program on signals while its logout is held. Fills `report` as far as it
/// got; false, with `error` set, when the run could not go on (or `interrupted` was raised).
bool run_hostile(const HostileOptions& options, const std::atomic<bool>& interrupted,
                 HostileReport& report, std::string& error);

} // namespace qinghe::bench
