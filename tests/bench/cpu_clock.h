#pragma once

#include <pthread.h>
#include <sys/types.h>

namespace qinghe::bench {

/// CPU time (user and system, every thread) a running process has used, in seconds, read from
/// its CPU clock with nanosecond resolution, or from /proc/PID/stat in clock ticks where that
/// clock cannot be read; negative when neither can.
double process_cpu_seconds(pid_t pid);

/// CPU time one running thread of this process has used, in seconds; negative when unreadable.
double thread_cpu_seconds(pthread_t thread);

} // namespace qinghe::bench
