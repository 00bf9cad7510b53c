#include "process_sampler.h"

#include "cpu_clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace qinghe::bench {

namespace {

// The number of kB after `name` in /proc/PID/status text; none when it is not there.
std::optional<double> field_kib(const char* text, const char* name) {
    const char* at = std::strstr(text, name);
    if (at == nullptr) {
        return std::nullopt;
    }
    return std::strtod(at + std::strlen(name), nullptr);
}

} // namespace

ProcessSampler::ProcessSampler(pid_t pid, std::chrono::milliseconds period)
    : pid_(pid), period_(period) {
    const std::string proc = "/proc/" + std::to_string(pid);
    status_fd_ = ::open((proc + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    // "5" resets the peak resident size to the present one (Linux 4.0 and later); whether it
    // can be written is tried once here.
    const int clear = ::open((proc + "/clear_refs").c_str(), O_WRONLY | O_CLOEXEC);
    kernel_peak_ = clear >= 0 && ::write(clear, "5", 1) == 1;
    if (clear >= 0) {
        ::close(clear);
    }
    sample();
    thread_ = std::thread([this] {
        while (!stopping_.load()) {
            std::this_thread::sleep_for(period_);
            sample();
        }
    });
}

ProcessSampler::~ProcessSampler() {
    stopping_.store(true);
    thread_.join();
    if (status_fd_ >= 0) {
        ::close(status_fd_);
    }
}

std::optional<ProcessSampler::Status> ProcessSampler::read_status() const {
    if (status_fd_ < 0) {
        return std::nullopt;
    }
    char text[4096];
    const ssize_t got = ::pread(status_fd_, text, sizeof text - 1, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    text[got] = '\0';
    const auto rss = field_kib(text, "VmRSS:");
    const auto hwm = field_kib(text, "VmHWM:");
    if (!rss) {
        return std::nullopt; // a process that has ended but not been reaped has no VmRSS
    }
    return Status{*rss, hwm.value_or(*rss)};
}

void ProcessSampler::sample() {
    std::uint64_t window = 0;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    const auto status = read_status();
    const double cpu = process_cpu_seconds(pid_);
    std::lock_guard lock(mutex_);
    if (!status) {
        return;
    }
    if (cpu >= 0) {
        cpu_seconds_ = cpu;
    }
    current_kib_ = status->rss_kib;
    if (window != window_) {
        return; // read before the window started: its peak may be older than the window
    }
    double peak = status->rss_kib;
    if (kernel_peak_.load()) {
        peak = std::max(peak, status->hwm_kib);
    }
    peak_kib_ = peak_kib_ ? std::max(*peak_kib_, peak) : peak;
}

void ProcessSampler::start_window() {
    if (kernel_peak_.load()) {
        const std::string path = "/proc/" + std::to_string(pid_) + "/clear_refs";
        const int clear = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool reset = clear >= 0 && ::write(clear, "5", 1) == 1;
        if (clear >= 0) {
            ::close(clear);
        }
        kernel_peak_.store(reset);
    }
    {
        std::lock_guard lock(mutex_);
        ++window_;
        peak_kib_.reset();
    }
    sample();
}

std::optional<double> ProcessSampler::window_peak_kib() const {
    std::lock_guard lock(mutex_);
    return peak_kib_;
}

std::optional<double> ProcessSampler::current_kib() const {
    std::lock_guard lock(mutex_);
    return current_kib_;
}

std::optional<double> ProcessSampler::cpu_seconds() const {
    std::lock_guard lock(mutex_);
    return cpu_seconds_;
}

} // namespace qinghe::bench
