/*
 * Drives the misbehaving-server benchmark against a running copy of the program and fills a
 * HostileReport with what it measured. `run_hostile` builds one HostileRun, whose `go` starts a
 * simulator, puts a FaultyHost in front of its login host and push host, and writes an endpoints
 * file pointing the program at them. Each selected scenario is then played as a stretch:
 * `begin_stretch` records the output mark, request counts and CPU clock, the scenario misbehaves,
 * and `finish_stretch` waits out the stretch, makes the server behave, and times the next QR code
 * or payment notice. Two exit checks follow, which send SIGTERM while the logout is held.
 */
#include "hostile_run.h"

#include "arrival_board.h"
#include "cpu_clock.h"
#include "hostile_scenarios.h"
#include "process_sampler.h"
#include "sim_control.h"
#include "support/server_certificate.h"
#include "support/temp_dir.h"
#include "watched_program.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace qinghe::bench {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A QR code or the login: longer than a request that drips until its limit.
constexpr auto login_step_limit = 75s;
// The next notice after the servers behave again: the longest pause and a whole request.
constexpr auto recovery_limit = 95s;
// A notice delivered twice would show within this.
constexpr auto duplicate_wait = 3s;
// The program waits at most 5 s for its logout.
constexpr double logout_limit_s = 5 + 1;
// A second signal ends the program at once.
constexpr double at_once_s = 0.5;

// Scenario names for the two exit checks; `selected` matches them and they become each
// ExitResult's name.
const char* const exit_black_hole = "logout-black-hole";
const char* const exit_second_signal = "second-sigterm";

// Converts a millisecond difference into seconds for every timing field in the report.
double seconds_between(Clock::time_point from, Clock::time_point to) {
    return milliseconds_between(from, to) / 1000;
}

// Requests seen so far, by where they went.
struct Counts {
    // Counts are running totals; a stretch uses the difference between its start and end values.
    long login = 0; ///< the misbehaving login host
    long push = 0;  ///< the misbehaving push host
    long web = 0;   ///< the simulator's primary web host
    // This includes the primary web host, so `web` is also part of `other`.
    long other = 0; ///< every host of the simulator that nothing stands in front of
};

// Both simulators use these holds, so an idle program issues a long poll roughly every 25 s, as it
// would against the real service.
test::SimOptions real_holds() {
    // Long polls held as the real service holds them: an idle program asks every 25 s.
    test::SimOptions options;
    options.login_hold = 25;
    options.sync_hold = 25;
    return options;
}

// True only for a "message" event whose content carries exactly `amount`, so a notice from an
// earlier payment never matches.
bool is_notice_of(const Json& event, const std::string& amount) {
    return is_event(event, "message") && notice_amount(event_text(event, "content")) == amount;
}

class HostileRun {
public:
    // The options, flag and report are held by reference and must outlive the run; `report` is
    // filled as results come in, including when `go` fails partway.
    HostileRun(const HostileOptions& options, const std::atomic<bool>& interrupted,
               HostileReport& report)
        : options_(options), interrupted_(interrupted), report_(report) {}

    bool go(std::string& error);

private:
    /// Where a stretch began: the program's next output line, the requests, its CPU clock.
    struct StretchStart {
        // Index of the first output line that belongs to this stretch; events and next items are
        // read from here on.
        std::size_t mark = 0;
        Counts counts;
        double cpu_s = 0;
        Clock::time_point at;
    };

    // An empty `only` list selects every scenario and both exit checks.
    bool selected(const std::string& name) const {
        return options_.only.empty() ||
               std::find(options_.only.begin(), options_.only.end(), name) != options_.only.end();
    }
    // Valid only after `go` has created the simulator and both faulty hosts.
    HostileStage stage() { return {*sim_, *login_host_, *push_host_}; }
    std::string out_file(const std::string& name) const {
        return (std::filesystem::path(options_.out_dir) / name).string();
    }
    bool write_endpoints(std::string& error);
    void start_program();
    bool log_in(WatchedProgram& program, const test::SimProcess& sim, std::string& error);
    Counts counts() const;
    /// Sleeps until `until`; false when interrupted first.
    bool sleep_until(Clock::time_point until) const;
    StretchStart begin_stretch();
    bool finish_stretch(const HostileScenario& scenario, const StretchStart& start,
                        const std::string& amount, std::string& error);
    /// An amount no other payment of the run has: "8.00", "8.01", ...
    std::string next_amount() {
        char text[32];
        // `text` is a local buffer, but the return converts it to a std::string before it goes out
        // of scope.
        std::snprintf(text, sizeof text, "%d.%02d", 8 + payments_ / 100, payments_ % 100);
        ++payments_;
        return text;
    }
    bool exit_on_held_logout(std::string& error);
    bool exit_on_second_signal(std::string& error);
    void save_output(const WatchedProgram& program, const std::string& name) const;

    const HostileOptions& options_;
    const std::atomic<bool>& interrupted_;
    HostileReport& report_;
    // Holds the CA bundle and the endpoints file the program reads.
    test::TempDir dir_;
    std::unique_ptr<test::SimProcess> sim_;
    std::unique_ptr<test::FaultyHost> login_host_;
    std::unique_ptr<test::FaultyHost> push_host_;
    std::string endpoints_ini_;
    std::unique_ptr<WatchedProgram> program_;
    std::unique_ptr<ProcessSampler> sampler_;
    int payments_ = 0;
};

// The program trusts a bundle holding the simulator's CA and the login host's CA. The four roles
// are sent straight to the simulator, while the login host and primary push host point at the
// faulty hosts, so all of their traffic passes through those hosts and is counted there.
bool HostileRun::write_endpoints(std::string& error) {
    const std::string bundle = dir_.file("bundle.pem");
    if (!test::write_ca_bundle({sim_->ca_file(), login_host_->ca_file()}, bundle)) {
        error = "cannot write the CA bundle";
        return false;
    }
    std::string text = "[endpoints]\n";
    for (const char* role :
         {"primary_web_host", "qr_host", "secondary_push_host", "secondary_web_host"}) {
        text += std::string(role) + " = " + sim_->host(role) + "\n";
    }
    text += "login_host = " + login_host_->host() + "\n";
    text += "primary_push_host = " + push_host_->host() + "\n";
    text += "ca_file = " + bundle + "\n";
    endpoints_ini_ = dir_.write("endpoints.ini", text);
    return true;
}

// The program's stderr goes to the output directory. A sampler exists only when the process
// started, so callers must check `started()` before using `sampler_`.
void HostileRun::start_program() {
    program_ = std::make_unique<WatchedProgram>(
        std::vector<std::string>{options_.program, "watch", "--endpoints", endpoints_ini_},
        out_file("hostile-qinghe-cli.stderr"));
    if (program_->started()) {
        sampler_ = std::make_unique<ProcessSampler>(program_->pid());
    }
}

// Takes `sim` as a parameter so the same login can be run against the second simulator in
// `exit_on_second_signal`. Both waits have their own 75 s limit.
bool HostileRun::log_in(WatchedProgram& program, const test::SimProcess& sim, std::string& error) {
    const auto deadline = Clock::now() + login_step_limit;
    if (!program.wait_for(
            0, [](const Json& e) { return is_event(e, "qr"); }, deadline, interrupted_)) {
        error = "no QR code from the program";
        return false;
    }
    std::string uuid;
    // The program may have shown several codes before this point, so the uuid from the last one is
    // used.
    for (const ProgramLine& line : program.lines()) {
        if (is_event(line.event, "qr")) {
            uuid = event_text(line.event, "uuid"); // the latest code is the one showing
        }
    }
    // Scan must come before confirm; the first one the simulator refuses ends the login.
    for (const char* command : {"scan", "confirm"}) {
        if (!command_succeeded(sim_command(sim.control_url(), command, {{"uuid", uuid}}))) {
            error = std::string("the simulator refused ") + command;
            return false;
        }
    }
    if (!program.wait_for(
            0, [](const Json& e) { return is_event(e, "logged_in"); },
            Clock::now() + login_step_limit, interrupted_)) {
        error = "the program did not log in";
        return false;
    }
    return true;
}

// Login and push counts come from the faulty hosts themselves. Web and other counts are read from
// the simulator's request log, keyed by role.
Counts HostileRun::counts() const {
    Counts c;
    c.login = static_cast<long>(login_host_->requests());
    c.push = static_cast<long>(push_host_->requests());
    for (const Json& request : sim_->requests()) {
        const std::string role = request.value("role", "");
        c.web += role == "primary_web_host";
        // What the misbehaving servers passed on is counted by them already.
        c.other += role != "login_host" && role != "primary_push_host";
    }
    return c;
}

bool HostileRun::sleep_until(Clock::time_point until) const {
    // Sleeps in steps of at most 100 ms so that an interruption is noticed quickly, and never
    // sleeps past `until`.
    while (!interrupted_.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::min<Clock::duration>(100ms, until - Clock::now()));
    }
    // Returns false when an interruption arrives, even if `until` has already passed.
    return !interrupted_.load();
}

// The mark is taken first, so every line written after this call belongs to the stretch. The
// timestamp is taken last, after the counts, the sampler window and the CPU reading.
HostileRun::StretchStart HostileRun::begin_stretch() {
    StretchStart start;
    start.mark = program_->line_count();
    start.counts = counts();
    sampler_->start_window();
    start.cpu_s = process_cpu_seconds(program_->pid());
    start.at = Clock::now();
    return start;
}

bool HostileRun::finish_stretch(const HostileScenario& scenario, const StretchStart& start,
                                const std::string& amount, std::string& error) {
    // The stretch lasts at least as long as the scenario requires: with `stretch_s` = 60 and
    // `least_stretch_s` = 90, it lasts 90 s.
    const double length = std::max(options_.stretch_s, scenario.least_stretch_s);
    std::fprintf(stderr, "qinghe-hostile-bench: %s for %.0f s: %s\n", scenario.name.c_str(), length,
                 scenario.description.c_str());
    // Measured from `start.at`, so any time spent setting up the fault counts toward the stretch.
    if (!sleep_until(start.at + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(length)))) {
        error = "interrupted";
        return false;
    }
    // CPU time, request counts and peak memory are read before `behave`, so they cover only the
    // faulty stretch and not the recovery.
    const Counts after = counts();
    const double cpu_s = process_cpu_seconds(program_->pid());
    const std::optional<double> peak = sampler_->window_peak_kib();
    const Clock::time_point behaved = Clock::now();
    if (!scenario.behave(stage())) {
        error = "the simulator would not end " + scenario.name;
        return false;
    }
    // An empty amount means a before-login stretch, where the next item is a QR code. Otherwise it
    // is the notice for that payment.
    const auto next = [&amount](const Json& event) {
        return amount.empty() ? is_event(event, "qr") : is_notice_of(event, amount);
    };
    // The payment is queued only after the server behaves, so the notice cannot arrive during the
    // fault.
    if (!amount.empty() && sim_->pay(amount).empty()) {
        error = "the simulator refused a payment after " + scenario.name;
        return false;
    }
    // Waits up to 95 s after the server behaves, searching from the stretch's mark.
    const auto found = program_->wait_for(start.mark, next, behaved + recovery_limit, interrupted_);
    // Keeps watching for 3 s after the first match so that a duplicate delivery is counted in
    // `next_item_count`.
    if (found && !sleep_until(program_->lines(*found).front().at + duplicate_wait)) {
        error = "interrupted";
        return false;
    }

    StretchResult r;
    r.name = scenario.name;
    r.description = scenario.description;
    r.phase = scenario.phase == Phase::before_login ? "before login" : "logged in";
    r.unusable = scenario.unusable;
    r.held_after_s = scenario.held_after_s;
    r.counted_at = scenario.counted_at;
    r.stretch_s = seconds_between(start.at, behaved);
    r.cpu_s = cpu_s - start.cpu_s;
    // `requests` is set only for the three counted hosts and stays empty for any other
    // `counted_at`.
    if (scenario.counted_at == "push host") {
        r.requests = after.push - start.counts.push;
    } else if (scenario.counted_at == "login host") {
        r.requests = after.login - start.counts.login;
    } else if (scenario.counted_at == "web host") {
        r.requests = after.web - start.counts.web;
    }
    // Login, push and other deltas together cover every request; web requests are already inside
    // `other`.
    r.all_requests = (after.login - start.counts.login) + (after.push - start.counts.push) +
                     (after.other - start.counts.other);
    r.peak_rss_kib = peak;
    r.next_item = amount.empty() ? "QR code" : "notice";
    for (const ProgramLine& line : program_->lines(start.mark)) {
        if (is_event(line.event, "connection")) {
            // `retry_in` falls back to 0 when it is missing or is not an integer.
            const auto retry = line.event.find("retry_in");
            r.events.push_back(
                {seconds_between(start.at, line.at), event_text(line.event, "state"),
                 event_text(line.event, "reason"),
                 retry != line.event.end() && retry->is_number_integer() ? retry->get<int>() : 0});
        }
        // Every match from the stretch's mark is counted, not only matches after `behaved`. A
        // discarded event, which nlohmann gives for unparsed input, is never tested.
        if (!line.event.is_discarded() && next(line.event)) {
            ++r.next_item_count;
            if (!r.next_item_after_s) {
                r.next_item_after_s = seconds_between(behaved, line.at);
            }
        }
    }
    // The result is recorded before the failure checks, so a stretch with no next item still
    // appears in the report.
    report_.stretches.push_back(r);
    if (!found) {
        if (interrupted_.load()) {
            error = "interrupted";
            return false;
        }
        // A zero wait only checks whether the program has already exited; if it has, the run
        // cannot continue.
        if (program_->wait(0ms)) {
            error = "the program ended during " + scenario.name;
            return false;
        }
        // The result says so; the run goes on with the next misbehaviour.
        report_.notes.push_back("no " + r.next_item + " within " +
                                std::to_string(recovery_limit.count()) + " s after " +
                                scenario.name + " ended");
    }
    return true;
}

// Makes the simulator's web host black-hole the logout path, sends SIGTERM to the main program,
// and allows the 6 s logout limit plus 10 s for it to end. The fault is cleared afterwards, and
// the result of clearing it is ignored.
bool HostileRun::exit_on_held_logout(std::string& error) {
    if (!command_succeeded(sim_->command(
            "fault",
            {{"role", "primary_web_host"}, {"black_hole", true}, {"path", "webwxlogout"}}))) {
        error = "the simulator would not hold the logout";
        return false;
    }
    std::fprintf(stderr, "qinghe-hostile-bench: %s: SIGTERM while the logout is held\n",
                 exit_black_hole);
    const std::size_t mark = program_->line_count();
    const double cpu_before = process_cpu_seconds(program_->pid());
    const Clock::time_point signalled = Clock::now();
    program_->send_signal(SIGTERM);
    const std::optional<int> status =
        program_->wait(std::chrono::milliseconds(static_cast<long>(logout_limit_s * 1000)) + 10s);
    const Clock::time_point ended = Clock::now();
    ExitResult r;
    r.name = exit_black_hole;
    r.description = "SIGTERM while the web host holds the logout";
    r.signals = 1;
    r.limit_s = logout_limit_s;
    r.status = status;
    r.expected_status = 0;
    r.logged_out_expected = true;
    if (status) {
        // With a single signal, the first and last signal are the same moment, so both spans are
        // equal.
        r.exit_s = r.span_s = seconds_between(signalled, ended);
    }
    if (const auto cpu = sampler_->cpu_seconds()) {
        r.cpu_s = *cpu - cpu_before;
    }
    // The "logged_out" line is searched from the mark taken before the signal, with 2 s more
    // allowed for output to arrive.
    r.logged_out_printed = program_
                               ->wait_for(
                                   mark, [](const Json& e) { return is_event(e, "logged_out"); },
                                   Clock::now() + 2s, interrupted_)
                               .has_value();
    report_.exits.push_back(r);
    command_succeeded(sim_->command("fault", {{"clear", true}}));
    return true;
}

// Uses a fresh simulator with no faulty hosts, because the main program has already ended. If the
// program has not exited one second after the first SIGTERM, a second one is sent and it is
// expected to die at once. The expected status is 128 plus the signal number, which is 143 on
// Linux.
bool HostileRun::exit_on_second_signal(std::string& error) {
    test::SimProcess sim(real_holds());
    if (!sim.started()) {
        error = "a second simulator did not start";
        return false;
    }
    WatchedProgram program({options_.program, "watch", "--endpoints", sim.endpoints_ini()},
                           out_file("hostile-qinghe-cli-2.stderr"));
    if (!program.started()) {
        error = "cannot start " + options_.program;
        return false;
    }
    // Created before the login so that it is sampling the process when the signals are sent.
    ProcessSampler sampler(program.pid());
    if (!log_in(program, sim, error)) {
        error = "second program: " + error;
        return false;
    }
    if (!command_succeeded(sim.command(
            "fault",
            {{"role", "primary_web_host"}, {"black_hole", true}, {"path", "webwxlogout"}}))) {
        error = "the second simulator would not hold the logout";
        return false;
    }
    std::fprintf(stderr,
                 "qinghe-hostile-bench: %s: SIGTERM while the logout is held, another a second "
                 "later\n",
                 exit_second_signal);
    const double cpu_before = process_cpu_seconds(program.pid());
    const Clock::time_point first = Clock::now();
    program.send_signal(SIGTERM);
    ExitResult r;
    r.name = exit_second_signal;
    r.description = "a second SIGTERM a second after the first, the logout held";
    r.limit_s = at_once_s;
    r.expected_status = 128 + SIGTERM;
    r.logged_out_expected = false;
    Clock::time_point last = first;
    // If the program ends within this second, `signals` stays 1 and `exit_s` equals `span_s`.
    std::optional<int> status = program.wait(1000ms);
    if (!status) {
        r.signals = 2;
        last = Clock::now();
        program.send_signal(SIGTERM);
        status = program.wait(5000ms);
    }
    const Clock::time_point ended = Clock::now();
    r.status = status;
    if (status) {
        r.exit_s = seconds_between(last, ended);
        r.span_s = seconds_between(first, ended);
    }
    if (const auto cpu = sampler.cpu_seconds()) {
        r.cpu_s = *cpu - cpu_before;
    }
    r.logged_out_printed = program
                               .wait_for(
                                   0, [](const Json& e) { return is_event(e, "logged_out"); },
                                   Clock::now() + 2s, interrupted_)
                               .has_value();
    report_.exits.push_back(r);
    save_output(program, "hostile-events-2.log");
    return true;
}

void HostileRun::save_output(const WatchedProgram& program, const std::string& name) const {
    std::ofstream out(out_file(name), std::ios::trunc);
    for (const ProgramLine& line : program.lines()) {
        char time[32];
        std::snprintf(time, sizeof time, "%9.3f", seconds_between(program.started_at(), line.at));
        out << time << "  " << line.text << "\n";
    }
}

// The order matters: before-login stretches, then the login and baseline, then logged-in
// stretches, then the held logout, which ends the main program, then its output is saved, then the
// second-signal check. Once `ok` turns false, the remaining stretches and checks are skipped.
bool HostileRun::go(std::string& error) {
    sim_ = std::make_unique<test::SimProcess>(real_holds());
    if (!sim_->started()) {
        error = "the simulator did not start";
        return false;
    }
    login_host_ = std::make_unique<test::FaultyHost>(*sim_, "login_host");
    push_host_ = std::make_unique<test::FaultyHost>(*sim_, "primary_push_host");
    if (!write_endpoints(error)) {
        return false;
    }
    report_.notes.push_back(
        "a misbehaving server stands in front of the simulator's login host and push host, "
        "passing requests on when it is not misbehaving itself; requests are counted there, "
        "and in the simulator's log for the web host");
    const std::vector<HostileScenario> scenarios = hostile_scenarios();
    bool ok = true;

    // Before the login: a misbehaviour met before the program runs is set first and the
    // program started into it.
    for (const HostileScenario& scenario : scenarios) {
        if (!ok || scenario.phase != Phase::before_login || !selected(scenario.name)) {
            continue;
        }
        StretchStart start;
        if (!program_) {
            start.counts = counts();
            if (!scenario.misbehave(stage())) {
                error = "the simulator would not play " + scenario.name;
                return false;
            }
            start_program();
            if (!program_->started()) {
                error = "cannot start " + options_.program;
                return false;
            }
            start.at = program_->started_at();
        } else {
            // Later before-login scenarios find the program already running, so they measure from
            // `begin_stretch`.
            start = begin_stretch();
            if (!scenario.misbehave(stage())) {
                error = "the simulator would not play " + scenario.name;
                return false;
            }
        }
        ok = finish_stretch(scenario, start, "", error);
    }
    // No before-login scenario was selected, so the program is started here.
    if (!program_) {
        start_program();
        if (!program_->started()) {
            error = "cannot start " + options_.program;
            return false;
        }
    }
    ok = ok && log_in(*program_, *sim_, error);

    // The logged-in program at rest, after a first notice.
    const std::string first = next_amount();
    // Pays once, waits up to 30 s for that notice, then lets the program settle for 3 s before
    // reading the resting memory that later stretches are compared against.
    ok = ok && !sim_->pay(first).empty() &&
         program_->wait_for(
             0, [&](const Json& e) { return is_notice_of(e, first); }, Clock::now() + 30s,
             interrupted_) &&
         sleep_until(Clock::now() + 3s);
    if (ok) {
        report_.baseline_rss_kib = sampler_->current_kib();
    } else if (error.empty()) {
        // Fills in an error only when no earlier step has set one.
        error = interrupted_.load() ? "interrupted" : "the first notice did not arrive";
    }
    report_.notes.push_back(
        "logged in: a text message is queued at the start of each stretch, so that the sync "
        "check the simulator holds ends and the next one meets the fault; a payment is queued "
        "the moment the server behaves again");

    for (const HostileScenario& scenario : scenarios) {
        if (!ok || scenario.phase != Phase::logged_in || !selected(scenario.name)) {
            continue;
        }
        const StretchStart start = begin_stretch();
        // The "wake" message ends the sync check the simulator is holding, so the program's next
        // check meets the fault.
        if (!scenario.misbehave(stage()) || sim_->message(1, "wake").empty()) {
            error = "the simulator would not play " + scenario.name;
            ok = false;
            break;
        }
        ok = finish_stretch(scenario, start, next_amount(), error);
    }
    // Read even after a failure, so the report shows where memory ended.
    report_.final_rss_kib = sampler_->current_kib();

    if (ok && selected(exit_black_hole)) {
        ok = exit_on_held_logout(error);
    }
    // Saved after the held-logout check, so the log includes the program's shutdown lines.
    save_output(*program_, "hostile-events.log");
    if (ok && selected(exit_second_signal)) {
        ok = exit_on_second_signal(error);
    }
    // An interruption overrides any other error or success.
    if (interrupted_.load()) {
        error = "interrupted";
        return false;
    }
    return ok;
}

} // namespace

// Lists the names that `only` can select: every scenario, followed by the two exit checks.
std::vector<std::string> hostile_scenario_names() {
    std::vector<std::string> names;
    for (const HostileScenario& scenario : hostile_scenarios()) {
        names.push_back(scenario.name);
    }
    names.push_back(exit_black_hole);
    names.push_back(exit_second_signal);
    return names;
}

bool run_hostile(const HostileOptions& options, const std::atomic<bool>& interrupted,
                 HostileReport& report, std::string& error) {
    HostileRun run(options, interrupted, report);
    return run.go(error);
}

} // namespace qinghe::bench
