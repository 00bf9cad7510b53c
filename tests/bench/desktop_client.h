#pragma once

#include "bench_client.h"
#include "log_follower.h"
#include "sim_control.h"
#include "speech_relay.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace qinghe::bench {

/// How the desktop program is run.
struct DesktopSetup {
    std::string program; ///< the qinghe executable
    SimAddress sim;      ///< its simulator
    std::string out_dir; ///< where its standard error and, at the end, its event log go
    int payments = 0;    ///< how many payments the run will make (to know their words)
    std::chrono::milliseconds clip{300}; ///< announcements' audio is cut to this
    /// How the speech service behaves once the program has learned its clips: "cloud" (as
    /// always), "error" (every audio request answers err_no 503 at once: clips at once) or
    /// "silent" (audio requests get no answer: clips after the program's deadline) or "cached"
    /// (every announcement of the run is in the program's cache before it starts, and the
    /// service answers nothing once the program is logged in).
    std::string speech = "cloud";
};

/// The desktop program `qinghe` under measurement, on Qt's offscreen platform with a data folder
/// of its own. Its event log is followed with inotify: "bill recorded" marks the notice's "bill
/// line" milestone (the line is written right after the bill is shown, its record appended and
/// synced to disk before), "announcement playing" its "announcement start" (the text is the
/// amount in words). The speech requests go through a `SpeechRelay`, so that every
/// announcement is short. Before each payment the client waits until the announcements asked
/// for so far have ended, so that an announcement's start is never held up by the one before.
class DesktopClient : public BenchClient {
public:
    explicit DesktopClient(DesktopSetup setup);
    ~DesktopClient() override;

    std::string name() const override { return "qinghe"; }
    std::vector<std::string> milestones() const override {
        return {"bill line", "announcement start"};
    }
    /// Starts the program, waits for its QR code, scans and confirms it on the simulator, waits
    /// for the login and for the greeting to end.
    bool start(std::string& error) override;
    double cpu_seconds() const override;
    /// Waits until every announcement asked for has played or was skipped.
    bool settle(Clock::time_point deadline, const std::atomic<bool>& interrupted) override;
    /// SIGTERM (the program logs out and ends; killed after 20 s); its event log is copied to
    /// the output folder.
    void stop() override;

    /// Lines on what was heard (announcements played and skipped, how the clips were cut) and on
    /// what the disk of the data folder costs.
    std::vector<std::string> summary() const;

private:
    void on_line(const std::string& line, Clock::time_point read_at);
    /// Waits for a log line that starts with `prefix` (after its time stamp).
    bool await_line(const std::string& prefix, std::chrono::seconds limit, std::string& error);

    DesktopSetup setup_;
    std::map<std::string, std::string> amounts_; ///< spoken text to amount
    test::TempDir data_;
    std::unique_ptr<SpeechRelay> relay_;
    std::unique_ptr<LogFollower> follower_;
    std::unique_ptr<test::ChildProcess> process_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_; ///< the texts of the other lines
    int asked_ = 0;                   ///< announcements asked for
    int ended_ = 0;                   ///< announcements played or skipped
    int played_ = 0;
    int skipped_ = 0;
    std::string last_skip_;
    double fsync_ms_ = -1; ///< an append and fsync in the data folder, median
    bool stopped_ = false;
    double longest_clip_ms_ = 0; ///< kept from the relay when it goes
};

} // namespace qinghe::bench
