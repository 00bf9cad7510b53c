#pragma once

#include "bench_client.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qinghe::bench {

/// One client and the control URL of the simulator it alone watches.
struct Lane {
    BenchClient* client = nullptr;
    std::string control_url;
};

/// How the payments are sent.
struct RunOptions {
    int payments = 200;                       ///< measured payments per client
    int warmup = 5;                           ///< payments per client sent first and not counted
    std::chrono::milliseconds gap{50};        ///< pause after each arrival, so that the client
                                              ///< is back in a held sync check
    std::chrono::milliseconds timeout{10000}; ///< a notice not in by then is counted missed
};

/// What one client did over the measured payments.
struct ClientRun {
    std::string name;
    std::vector<std::string> milestones;
    /// Latency of each measured payment that arrived, in milliseconds, by milestone.
    std::map<std::string, std::vector<double>> latencies_ms;
    int measured = 0;        ///< payments sent after the warm-up
    int missed = 0;          ///< of those, how many did not reach every milestone in time
    int duplicates = 0;      ///< notices marked twice at one milestone (the whole run)
    int unexpected = 0;      ///< notices that were not ours or could not be read (the whole run)
    int unsettled = 0;       ///< payments sent before the client was ready (see `settle`)
    double cpu_seconds = -1; ///< CPU used between the first and the last measured payment
};

/// Sends payment notices to the lanes in turn (one to the first client's simulator, wait for
/// its arrival, pause, one to the second's, ...), each with an amount that no other payment of
/// the run has, and times each from just before the `pay` command to every milestone. Stops
/// early when `interrupted` is raised or a simulator refuses a payment (`error` says so).
std::vector<ClientRun> run_interleaved(const std::vector<Lane>& lanes, const RunOptions& options,
                                       const std::atomic<bool>& interrupted, std::string& error);

/// The amount of the `index`th payment of a lane: "1.00", "1.01", ..., "1.99", "2.00", ...
std::string payment_amount(int index);

} // namespace qinghe::bench
