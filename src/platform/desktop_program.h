#pragma once

#include "http/endpoint_settings.h"
#include "payments/payment_book.h"
#include "platform/connection_status.h"
#include "platform/desktop_port.h"
#include "shell/event_log.h"
#include "shell/restart_script.h"
#include "stats/usage_statistics.h"
#include "util/stop_signal.h"
#include "wechat/session_monitor.h"
#include "wechat/web_session.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qinghe {

class Announcer;
class BulletinStart;
class AnnouncementVoice;
class MainWindow;
class SpeechClient;

/// What the desktop program is started with.
struct DesktopSettings {
    EndpointSettings endpoints;
    /// Where sz.ini and the log live (an absolute path).
    std::string data_folder;
    /// How the program starts itself again after its session dropped.
    RestartRequest restart;
    /// How long the drop notice is given before the restart.
    int restart_delay_ms = 7000;
    /// How long an announcement waits for the speech service before it is said from clips.
    int speech_deadline_ms = 1500;
    /// Tells the user that the statistics server cannot be reached, before the program ends;
    /// empty: the program's message box.
    std::function<void(const QString&)> tell_user;
};

/// The desktop program: its main window, the web session and the login driver's worker thread,
/// and the start-up and exit sequences that tie them together. Lives on the UI thread; the
/// workers reach it only through `DesktopPort`, which queues their calls here.
class DesktopProgram : public QObject {
    Q_OBJECT
public:
    DesktopProgram(DesktopSettings settings, EventLog& log);
    /// Stops and joins the worker (without a logout) when the exit sequence has not run.
    ~DesktopProgram() override;

    /// The start-up sequence: shows the window and reads the maker's bulletin in the
    /// background. The program then ends (server under maintenance, update accepted) or goes
    /// on: places the tray icon, starts the login driver, which fetches the QR code (the
    /// greeting follows once the first code has been asked for), and shows the advertisements.
    void start();

    MainWindow& window() { return *window_; }
    /// The text of the last announcement handed to the announcer.
    const QString& last_spoken() const { return last_spoken_; }
    /// The number the next bill of the day gets: read from the settings file at the greeting,
    /// then advanced with every bill recorded.
    int payment_counter() const { return payment_counter_; }
    /// Whether the exit sequence has begun: a session that fails from then on is no drop.
    bool exiting() const { return exiting_.load(); }
    /// Whether payments are to be announced (the window's 选择框1), readable from any thread.
    bool announce_payments() const { return announce_.load(); }
    const std::atomic<bool>& announce_flag() const { return announce_; }
    /// Plays what the program says, one announcement after the other.
    Announcer& announcer() { return *announcer_; }
    /// Whether this start was counted on the statistics server (and so the exit is counted too).
    bool start_counted() const { return stats_state_ == StatsState::counted; }

    // What the workers report, queued onto the UI thread by DesktopPort.
    void qr_code_shown(const QByteArray& image, const QString& uuid);
    void title_set(const QString& title);
    void scanned(const QByteArray& avatar);
    void login_was_refused(const QString& message);
    void connection_reported(const ConnectionChange& change);
    /// The session is initialised; `bill_log` is today's bill log as it stands.
    void logged_in(const QString& nick_name, const QString& bill_log);
    /// A payment was recorded (or, when its file record could not be written, at least counted).
    void payment_recorded(const RecordedPayment& payment);
    /// Says a payment's announcement in the voice the user chose.
    void announce_payment(const QString& text);
    void monitoring_ended(MonitorEnd end);
    /// The session dropped while the program was not exiting: stores the restart flag, says so
    /// and restarts the program once the notice has been given.
    void on_session_dropped();
    /// The greeting: runs once the first code has been asked for (shown or not).
    void greet();

public slots:
    /// The exit sequence: removes the tray icon, marks the program as exiting, stops the
    /// worker and logs the session out, then reports `finished(0)`.
    void exit_program();
    /// Brings the window back, e.g. when a second copy of the program was started.
    void show_window();

signals:
    /// The statistics server answered the start's count (`ok`) or could not be reached.
    void usage_counted(bool ok);
    /// The start's count has been sent to the statistics server.
    void counting_started();
    /// Something was handed to the announcer (text as spoken, voice number).
    void spoken(const QString& text, int voice_number);
    /// The exit sequence has ended; the program should end with `exit_code`.
    void finished(int exit_code);

private:
    /// The start-up steps after the bulletin let the program go on.
    void start_after_bulletin();
    void speak(const QString& text, int voice_number);
    void speak_voice_sample(int voice_number);
    /// Runs on the worker thread: the QR code, then the login driver until it ends.
    void run_login();
    void stop_worker();
    /// Starts the restart script and ends this process; stays (and says why) when the script
    /// cannot be started.
    void restart_program();
    void show_status(const StatusLine& line);
    /// The voice an announcement was just heard in; shown and logged when it changed.
    void voice_heard(int source, const QString& fallback_reason);
    /// At the window's first activation: counts this start on the statistics server, on a
    /// thread of its own.
    void count_start();
    void start_count_answered(const UsageResult& result);
    /// Takes this copy off the online count, then finishes the exit or, after a drop, the
    /// restart.
    void count_off();
    /// Goes on with an exit or a restart that waited for the statistics server.
    void after_count();
    /// Abandons the bulletin's downloads and any speech request in flight, as the program ends.
    void abandon_downloads();
    /// The statistics server could not be reached: says so and ends the program.
    void refuse_to_run(const std::string& why);
    /// The rest of the exit: stops the worker, logs the session out, reports `finished`.
    void finish_exit(int exit_code);
    void join_stats_thread();

    DesktopSettings settings_;
    EventLog& log_;
    std::unique_ptr<MainWindow> window_;
    /// The announce box as the UI thread last saw it, for the worker that records payments.
    std::atomic<bool> announce_{true};
    WebSession session_;
    StopSignal stop_;
    DesktopPort port_;
    std::thread worker_;
    std::atomic<bool> exiting_{false};
    /// Raised at exit: abandons a speech request in flight.
    std::atomic<bool> speech_cancel_{false};
    std::shared_ptr<AnnouncementVoice> voice_;
    std::unique_ptr<Announcer> announcer_;
    /// The voice the status shows: "cloud", "clips" or "local".
    std::string voice_kind_ = "cloud";
    bool logged_in_ = false;
    /// Bills already recorded today, as the settings file holds them.
    int payment_counter_ = 0;
    bool qr_shown_ = false;
    QString last_spoken_;
    /// The bulletin's part of the start; goes before the window it uses.
    std::unique_ptr<BulletinStart> bulletin_;
    /// `uncounted`: the server was reached but could not count this start; the program runs
    /// on and its exit is not counted either. `counting_off` and `counted_off`: the copy is
    /// being or has been taken off the online count, at the exit or before a restart (whose
    /// new copy counts itself).
    enum class StatsState {
        not_counted,
        counting,
        counted,
        uncounted,
        refused,
        counting_off,
        counted_off
    };
    /// The start is counted once the window was first activated and the bulletin let the start
    /// go on (its version number is in the label; a program that ends for maintenance or an
    /// update never counted itself).
    bool activated_ = false;
    bool bulletin_passed_ = false;
    StatsState stats_state_ = StatsState::not_counted;
    /// The session dropped: the program is about to start itself again.
    bool dropped_ = false;
    /// The restart is due but waits for the statistics server to answer first.
    bool restart_waits_for_count_ = false;
    /// Talks to the statistics server, one count at a time.
    std::thread stats_thread_;
};

} // namespace qinghe
