/*
 * Drives `qinghe-cli watch` for the benchmark. start spawns the program against the simulator,
 * starts a reader thread on its standard output, and walks the login: it waits for the qr line,
 * asks the simulator to scan and confirm that uuid, then waits for logged_in. The reader thread
 * sends each message line straight to the board as the notice's milestone. It queues every other
 * parsed line in events_ under mutex_ and wakes await_event through changed_. The destructor calls
 * stop, which joins the reader thread that captures this. measure_start_to_qr instead times fresh
 * starts up to their qr line, one process at a time.
 */
#include "cli_watch_client.h"

#include "cpu_clock.h"
#include "watched_program.h"

#include <csignal>

namespace qinghe::bench {

namespace {

using Json = nlohmann::json;

// Each login step gets this long on its own, as does each timed start's wait for its qr line; the
// timeout messages quote it.
constexpr std::chrono::seconds login_step_limit{30};

} // namespace

CliWatchClient::CliWatchClient(std::string program, SimAddress sim, std::string stderr_path)
    : program_(std::move(program)), sim_(std::move(sim)), stderr_path_(std::move(stderr_path)) {}

CliWatchClient::~CliWatchClient() {
    stop();
}

bool CliWatchClient::start(std::string& error) {
    process_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{program_, "watch", "--endpoints", sim_.endpoints_ini},
        std::vector<std::string>{}, stderr_path_, true);
    if (!process_->started()) {
        error = "cannot start " + program_;
        return false;
    }
    // The reader must run before await_event, which only sees lines the reader has already queued.
    reader_ = std::thread([this] { read_events(); });

    Json qr;
    if (!await_event("qr", Clock::now() + login_step_limit, qr, error)) {
        return false;
    }
    // The simulator identifies the login by the uuid the program printed in its qr event, so both
    // commands carry it.
    const Json uuid = {{"uuid", event_text(qr, "uuid")}};
    for (const char* command : {"scan", "confirm"}) {
        const Json reply = sim_command(sim_.control_url, command, uuid);
        if (!command_succeeded(reply)) {
            error = std::string("the simulator refused ") + command + ": " + reply.dump();
            return false;
        }
    }
    Json logged_in;
    return await_event("logged_in", Clock::now() + login_step_limit, logged_in, error);
}

double CliWatchClient::cpu_seconds() const {
    return process_ && process_->started() ? process_cpu_seconds(process_->pid()) : -1;
}

// Ending the program closes its standard output, so read_lines in the reader returns and the join
// after it does not hang; end(10000) allows ten seconds before a kill.
void CliWatchClient::stop() {
    if (process_) {
        process_->end(10000);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void CliWatchClient::read_events() {
    read_lines(process_->stdout_fd(), [this](const std::string& line, Clock::time_point arrived) {
        // Parsed without exceptions: a line that is not JSON comes back discarded, which is not an
        // object, and counts as unexpected, as does a bare JSON array or number.
        Json event = Json::parse(line, nullptr, false);
        if (!event.is_object()) {
            board().mark_unexpected();
            return;
        }
        // Message lines are stamped on the board with their arrival time and never queued, so
        // await_event cannot see them; one whose content yields no amount counts as unexpected.
        if (is_event(event, "message")) {
            const std::string amount = notice_amount(event_text(event, "content"));
            if (amount.empty()) {
                board().mark_unexpected();
            } else {
                board().mark(amount, "message line", arrived);
            }
            return;
        }
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    });
    // Set once read_lines returns, that is when the output ended, so a waiting await_event fails
    // at once instead of running to its deadline.
    std::lock_guard lock(mutex_);
    output_ended_ = true;
    changed_.notify_all();
}

bool CliWatchClient::await_event(const std::string& name, Clock::time_point deadline, Json& found,
                                 std::string& error) {
    std::unique_lock lock(mutex_);
    // Rescans from the oldest event on each wake and never removes any, so a login_refused queued
    // before the wanted event fails the wait even if that event came later.
    for (;;) {
        for (const Json& event : events_) {
            const std::string kind = event_text(event, "event");
            if (kind == name) {
                found = event;
                return true;
            }
            if (kind == "login_refused" || kind == "dropped") {
                error = "the program reported " + event.dump() + " while logging in";
                return false;
            }
        }
        if (output_ended_) {
            error = "the program ended before its " + name + " line (see " + stderr_path_ + ")";
            return false;
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            error = "no " + name + " line from the program within " +
                    std::to_string(login_step_limit.count()) + " s";
            return false;
        }
    }
}

std::vector<double> measure_start_to_qr(const std::string& program, const SimAddress& sim,
                                        int starts, const std::string& stderr_path,
                                        const std::atomic<bool>& interrupted, std::string& error) {
    std::vector<double> times;
    // An interrupt ends the loop early and returns the times measured so far, with error
    // untouched.
    for (int i = 0; i < starts && !interrupted.load(); ++i) {
        const Clock::time_point started_at = Clock::now();
        test::ChildProcess process({program, "watch", "--endpoints", sim.endpoints_ini}, {},
                                   stderr_path, true);
        if (!process.started()) {
            error = "cannot start " + program;
            return {};
        }
        LineReader reader(process.stdout_fd());
        const auto deadline = Clock::now() + login_step_limit;
        std::string line;
        bool seen = false;
        bool ended = false;
        while (!seen && !ended && !interrupted.load() && Clock::now() < deadline) {
            // Short slices, so that Ctrl-C is noticed.
            const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
            const LineReader::Status status = reader.next(line, slice);
            ended = status == LineReader::Status::ended;
            if (status == LineReader::Status::line &&
                is_event(Json::parse(line, nullptr, false), "qr")) {
                // Measured to when the reader received the line, not when it was parsed: a fork at
                // t and an arrival at t + 85.3 ms gives 85.3.
                times.push_back(milliseconds_between(started_at, reader.received_at()));
                seen = true;
            }
        }
        process.end(10000);
        if (!seen && !interrupted.load()) {
            error = ended ? "the program ended before its qr line (see " + stderr_path + ")"
                          : "no qr line from the program within " +
                                std::to_string(login_step_limit.count()) + " s";
            return {};
        }
    }
    return times;
}

} // namespace qinghe::bench
