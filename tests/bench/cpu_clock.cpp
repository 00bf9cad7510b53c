#include "cpu_clock.h"

#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qinghe::bench {

namespace {

double seconds_of(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// utime and stime (fields 14 and 15) of /proc/PID/stat, which count every thread, ended ones too.
double proc_stat_seconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return -1;
    }
    // The command name in parentheses may hold spaces: fields are counted after the last ")".
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // After the name: state (3), ppid (4), ... utime (14), stime (15).
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            std::from_chars(field.data(), field.data() + field.size(), utime);
        } else if (number == 15) {
            std::from_chars(field.data(), field.data() + field.size(), stime);
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<double>(utime + stime) / static_cast<double>(ticks) : -1;
}

} // namespace

double process_cpu_seconds(pid_t pid) {
    clockid_t clock{};
    if (clock_getcpuclockid(pid, &clock) == 0) {
        const double seconds = seconds_of(clock);
        if (seconds >= 0) {
            return seconds;
        }
    }
    return proc_stat_seconds(pid);
}

double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0) {
        return -1;
    }
    return seconds_of(clock);
}

} // namespace qinghe::bench
