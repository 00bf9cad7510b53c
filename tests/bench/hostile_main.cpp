// qinghe-hostile-bench: qinghe-cli watch under misbehaving servers, one after the other, and the
// servers behaving again after each: CPU, requests, memory, what the program tells the user,
// how soon it recovers and whether the next notice comes exactly once. See scripts/bench.

#include "bench_environment.h"
#include "hostile_run.h"

#include <algorithm>
#include <curl/curl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

namespace qinghe::bench {

namespace {

namespace fs = std::filesystem;

// The command-line settings: the run's options, plus the label written into the report's heading.
struct Options {
    HostileOptions run;
    std::string label = "this tree";
};

const char* const usage =
    "usage: qinghe-hostile-bench [--stretch SECONDS] [--only NAME,...] [--label TEXT]\n"
    "                            [--out DIR] [--program PATH]\n";

// Splits on commas and drops empty parts, so "a,,b," gives a and b.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Reads the options as name-value pairs. A trailing name with no value, an unknown name or a bad
// value returns false; only an unknown scenario fills problem.
bool parse_options(int argc, char** argv, Options& options, std::string& problem) {
    const std::vector<std::string> known = hostile_scenario_names();
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (name == "--stretch") {
            try {
                std::size_t used = 0;
                // The whole value must be a number above zero, so "10s" is rejected because used
                // stops at 2.
                options.run.stretch_s = std::stod(value, &used);
                if (used != value.size() || options.run.stretch_s <= 0) {
                    return false;
                }
            } catch (const std::exception&) {
                return false;
            }
        } else if (name == "--only") {
            options.run.only = split(value);
            for (const std::string& scenario : options.run.only) {
                // Each name must be one that hostile_scenario_names lists; if not, the problem
                // names every known scenario.
                if (std::find(known.begin(), known.end(), scenario) == known.end()) {
                    problem = "unknown scenario " + scenario + "; known:";
                    for (const std::string& k : known) {
                        problem += " " + k;
                    }
                    return false;
                }
            }
        } else if (name == "--label") {
            options.label = value;
        } else if (name == "--out") {
            options.run.out_dir = value;
        } else if (name == "--program") {
            options.run.program = value;
        } else {
            return false;
        }
    }
    return true;
}

// Creates the output folder and fills the report's machine and time fields around run_hostile. It
// then prints the table and writes hostile.json and hostile.md. The returned status says whether
// the run finished and every threshold held.
int run(const Options& options) {
    std::error_code fs_error;
    fs::create_directories(options.run.out_dir, fs_error);
    if (fs_error) {
        std::cerr << "qinghe-hostile-bench: cannot create " << options.run.out_dir << "\n";
        return exit_error;
    }
    HostileReport report;
    report.label = options.label;
    report.started_utc = utc_now();
    // hardware_concurrency may return 0 when the count is unknown; that 0 is reported as it is.
    report.cores = static_cast<int>(std::thread::hardware_concurrency());
    report.load_before = load_average();
    std::string error;
    const bool finished = run_hostile(options.run, interrupted(), report, error);
    report.load_after = load_average();
    // An interrupted run writes nothing and returns at once, before the partial report is printed.
    if (interrupted().load()) {
        std::cerr << "qinghe-hostile-bench: interrupted\n";
        return exit_interrupted;
    }
    // A run that stopped early still has its partial figures printed and written, with the reason
    // added as a note, but it ends with exit_error.
    if (!finished) {
        report.notes.push_back("the run stopped early: " + error);
    }
    std::cout << hostile_table(report) << std::flush;
    const fs::path json_file = fs::path(options.run.out_dir) / "hostile.json";
    const fs::path markdown_file = fs::path(options.run.out_dir) / "hostile.md";
    if (!write_text_file(json_file, hostile_json(report).dump(2) + "\n") ||
        !write_text_file(markdown_file, hostile_markdown(report))) {
        std::cerr << "qinghe-hostile-bench: cannot write the results into " << options.run.out_dir
                  << "\n";
        return exit_error;
    }
    std::cout << "\nwritten: " << json_file.string() << ", " << markdown_file.string() << "\n";
    if (!finished) {
        std::cerr << "qinghe-hostile-bench: " << error << "\n";
        return exit_error;
    }
    return all_hold(report) ? exit_goals_met : exit_goal_missed;
}

} // namespace

} // namespace qinghe::bench

int main(int argc, char** argv) {
    using namespace qinghe::bench;
    Options options;
    // The default program path comes from the build, and the default output folder is relative to
    // the working directory.
    options.run.program = QINGHE_CLI_PATH;
    options.run.out_dir = "build/bench";
    std::string problem;
    if (!parse_options(argc, argv, options, problem)) {
        if (!problem.empty()) {
            std::cerr << "qinghe-hostile-bench: " << problem << "\n";
        }
        std::cerr << usage;
        return exit_usage;
    }
    // Interrupt handling is installed only after the options parse. libcurl's global state is set
    // up before the run and torn down after it.
    catch_interrupts();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = run(options);
    curl_global_cleanup();
    return status;
}
