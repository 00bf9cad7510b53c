#pragma once

#include "bench_client.h"
#include "line_reader.h"
#include "sim_control.h"
#include "support/child_process.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace qinghe::bench {

/// The program under measurement: `qinghe-cli watch` on its own simulator. A reader thread
/// stamps each line of its standard output the moment it arrives; a `message` line marks the
/// notice's "message line" milestone.
class CliWatchClient : public BenchClient {
public:
    /// `program` is the qinghe-cli executable; its standard error (the terminal QR code) goes to
    /// `stderr_path`.
    CliWatchClient(std::string program, SimAddress sim, std::string stderr_path);
    ~CliWatchClient() override;

    std::string name() const override { return "qinghe-cli"; }
    std::vector<std::string> milestones() const override { return {"message line"}; }
    /// Starts the program, scans and confirms its QR code on the simulator and waits for its
    /// `logged_in` line.
    bool start(std::string& error) override;
    double cpu_seconds() const override;
    /// Ctrl-C for the program (SIGTERM): it logs out and ends; killed if it does not within 10 s.
    void stop() override;

private:
    void read_events();
    /// Waits for the first line of `event` (or one that ends the login); false at `deadline`,
    /// when the output ends or when another event came instead.
    bool await_event(const std::string& event, Clock::time_point deadline, nlohmann::json& found,
                     std::string& error);

    std::string program_;
    SimAddress sim_;
    std::string stderr_path_;
    std::unique_ptr<test::ChildProcess> process_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> events_; ///< every line except `message` ones
    bool output_ended_ = false;
};

/// Starts the program `starts` times against the simulator, each time measuring from just
/// before the fork to the arrival of its `qr` line, then stops it; the times in milliseconds.
/// Empty, with `error` set, when a start fails.
std::vector<double> measure_start_to_qr(const std::string& program, const SimAddress& sim,
                                        int starts, const std::string& stderr_path,
                                        const std::atomic<bool>& interrupted, std::string& error);

} // namespace qinghe::bench
