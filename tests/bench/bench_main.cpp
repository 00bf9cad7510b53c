// qinghe-bench: the latency and CPU cost of a payment notice in the desktop program qinghe (to its
// bill line and the start of its announcement) and in qinghe-cli watch, measured beside a bare
// client on the same simulator software. See scripts/bench.

#include "bare_client.h"
#include "bench_environment.h"
#include "bench_results.h"
#include "cli_watch_client.h"
#include "desktop_client.h"
#include "interleaved_run.h"
#include "support/mariadb_server.h"
#include "support/sim_process.h"

#include <algorithm>
#include <atomic>
#include <curl/curl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace qinghe::bench {

namespace {

namespace fs = std::filesystem;

/// How the simulators behave during a run. Misbehaving servers (slow, refusing, malformed
/// replies) are further entries: their simulator arguments go to both instances, so that the
/// program and the bare client meet the same faults.
struct Scenario {
    const char* name;
    const char* description;
    // Extra arguments that every simulator of the run gets.
    std::vector<std::string> sim_args;
};

// --scenario picks by name; an unknown name makes run list these names and return the usage
// status.
const std::vector<Scenario> scenarios = {
    {"steady", "every reply at once and well formed", {}},
    {"slow", "every reply 20 ms late", {"--delay-ms", "20"}},
};

// Defaults for a run with no arguments; parse_options overwrites only the fields it is given.
struct Options {
    RunOptions run;
    // How many times qinghe-cli's start-to-QR time is measured before the run; 0 is accepted.
    int qr_starts = 5;
    std::string out_dir = "build/bench";
    std::string label = "this tree";
    std::string scenario = "steady";
    // Build-time paths; an empty QINGHE_PATH marks a tree without the desktop program.
    std::string program = QINGHE_CLI_PATH;
    std::string desktop = QINGHE_PATH;
    bool bare_ca_per_connection = false;
    /// Every lane by default; without the desktop program (a tree built without Qt) the other two.
    std::vector<std::string> lanes = std::string(QINGHE_PATH).empty()
                                         ? std::vector<std::string>{"qinghe-cli", "bare"}
                                         : std::vector<std::string>{"qinghe", "qinghe-cli", "bare"};
    // Speech audio length for the desktop program, also stated in its note in the results.
    std::chrono::milliseconds clip{300};
    /// The speech service for the desktop program once its clips are learned: cloud, error,
    /// silent; or cached: every announcement already in the program's cache and the service
    /// silent.
    std::string speech = "cloud";

    bool has(const std::string& lane) const {
        return std::find(lanes.begin(), lanes.end(), lane) != lanes.end();
    }
};

// "qinghe,bare" as lanes: each one known, none twice, at least one.
bool parse_lanes(const std::string& text, std::vector<std::string>& lanes) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // With no comma left, comma - start is huge and substr takes the rest: for "qinghe,bare"
        // the second pass gives "bare".
        const std::string lane = text.substr(start, comma - start);
        // An empty piece, from an empty text or a doubled or trailing comma, is no known lane and
        // fails.
        if ((lane != "qinghe" && lane != "qinghe-cli" && lane != "bare") ||
            std::find(found.begin(), found.end(), lane) != found.end()) {
            return false;
        }
        found.push_back(lane);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Written only on success, so a bad list leaves the lanes as they were.
    lanes = found;
    return true;
}

// Printed for any unknown flag, missing value or value that does not parse.
const char* const usage =
    "usage: qinghe-bench [--payments N] [--warmup N] [--gap-ms N] [--timeout-ms N]\n"
    "                    [--qr-starts N] [--scenario NAME] [--label TEXT] [--out DIR]\n"
    "                    [--program PATH] [--bare-ca once|per-connection]\n"
    "                    [--lanes qinghe,qinghe-cli,bare] [--qinghe PATH] [--clip-ms N]\n"
    "                    [--speech cloud|error|silent|cached]\n";

// What the results say of the speech service the desktop program met.
std::string speech_note(const std::string& speech) {
    // Appended to the desktop lane's note; cloud adds nothing.
    if (speech == "cached") {
        return "; every announcement of the run was in its cache before it started, and once it "
               "was logged in the speech service answered no audio request";
    }
    if (speech == "cloud") {
        return {};
    }
    return "; once its clips were learned, the speech service " +
           std::string(speech == "error" ? "answered every audio request with err_no 503"
                                         : "answered no audio request");
}

// The whole text must be an int no less than `minimum`: "12ms" fails the length check, "-1" fails
// a minimum of 0, and non-numeric or out-of-range text throws and fails.
bool parse_number(const std::string& text, int minimum, int& value) {
    try {
        std::size_t used = 0;
        const int number = std::stoi(text, &used);
        if (used != text.size() || number < minimum) {
            return false;
        }
        value = number;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes a value, so a flag in the last place fails; a flag given twice keeps
        // its later value.
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        int number = 0;
        if (name == "--payments" && parse_number(value, 1, number)) {
            options.run.payments = number;
        } else if (name == "--warmup" && parse_number(value, 0, number)) {
            options.run.warmup = number;
        } else if (name == "--gap-ms" && parse_number(value, 0, number)) {
            options.run.gap = std::chrono::milliseconds(number);
        } else if (name == "--timeout-ms" && parse_number(value, 1, number)) {
            options.run.timeout = std::chrono::milliseconds(number);
        } else if (name == "--qr-starts" && parse_number(value, 0, number)) {
            options.qr_starts = number;
        } else if (name == "--scenario") {
            options.scenario = value;
        } else if (name == "--label") {
            options.label = value;
        } else if (name == "--out") {
            options.out_dir = value;
        } else if (name == "--program") {
            options.program = value;
        } else if (name == "--lanes" && parse_lanes(value, options.lanes)) {
        } else if (name == "--qinghe") {
            options.desktop = value;
        } else if (name == "--speech" && (value == "cloud" || value == "error" ||
                                          value == "silent" || value == "cached")) {
            options.speech = value;
        } else if (name == "--clip-ms" && parse_number(value, 1, number)) {
            options.clip = std::chrono::milliseconds(number);
        } else if (name == "--bare-ca" && (value == "once" || value == "per-connection")) {
            options.bare_ca_per_connection = value == "per-connection";
        } else {
            return false;
        }
    }
    return true;
}

// Gathers what a client needs to reach this simulator: control URL, endpoint file, CA file and the
// host of each role listed.
SimAddress address_of(const test::SimProcess& sim) {
    SimAddress address;
    address.control_url = sim.control_url();
    address.endpoints_ini = sim.endpoints_ini();
    address.ca_file = sim.ca_file();
    for (const char* role : {"primary_web_host", "login_host", "qr_host", "primary_push_host",
                             "secondary_push_host", "secondary_web_host", "tts_host"}) {
        address.hosts[role] = sim.host(role);
    }
    return address;
}

// Order: check the scenario and lanes, start one simulator per lane, build the clients, time
// qinghe-cli's start, start the clients, send the payments, stop every client, then judge the
// goals and write the results. Once the clients exist, failures are kept in `error` instead of
// returned, so every client is still stopped.
int run(const Options& options) {
    const std::atomic<bool>& interrupted = bench::interrupted();
    const Scenario* scenario = nullptr;
    for (const Scenario& candidate : scenarios) {
        if (options.scenario == candidate.name) {
            scenario = &candidate;
        }
    }
    if (scenario == nullptr) {
        std::cerr << "qinghe-bench: unknown scenario " << options.scenario << "; known:";
        for (const Scenario& candidate : scenarios) {
            std::cerr << " " << candidate.name;
        }
        std::cerr << "\n";
        return exit_usage;
    }
    if (options.has("qinghe") && options.desktop.empty()) {
        std::cerr << "qinghe-bench: this tree was built without the desktop program\n";
        return exit_usage;
    }
    std::error_code fs_error;
    // The error_code overload reports failure without throwing; a directory that already exists is
    // no error.
    fs::create_directories(options.out_dir, fs_error);
    if (fs_error) {
        std::cerr << "qinghe-bench: cannot create " << options.out_dir << "\n";
        return exit_error;
    }

    BenchResults results;
    results.label = options.label;
    results.scenario = std::string(scenario->name) + " (" + scenario->description + ")";
    results.started_utc = utc_now();
    results.options = options.run;
    // hardware_concurrency may return 0 when the count is unknown.
    results.cores = static_cast<int>(std::thread::hardware_concurrency());
    results.load_before = load_average();

    // One simulator per client, so that none takes another's notices. Long holds as on the real
    // service: an idle client asks again only every 25 s.
    test::SimOptions sim_options;
    sim_options.login_hold = 25;
    sim_options.sync_hold = 25;
    sim_options.extra_args = scenario->sim_args;
    std::map<std::string, std::unique_ptr<test::SimProcess>> sims;
    for (const std::string& lane : options.lanes) {
        // The desktop program refuses to run without its statistics server: a throwaway
        // MariaDB for the run.
        if (lane == "qinghe" && !test::shared_mariadb().started()) {
            std::cerr << "qinghe-bench: the statistics server did not start: "
                      << test::shared_mariadb().error() << "\n";
            return exit_error;
        }
        // The desktop lane's options come from the statistics server; the other lanes use the
        // shared options as they are.
        sims[lane] = std::make_unique<test::SimProcess>(
            lane == "qinghe" ? test::shared_mariadb().sim_options(sim_options) : sim_options);
        if (!sims[lane]->started()) {
            std::cerr << "qinghe-bench: a simulator did not start\n";
            return exit_error;
        }
    }
    std::unique_ptr<DesktopClient> desktop;
    std::unique_ptr<CliWatchClient> program;
    std::unique_ptr<BareClient> bare;
    std::vector<Lane> lanes;
    // The same path goes to the start-to-QR timing and to the watching client.
    const std::string stderr_path = (fs::path(options.out_dir) / "qinghe-cli.stderr").string();
    for (const std::string& lane : options.lanes) {
        const test::SimProcess& sim = *sims[lane];
        BenchClient* client = nullptr;
        if (lane == "qinghe") {
            DesktopSetup setup;
            setup.program = options.desktop;
            setup.sim = address_of(sim);
            setup.out_dir = options.out_dir;
            // The warm-up payments count too, so the setup covers every payment the run sends.
            setup.payments = options.run.warmup + options.run.payments;
            setup.clip = options.clip;
            setup.speech = options.speech;
            desktop = std::make_unique<DesktopClient>(std::move(setup));
            client = desktop.get();
            results.notes.push_back(
                "qinghe: offscreen, its own data folder; latency to its event log's \"bill "
                "recorded\" line (bill shown, record synced) and \"announcement playing\" line, "
                "read through inotify; each payment sent once its announcements before have "
                "ended; the speech audio cut to " +
                std::to_string(options.clip.count()) + " ms" + speech_note(options.speech));
        } else if (lane == "qinghe-cli") {
            program =
                std::make_unique<CliWatchClient>(options.program, address_of(sim), stderr_path);
            client = program.get();
        } else {
            bare = std::make_unique<BareClient>(address_of(sim), options.bare_ca_per_connection);
            client = bare.get();
            results.notes.push_back(options.bare_ca_per_connection
                                        ? "the bare client reads its CA file for every connection"
                                        : "the bare client reads its CA once, into a store its "
                                          "connections share");
        }
        // Each client is paired with its own simulator's control URL.
        lanes.push_back({client, sim.control_url()});
    }

    std::string error;
    // Timed before any client logs in; an error here keeps every client from starting.
    if (program) {
        std::cerr << "qinghe-bench: timing qinghe-cli's start to its QR code (" << options.qr_starts
                  << " times)\n";
        results.start_to_qr_ms[program->name()] =
            measure_start_to_qr(options.program, address_of(*sims["qinghe-cli"]), options.qr_starts,
                                stderr_path, interrupted, error);
    }
    for (const Lane& lane : lanes) {
        // Stops at the first client that fails; later ones are never started, yet stop is still
        // called on all of them.
        if (error.empty() && !interrupted.load() && !lane.client->start(error)) {
            error = lane.client->name() + ": " + error;
        }
    }
    if (error.empty() && !interrupted.load()) {
        std::cerr << "qinghe-bench: " << options.run.warmup + options.run.payments
                  << " payments to each client\n";
        results.clients = run_interleaved(lanes, options.run, interrupted, error);
    }
    results.load_after = load_average();
    const std::string bare_failure = bare ? bare->failure() : std::string();
    for (const Lane& lane : lanes) {
        lane.client->stop();
    }
    // Read after stop, so the summary covers the whole run.
    if (desktop) {
        for (const std::string& line : desktop->summary()) {
            results.notes.push_back(line);
        }
    }
    for (const ClientRun& run : results.clients) {
        if (run.unsettled > 0) {
            results.notes.push_back(run.name + ": " + std::to_string(run.unsettled) +
                                    " payments sent before its announcements had ended");
        }
    }

    // An interruption outranks an error, and both return before goals are judged or results
    // written.
    if (interrupted.load()) {
        std::cerr << "qinghe-bench: interrupted\n";
        return exit_interrupted;
    }
    if (!error.empty()) {
        std::cerr << "qinghe-bench: " << error << "\n";
        return exit_error;
    }
    // Reported, but it leaves the exit status unchanged.
    if (!bare_failure.empty()) {
        std::cerr << "qinghe-bench: the bare client stopped watching: " << bare_failure << "\n";
    }

    // Must equal BareClient::name(); the goals compare each program with the lane of that name.
    const std::string floor = "bare client";
    if (desktop) {
        for (Goal& goal : evaluate_desktop_goals(results.clients, desktop->name(), floor)) {
            // Said from clips: at once after an error, after the deadline (1.5 s) without an
            // answer; 50 ms for the joining and the player either way.
            if (goal.name.rfind("announcement start", 0) == 0 && options.speech == "cached") {
                goal.limit = 50;
                goal.name += ", from the cache (service silent)";
            } else if (goal.name.rfind("announcement start", 0) == 0 && options.speech != "cloud") {
                // error: the clips are said at once, leaving 50 ms; silent: the 1500 ms deadline
                // plus 50 ms gives 1550.
                goal.limit = options.speech == "error" ? 50 : 1550;
                goal.name += ", from clips (service " + options.speech + ")";
            }
            results.goals.push_back(std::move(goal));
        }
    }
    if (program) {
        for (Goal& goal : evaluate_goals(results.clients, program->name(), floor)) {
            results.goals.push_back(std::move(goal));
        }
    }
    std::cout << results_table(results) << std::flush;
    const fs::path json_file = fs::path(options.out_dir) / "results.json";
    const fs::path markdown_file = fs::path(options.out_dir) / "results.md";
    // || short-circuits, so a failed JSON write skips the Markdown file.
    if (!write_text_file(json_file, results_json(results).dump(2) + "\n") ||
        !write_text_file(markdown_file, results_markdown(results))) {
        std::cerr << "qinghe-bench: cannot write the results into " << options.out_dir << "\n";
        return exit_error;
    }
    std::cout << "\nwritten: " << json_file.string() << ", " << markdown_file.string() << "\n";
    // Any unmet goal gives the goal-missed status; a run with no goals, such as bare-only, counts
    // as met.
    for (const Goal& goal : results.goals) {
        if (!goal.met()) {
            return exit_goal_missed;
        }
    }
    return exit_goals_met;
}

} // namespace

} // namespace qinghe::bench

// Options are checked before any handler or curl setup, so a usage error has nothing to undo;
// curl_global_init runs before any thread makes a handle, as libcurl requires.
int main(int argc, char** argv) {
    using namespace qinghe::bench;
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::cerr << usage;
        return exit_usage;
    }
    catch_interrupts();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = run(options);
    curl_global_cleanup();
    return status;
}
