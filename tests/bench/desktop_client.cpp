/*
 * Runs the desktop program as a benchmark client and follows its progress through its log. start
 * puts a SpeechRelay in front of the simulator's text-to-speech host, writes an endpoint file that
 * points at the relay, and times fsync on the disk. It then fills the announcement cache when
 * asked and begins following qinghe.log before the program starts. After that it walks the login
 * through the simulator and waits for the greeting to be spoken. The follower's thread calls
 * on_line, which stamps bill and announcement milestones on the board and, under mutex_, counts
 * spoken, played and skipped announcements and keeps other texts for await_line.
 */
#include "desktop_client.h"

#include "bench_results.h"
#include "cpu_clock.h"
#include "desktop_log.h"
#include "payments/payment_notice.h"
#include "speech/announcement_cache.h"
#include "support/test_paths.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qinghe::bench {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds login_step_limit{30};

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The simulator's endpoint settings with the text-to-speech host replaced by `tts_host`.
std::string with_tts_host(const std::string& ini, const std::string& tts_host) {
    std::istringstream in(ini);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        out += line.rfind("tts_host=", 0) == 0 ? "tts_host=" + tts_host : line;
        out += "\n";
    }
    return out;
}

// The median time of an append of a bill-sized record followed by fsync, in milliseconds, over
// Puts the audio of every payment announcement of the run into the program's announcement cache
// in `folder`, for the default voice (0), as if each text had been heard before.
bool fill_announcement_cache(const std::string& folder, int payments, std::string& error) {
    // One audio file serves every text, each stored for voice 0; the first failing put stops the
    // fill.
    const Bytes audio = to_bytes(test::read_data("tts/yi.mp3"));
    AnnouncementCache cache(folder + "/speech/cache", AnnouncementCache::default_limit_bytes);
    for (int i = 0; i < payments; ++i) {
        if (!cache.put(announcement_text(payment_amount(i)), 0, audio)) {
            error = "cannot fill the announcement cache in " + folder;
            return false;
        }
    }
    return true;
}

// `times` tries in `folder`: what each of the program's durable writes costs on this disk.
double append_and_sync_ms(const std::string& folder, int times) {
    const std::string path = folder + "/fsync-probe";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    std::vector<double> values;
    const std::string record(60, 'x');
    for (int i = 0; i < times; ++i) {
        const Clock::time_point before = Clock::now();
        if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
            fsync(fd) != 0) {
            break;
        }
        values.push_back(milliseconds_between(before, Clock::now()));
    }
    close(fd);
    unlink(path.c_str());
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    // With 21 tries, index 10 is the middle value. A failed write or fsync ends the tries early,
    // and the median is then taken over those that succeeded, or -1 if none did.
    return values[values.size() / 2];
}

} // namespace

// amounts_ maps each announcement text of the run's payments back to its amount, so on_line can
// tell which payment an announcement belongs to.
DesktopClient::DesktopClient(DesktopSetup setup)
    : setup_(std::move(setup)), amounts_(announced_amounts(setup_.payments)) {}

DesktopClient::~DesktopClient() {
    stop();
}

bool DesktopClient::start(std::string& error) {
    const auto tts = setup_.sim.hosts.find("tts_host");
    if (tts == setup_.sim.hosts.end() || tts->second.empty()) {
        error = "the simulator has no text-to-speech host";
        return false;
    }
    try {
        relay_ = std::make_unique<SpeechRelay>(tts->second, setup_.clip);
    } catch (const std::exception& failure) {
        error = std::string("the speech relay cannot listen: ") + failure.what();
        return false;
    }
    // The program gets a copy of the simulator's endpoints with the speech host swapped for the
    // relay, so every audio answer passes through the cut.
    const std::string ini = data_.write(
        "endpoints.ini", with_tts_host(read_whole(setup_.sim.endpoints_ini), relay_->host()));
    const std::string folder = data_.file("data");
    const std::string temporary = data_.file("tmp");
    fs::create_directories(folder);
    fs::create_directories(temporary);
    // Measured in the run's folder before the program starts, so the probe does not share the disk
    // with it.
    fsync_ms_ = append_and_sync_ms(data_.path(), 21);
    if (setup_.speech == "cached" && !fill_announcement_cache(folder, setup_.payments, error)) {
        return false;
    }
    // Following begins before the program exists, so the log is read from its first line even
    // though the file appears later.
    follower_ = std::make_unique<LogFollower>(
        folder + "/qinghe.log",
        [this](const std::string& line, Clock::time_point at) { on_line(line, at); });
    if (!follower_->following()) {
        error = "cannot watch " + folder + " with inotify";
        return false;
    }
    process_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{setup_.program, "--endpoints", ini, "--data-dir", folder},
        // The announcements' audio files go to a folder of this run.
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen",
                                 "QINGHE_DATA_DIR=", "TMPDIR=" + temporary},
        (fs::path(setup_.out_dir) / "qinghe.stderr").string(), true);
    if (!process_->started()) {
        error = "cannot start " + setup_.program;
        return false;
    }
    if (!await_line("QR code shown", login_step_limit, error)) {
        return false;
    }
    for (const char* command : {"scan", "confirm"}) {
        const nlohmann::json reply = sim_command(setup_.sim.control_url, command);
        if (!command_succeeded(reply)) {
            error = std::string("the simulator refused ") + command + ": " + reply.dump();
            return false;
        }
    }
    if (!await_line("logged in as", login_step_limit, error)) {
        return false;
    }
    // A flag nothing sets, so only the deadline can end this settle.
    static const std::atomic<bool> never{false};
    // The greeting counts as ended once every speak line has been matched by a played or skipped
    // line.
    if (!settle(Clock::now() + login_step_limit, never)) {
        error =
            "the greeting did not end within " + std::to_string(login_step_limit.count()) + " s";
        return false;
    }
    // The cache was filled for voice 0, so a cached run whose log never says speak (voice 0) would
    // not be answered from it.
    if (setup_.speech == "cached" &&
        read_whole(folder + "/qinghe.log").find("speak (voice 0)") == std::string::npos) {
        error = "the program speaks in another voice than the one its cache was filled for";
        return false;
    }
    if (setup_.speech != "cloud") {
        // The service goes away only once the clips it spoke are kept; with every announcement
        // in the cache, at once: none may need it.
        if (setup_.speech != "cached" &&
            !await_line("voice clips ready", login_step_limit, error)) {
            return false;
        }
        // The error mode makes the simulator answer speech requests with 503; any mode other than
        // cloud or error cuts the speech host off entirely.
        const nlohmann::json reply =
            setup_.speech == "error"
                ? sim_command(setup_.sim.control_url, "set", {{"tts_error", 503}})
                : sim_command(setup_.sim.control_url, "fault",
                              {{"role", "tts_host"}, {"black_hole", true}});
        if (!command_succeeded(reply)) {
            error = "the simulator refused to spoil the speech service: " + reply.dump();
            return false;
        }
    }
    return true;
}

double DesktopClient::cpu_seconds() const {
    return process_ && process_->started() ? process_cpu_seconds(process_->pid()) : -1;
}

// Waits in 100 ms slices so an interrupt is noticed even without a log line. It reports whether
// every requested announcement ended, so with no speak line at all it is true at once.
bool DesktopClient::settle(Clock::time_point deadline, const std::atomic<bool>& interrupted) {
    std::unique_lock lock(mutex_);
    while (ended_ < asked_ && !interrupted.load() && Clock::now() < deadline) {
        changed_.wait_until(lock,
                            std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
    return ended_ >= asked_;
}

void DesktopClient::stop() {
    // stopped_ turns the destructor's call into a no-op after an explicit stop.
    if (stopped_ || !process_) {
        return;
    }
    stopped_ = true;
    process_->end(20000);
    // The counts and the copied log are final only after the follower has handed out its last
    // lines.
    follower_.reset(); // hands out the last lines first
    std::error_code ignored;
    // Copy errors are ignored, so a missing log only leaves no copy in out_dir.
    fs::copy_file(data_.file("data") + "/qinghe.log", fs::path(setup_.out_dir) / "qinghe.log",
                  fs::copy_options::overwrite_existing, ignored);
    if (relay_) {
        std::lock_guard lock(mutex_);
        // Saved under the lock before the relay goes, so summary can still report the longest clip
        // afterwards.
        longest_clip_ms_ = relay_->longest_original_ms();
    }
    relay_.reset();
}

std::vector<std::string> DesktopClient::summary() const {
    std::lock_guard lock(mutex_);
    std::string text = "qinghe: " + std::to_string(played_) +
                       " announcements played to their end, " + std::to_string(skipped_) +
                       " skipped";
    if (!last_skip_.empty()) {
        text += " (the last: " + last_skip_ + ")";
    }
    const double longest = relay_ ? relay_->longest_original_ms() : longest_clip_ms_;
    text += "; their audio cut to at most " + std::to_string(setup_.clip.count()) +
            " ms (the longest was " + std::to_string(static_cast<int>(longest)) + " ms)";
    std::vector<std::string> lines = {text};
    if (fsync_ms_ >= 0) {
        lines.push_back("qinghe's disk: an append and fsync in its data folder takes " +
                        fixed(fsync_ms_) +
                        " ms (median of 21); before its bill line the program makes three "
                        "(the bill log, sz.ini's new copy and its folder)");
    }
    return lines;
}

void DesktopClient::on_line(const std::string& line, Clock::time_point read_at) {
    const LogEvent event = read_log_event(line);
    switch (event.kind) {
    // A bill line without an amount counts as unexpected; one with an amount is its payment's
    // bill-line milestone. Neither is kept in events_.
    case LogEvent::Kind::bill_recorded: {
        const std::string amount = record_amount(event.text);
        if (amount.empty()) {
            board().mark_unexpected();
        } else {
            board().mark(amount, "bill line", read_at);
        }
        return;
    }
    case LogEvent::Kind::announcement_playing: {
        const auto it = amounts_.find(event.text);
        if (it != amounts_.end()) {
            board().mark(it->second, "announcement start", read_at);
        } else if (is_payment_announcement(event.text)) {
            board().mark_unexpected();
        }
        return;
    }
    default:
        break;
    }
    {
        std::lock_guard lock(mutex_);
        switch (event.kind) {
        case LogEvent::Kind::speak:
            ++asked_;
            break;
        case LogEvent::Kind::announcement_played:
            ++ended_;
            ++played_;
            break;
        case LogEvent::Kind::announcement_skipped:
            ++ended_;
            ++skipped_;
            // Drops the 23-character time stamp and the two spaces after it, keeping the skip's
            // label and its text.
            last_skip_ = line.substr(25);
            break;
        default:
            // The texts of all remaining lines, login and QR lines among them, are kept for
            // await_line.
            events_.push_back(event.text);
            break;
        }
    }
    changed_.notify_all();
}

bool DesktopClient::await_line(const std::string& prefix, std::chrono::seconds limit,
                               std::string& error) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        for (const std::string& text : events_) {
            if (text.rfind(prefix, 0) == 0) {
                return true;
            }
            if (text.rfind("login refused", 0) == 0) {
                error = "qinghe logged: " + text;
                return false;
            }
        }
        // wait(0) only polls: a value means the program has already ended, which no log line would
        // reveal.
        if (process_->wait(0).has_value()) {
            error =
                "qinghe ended before \"" + prefix + "\" (see " + setup_.out_dir + "/qinghe.stderr)";
            return false;
        }
        if (Clock::now() >= deadline) {
            error = "no \"" + prefix + "\" in qinghe's log within " +
                    std::to_string(limit.count()) + " s";
            return false;
        }
        // Woken by any new log line, or else after 100 ms, to check the process and the deadline
        // again.
        changed_.wait_until(lock,
                            std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
}

} // namespace qinghe::bench
