/*
 * Small helpers around a run: the load averages and UTC time for the results, a whole-file writer,
 * and signal handling that turns SIGINT and SIGTERM into a flag the run polls.
 */
#include "bench_environment.h"

#include <csignal>
#include <ctime>
#include <fstream>

namespace qinghe::bench {

namespace {

std::atomic<bool> interrupt_seen{false};

// The handler only stores the flag; all cleanup waits for the run's next check.
extern "C" void on_interrupt(int) {
    interrupt_seen.store(true);
}

} // namespace

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    // An unreadable file leaves all three empty, which gives two spaces.
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

bool write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a pipe whose reader is gone fails with EPIPE instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

const std::atomic<bool>& interrupted() {
    return interrupt_seen;
}

} // namespace qinghe::bench
