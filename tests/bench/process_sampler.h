#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace qinghe::bench {

/// Watches another process's resident size and CPU clock from a thread of its own, a sample
/// every `period`, so that a short spike of memory is caught. Within a window it also asks the
/// kernel for the process's peak (VmHWM, reset at the window's start through clear_refs), which
/// catches a spike between two samples.
class ProcessSampler {
public:
    explicit ProcessSampler(pid_t pid,
                            std::chrono::milliseconds period = std::chrono::milliseconds(5));
    ~ProcessSampler();
    ProcessSampler(const ProcessSampler&) = delete;
    ProcessSampler& operator=(const ProcessSampler&) = delete;

    /// Starts a new window: its peak starts from the resident size now.
    void start_window();
    /// The highest resident size since the window started, in KiB; none before any sample.
    std::optional<double> window_peak_kib() const;
    /// The resident size at the last sample, in KiB.
    std::optional<double> current_kib() const;
    /// The process's CPU time (every thread) at the last sample, in seconds: still there once
    /// the process has ended.
    std::optional<double> cpu_seconds() const;

private:
    struct Status {
        double rss_kib = 0;
        double hwm_kib = 0;
    };
    /// VmRSS and VmHWM of the process; none once it has gone.
    std::optional<Status> read_status() const;
    void sample();

    pid_t pid_;
    std::chrono::milliseconds period_;
    int status_fd_ = -1;
    std::atomic<bool> kernel_peak_{false};
    mutable std::mutex mutex_;
    std::optional<double> current_kib_;
    std::optional<double> peak_kib_;
    std::optional<double> cpu_seconds_;
    std::uint64_t window_ = 0; ///< windows started so far
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace qinghe::bench
