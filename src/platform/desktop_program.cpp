/*
 * Runs the desktop program's start, login, payment, drop and exit sequences on the UI thread.
 * start shows the window and runs the bulletin step. On passed, start_after_bulletin starts the
 * login worker, and that worker reaches the handlers here through the port as queued calls. Spoken
 * text goes through speak to the announcer, whose audio comes from an AnnouncementVoice backed by
 * the speech client. Usage statistics move through stats_state_ (not_counted, counting, then
 * counted, uncounted or refused, then counting_off and counted_off). Exit and restart both wait
 * while a count is on its way and go on from after_count. finish_exit stops the worker before it
 * logs out.
 */
#include "platform/desktop_program.h"

#include "platform/announcer.h"
#include "platform/bulletin_start.h"
#include "platform/connection_status.h"
#include "platform/main_window.h"
#include "platform/message_box.h"
#include "platform/qt_text.h"
#include "shell/greeting.h"
#include "shell/program_settings.h"
#include "speech/announcement_files.h"
#include "speech/announcement_voice.h"
#include "speech/speech_client.h"
#include "util/codec.h"
#include "util/file_ops.h"
#include "wechat/login_driver.h"

#include <QDateTime>
#include <QTimer>

namespace qinghe {

namespace {

// QString to UTF-8 for the log lines.
std::string utf8(const QString& text) {
    return text.toStdString();
}

/// Where the payment monitor keeps the day's bills: the data folder's bill logs and sz.ini.
PaymentBookSettings book_settings(const std::string& data_folder) {
    // The callbacks capture the sz.ini path by value, so they stay usable long after this function
    // returns. The day's counter is read and stored per date text.
    const std::string ini = settings_path(data_folder);
    PaymentBookSettings book;
    book.data_folder = data_folder;
    book.today = [] { return today_date_text(); };
    book.read_counter = [ini](const Text& date) { return read_day_counter(ini, date); };
    book.store_counter = [ini](const Text& date, int counter) {
        return store_day_counter(ini, date, counter);
    };
    return book;
}

/// A GBK record with CR LF line ends as the text box shows it.
QString box_text(const Text& gbk) {
    QString text = to_qstring(gbk);
    // Only CR LF pairs are replaced; a lone CR stays as it is.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace

DesktopProgram::DesktopProgram(DesktopSettings settings, EventLog& log)
    : settings_(std::move(settings)), log_(log), window_(std::make_unique<MainWindow>()),
      session_(settings_.endpoints),
      port_(*this, session_, stop_, book_settings(settings_.data_folder)) {
    // The speech service is asked on the announcer's own thread, one request at a time.
    auto speech = std::make_shared<SpeechClient>(settings_.endpoints);
    // The same flag is set by abandon_downloads and the destructor, so a speech request in
    // progress can be cut short.
    speech->set_cancel_flag(&speech_cancel_);
    VoiceSettings voice_settings;
    voice_settings.folder = settings_.data_folder + "/speech";
    voice_settings.cloud_deadline = std::chrono::milliseconds(settings_.speech_deadline_ms);
    // The voice holds the client through its fetch lambda, and the announcer and the idle callback
    // hold the voice through voice_'s shared ownership. Both therefore live as long as the
    // announcer's thread needs them.
    voice_ = std::make_shared<AnnouncementVoice>(voice_settings,
                                                 [speech](const Text& text, int voice_number) {
                                                     return speech->fetch_audio(text, voice_number);
                                                 });
    announcer_ = std::make_unique<Announcer>(
        [voice = voice_](const Text& text, int voice_number) {
            return voice->prepare(text, voice_number);
        },
        announcement_folder());
    // The voice hears when announcements start and stop, so that its own work can wait for the
    // idle times.
    announcer_->set_idle_callback([voice = voice_](bool idle) { voice->set_idle(idle); });
    voice_->set_learned_callback([this](int voice_number, int requests) {
        // Queued: this runs on the voice's own thread, which the program outlives.
        QMetaObject::invokeMethod(
            this,
            [this, voice_number, requests] {
                log_.write("voice clips ready: voice " + std::to_string(voice_number) + ", " +
                           std::to_string(requests) + " asked of the service");
            },
            Qt::QueuedConnection);
    });
    connect(announcer_.get(), &Announcer::voice_heard, this, &DesktopProgram::voice_heard);
    connect(announcer_.get(), &Announcer::playing, this,
            [this](const QString& text) { log_.write("announcement playing: " + utf8(text)); });
    connect(announcer_.get(), &Announcer::played, this,
            [this](const QString& text) { log_.write("announcement played: " + utf8(text)); });
    connect(announcer_.get(), &Announcer::skipped, this,
            [this](const QString& text, const QString& reason) {
                log_.write("announcement skipped (" + utf8(reason) + "): " + utf8(text));
            });
    connect(window_.get(), &MainWindow::exit_requested, this, &DesktopProgram::exit_program);
    // count_start needs both this activation and the bulletin's pass; whichever of the two comes
    // second starts the count.
    connect(window_.get(), &MainWindow::first_activated, this, [this] {
        activated_ = true;
        count_start();
    });
    connect(window_.get(), &MainWindow::voice_changed, this, &DesktopProgram::speak_voice_sample);
    // The announce box is mirrored in an atomic so that the port can read it from the worker
    // thread. It is seeded here before any toggle arrives.
    announce_.store(window_->announce_checked());
    connect(window_.get(), &MainWindow::announce_toggled, this,
            [this](bool checked) { announce_.store(checked); });
}

DesktopProgram::~DesktopProgram() {
    // Set first so that a speech fetch the announcer's destructor waits for can return early. The
    // bulletin is reset next, which joins its threads, and then the login worker and the
    // statistics thread are joined.
    speech_cancel_.store(true);
    bulletin_.reset();
    stop_worker();
    join_stats_thread();
}

void DesktopProgram::start() {
    log_.write("start: data folder " + settings_.data_folder + ", process " +
               std::to_string(current_process_id()));
    window_->show();
    // Asked for, not left to the window manager: without one (a bare X server) nothing would
    // activate the window, and its first activation is when this start is counted.
    window_->activateWindow();
    bulletin_ = std::make_unique<BulletinStart>(*window_, settings_.endpoints, log_);
    connect(bulletin_.get(), &BulletinStart::passed, this, &DesktopProgram::start_after_bulletin);
    // Maintenance, or a closed update window, ends the program with code 0.
    connect(bulletin_.get(), &BulletinStart::ended, this, [this] { emit finished(0); });
    bulletin_->run();
}

void DesktopProgram::start_after_bulletin() {
    // An exit begun while the bulletin was still being handled stops the start here.
    if (exiting_.load()) {
        return;
    }
    if (!window_->place_tray_icon()) {
        log_.write("no system tray: the window stays on the screen");
    }
    show_status(waiting_for_scan_status());
    // The login runs on its own thread; everything it reports comes back through the port as
    // queued calls.
    worker_ = std::thread([this] { run_login(); });
    bulletin_->show_advertisements();
    bulletin_passed_ = true;
    // Marked after the worker starts, so that count_start, if the window was already activated,
    // counts now.
    count_start();
}

void DesktopProgram::run_login() {
    LoginDriver driver(session_, port_, stop_);
    // The greeting follows the first code, as it does when the code is fetched before it; a
    // code that could not be had is asked for again by the driver, with pauses.
    driver.refresh_qr_code();
    QMetaObject::invokeMethod(this, &DesktopProgram::greet, Qt::QueuedConnection);
    // Blocks this worker until stop_ is requested or the driver ends.
    driver.run();
}

void DesktopProgram::stop_worker() {
    // The stop is requested before the join, so the driver's loop can end; a join alone could wait
    // for it indefinitely.
    stop_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void DesktopProgram::greet() {
    // The greeting decides the caption, the spoken text and the counter the next bill starts from,
    // from sz.ini and today's date.
    const Greeting greeting = welcome_step(settings_path(settings_.data_folder), today_date_text());
    window_->set_welcome_text(to_qstring(greeting.caption));
    if (greeting.restarted) {
        log_.write("started again after a dropped session");
    }
    if (greeting.flag_not_cleared) {
        log_.write("the restart flag in sz.ini could not be cleared");
    }
    payment_counter_ = greeting.payment_counter;
    // The greeting is spoken in the voice chosen at this point; only after that is the selection
    // set to the first entry.
    speak(to_qstring(greeting.spoken), window_->voice_number());
    window_->select_voice_index(0);
}

void DesktopProgram::speak(const QString& text, int voice_number) {
    last_spoken_ = text;
    log_.write("speak (voice " + std::to_string(voice_number) + "): " + utf8(text));
    emit spoken(text, voice_number);
    // The spoken signal goes out before the text is queued. The announcer takes GBK and returns at
    // once.
    announcer_->announce(to_gbk(text), voice_number);
}

void DesktopProgram::speak_voice_sample(int voice_number) {
    speak(to_qstring(Text(voice_sample_text)), voice_number);
    // Clips are learned only once logged in; before that, choosing a voice only plays its sample.
    if (logged_in_) {
        voice_->learn_clips(voice_number);
    }
}

void DesktopProgram::voice_heard(int source, const QString& fallback_reason) {
    std::string kind;
    QString shown;
    // The signal carries the source as an int, so it is cast back to VoiceSource here.
    switch (static_cast<VoiceSource>(source)) {
    case VoiceSource::cloud:
        kind = "cloud";
        shown = QStringLiteral("语音：云端");
        break;
    case VoiceSource::clips:
        kind = "clips";
        shown = QStringLiteral("语音：离线片段");
        break;
    case VoiceSource::local:
        kind = "local";
        shown = QStringLiteral("语音：本机");
        break;
    case VoiceSource::cache:
        // The service's own voice from disk says nothing about whether the service answers.
        return;
    }
    // Only a change of source is logged and shown, so a run of announcements from the same source
    // logs once.
    if (kind == voice_kind_) {
        return;
    }
    log_.write("voice: " + voice_kind_ + " -> " + kind +
               (fallback_reason.isEmpty() ? std::string() : " (" + utf8(fallback_reason) + ")"));
    voice_kind_ = kind;
    window_->set_voice_status(shown);
}

void DesktopProgram::show_status(const StatusLine& line) {
    window_->set_connection_status(line.text, line.severity);
}

void DesktopProgram::qr_code_shown(const QByteArray& image, const QString&) {
    window_->set_picture(image);
    show_status(waiting_for_scan_status());
    // qr_shown_ tells the first code apart from a refreshed one in the log.
    log_.write(qr_shown_ ? "QR code expired: a fresh one is shown" : "QR code shown");
    qr_shown_ = true;
}

void DesktopProgram::title_set(const QString& title) {
    window_->setWindowTitle(title);
}

void DesktopProgram::scanned(const QByteArray& avatar) {
    window_->set_picture(avatar);
    show_status(scanned_status());
    log_.write("scanned: waiting for the phone to confirm");
}

void DesktopProgram::login_was_refused(const QString& message) {
    show_status(login_refused_status(message));
    log_.write("login refused: " + utf8(message));
}

void DesktopProgram::connection_reported(const ConnectionChange& change) {
    show_status(connection_status(change));
    if (change.state == ConnectionState::restored) {
        log_.write("connection restored");
    } else {
        log_.write(std::string("connection ") + connection_state_name(change.state) + ": " +
                   gbk_to_utf8(change.reason) + ", next try in " + std::to_string(change.retry_in) +
                   " s");
    }
}

void DesktopProgram::logged_in(const QString& nick_name, const QString& bill_log) {
    // The nickname is filled into the welcome text, which becomes both the title and the caption.
    const QString welcome = QStringLiteral("欢迎%1使用青禾微信收款监控系统").arg(nick_name);
    window_->set_nickname(nick_name);
    window_->setWindowTitle(welcome);
    window_->set_welcome_text(welcome);
    show_status(connected_status());
    log_.write("logged in as " + utf8(nick_name));
    window_->set_details(bill_log);
    // The clips of the chosen voice are learned while nothing is being said.
    logged_in_ = true;
    // Learned for the voice chosen now; a later voice change learns that voice's clips in
    // speak_voice_sample.
    voice_->learn_clips(window_->voice_number());
}

void DesktopProgram::payment_recorded(const RecordedPayment& payment) {
    const PaymentNotice& notice = payment.notice;
    window_->append_details(box_text(payment.display_record));
    window_->append_row({QString::number(payment.counter), to_qstring(notice.amount),
                         to_qstring(notice.time_text), to_qstring(notice.summary),
                         to_qstring(notice.key)});
    window_->set_summary(to_qstring(notice.summary));
    // The next bill's number follows the recorded one: bill 7 leaves 8 for the next.
    payment_counter_ = payment.counter + 1;
    // Trailing CR and LF are cut for the log line. A record made only of line ends gives npos,
    // which + 1 turns into 0, so an empty string is logged.
    log_.write("bill recorded: " + gbk_to_utf8(payment.file_record.substr(
                                       0, payment.file_record.find_last_not_of("\r\n") + 1)));
    // A bill that could not be written turns the status line into a problem that names the file.
    if (!payment.file_written) {
        log_.write("the bill could not be written to " + payment.bill_log_path);
        show_status({QStringLiteral("账单无法写入文件，请检查磁盘：%1")
                         .arg(QString::fromStdString(payment.bill_log_path)),
                     ConnectionSeverity::problem});
    }
    if (!payment.counter_stored) {
        log_.write("the day's bill count could not be stored in sz.ini");
    }
}

void DesktopProgram::announce_payment(const QString& text) {
    speak(text, window_->voice_number());
}

void DesktopProgram::monitoring_ended(MonitorEnd end) {
    // Only a drop reacts; other ends, and any end once the exit has begun, change nothing.
    if (end != MonitorEnd::dropped || exiting_.load()) {
        return;
    }
    window_->setWindowTitle(dropped_title(QDateTime::currentDateTime()));
    show_status(dropped_status());
    log_.write("dropped: the server ended the session");
    on_session_dropped();
}

void DesktopProgram::on_session_dropped() {
    dropped_ = true;
    // The copy started again counts itself, so this one comes off the online count while the
    // notice is heard.
    if (stats_state_ == StatsState::counted) {
        count_off();
    }
    if (!set_restart_flag(settings_path(settings_.data_folder))) {
        log_.write("the restart flag could not be stored: the next start greets as usual");
    }
    speak(to_qstring(Text(dropped_text)), window_->voice_number());
    // The window stays responsive while the notice is heard.
    QTimer::singleShot(settings_.restart_delay_ms, this, &DesktopProgram::restart_program);
}

void DesktopProgram::restart_program() {
    if (exiting_.load()) {
        return;
    }
    // The restart is held back, and after_count calls this again once the count's answer arrives.
    if (stats_state_ == StatsState::counting || stats_state_ == StatsState::counting_off) {
        restart_waits_for_count_ = true;
        log_.write("the restart waits for the statistics server");
        return;
    }
    restart_waits_for_count_ = false;
    window_->remove_tray_icon();
    // An empty error means the restart script was started. Any error falls through to the lines
    // below, which bring the tray icon and the window back so the failure is seen.
    const std::string error = start_restart(settings_.restart);
    if (error.empty()) {
        log_.write("restarting: " + settings_.restart.script_path + " starts the program again");
        terminate_self();
    }
    // Without a restart the shop owner must know that payments no longer arrive.
    log_.write("restart failed: " + error);
    show_status(restart_failed_status());
    window_->place_tray_icon();
    window_->show_from_tray();
}

void DesktopProgram::count_start() {
    // Counts at most once per run (the state must still be not_counted), never once exiting, and
    // only after both activation and the bulletin's pass.
    if (stats_state_ != StatsState::not_counted || exiting_.load() || !activated_ ||
        !bulletin_passed_) {
        return;
    }
    stats_state_ = StatsState::counting;
    const StatsAccount account = stats_account(settings_.endpoints);
    log_.write("statistics: counting this start on " + account.host + ":" +
               std::to_string(account.port));
    // The server may take its time-outs to answer; the window stays live meanwhile.
    stats_thread_ = std::thread([this, account, version = bulletin_->bulletin().wxjkbb] {
        const UsageResult result = record_start_usage(account, version);
        QMetaObject::invokeMethod(
            this, [this, result] { start_count_answered(result); }, Qt::QueuedConnection);
    });
    emit counting_started();
}

void DesktopProgram::start_count_answered(const UsageResult& result) {
    // The thread posted this call as its last step, so the join returns almost at once.
    join_stats_thread();
    // Three outcomes. Reached but not counted: the program runs on. Not reached: the program ends,
    // unless it is exiting or dropped. Counted: the program runs on, or is counted off at once if
    // an exit or a drop came in while the count was on its way.
    if (!result.ok && result.reached) {
        // The server is there but could not count (no table, a statement held up): the program
        // runs on, as it does when the table has no row.
        stats_state_ = StatsState::uncounted;
        log_.write("statistics: the start could not be counted: " + result.error);
        window_->set_version_text(to_qstring(result.label));
        emit usage_counted(false);
        after_count();
        return;
    }
    if (!result.ok) {
        stats_state_ = StatsState::refused;
        log_.write("statistics: the server cannot be reached: " + result.error);
        emit usage_counted(false);
        // An exit or drop already under way is only resumed; refusing would end the program a
        // second time.
        if (exiting_.load() || dropped_) {
            after_count();
        } else {
            refuse_to_run(result.error);
        }
        return;
    }
    stats_state_ = StatsState::counted;
    log_.write("statistics: start counted, " + std::to_string(result.online) + " online, " +
               std::to_string(result.total) + " in all");
    window_->set_version_text(to_qstring(result.label));
    emit usage_counted(true);
    if (exiting_.load() || dropped_) {
        count_off();
    }
}

void DesktopProgram::count_off() {
    // While counting_off, exit_program and restart_program wait for the answer below.
    stats_state_ = StatsState::counting_off;
    const StatsAccount account = stats_account(settings_.endpoints);
    stats_thread_ = std::thread([this, account] {
        const UsageResult result = record_exit_usage(account);
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                join_stats_thread();
                // counted_off is final: count_start never counts again, because the state is no
                // longer not_counted.
                stats_state_ = StatsState::counted_off;
                const bool exit = exiting_.load();
                if (result.ok) {
                    log_.write(std::string(exit ? "statistics: exit counted, "
                                                : "statistics: counted off for the restart, ") +
                               std::to_string(result.online) + " online");
                } else {
                    log_.write(std::string(exit ? "statistics: the exit could not be counted: "
                                                : "statistics: not counted off for the restart: ") +
                               result.error);
                }
                after_count();
            },
            Qt::QueuedConnection);
    });
}

void DesktopProgram::after_count() {
    // An exit takes precedence over a waiting restart.
    if (exiting_.load()) {
        finish_exit(0);
    } else if (restart_waits_for_count_) {
        restart_program();
    }
}

void DesktopProgram::refuse_to_run(const std::string& why) {
    // Set first, so that the restart, monitoring_ended and count_start do nothing from now on.
    exiting_.store(true);
    abandon_downloads();
    const QString message = QStringLiteral("连接服务器失败！");
    // A tell_user callback, when set, replaces the message box.
    if (settings_.tell_user) {
        settings_.tell_user(message);
    } else {
        show_message(window_.get(), message, MessageButtons::ok);
    }
    window_->remove_tray_icon();
    window_->allow_close();
    window_->close();
    log_.write("the program ends: no statistics server (" + why + ")");
    finish_exit(1);
}

void DesktopProgram::abandon_downloads() {
    if (bulletin_) {
        bulletin_->cancel(); // the advertisement pictures may still be on their way
    }
    speech_cancel_.store(true);
}

void DesktopProgram::join_stats_thread() {
    if (stats_thread_.joinable()) {
        stats_thread_.join();
    }
}

void DesktopProgram::exit_program() {
    // exchange makes every exit request after the first do nothing.
    if (exiting_.exchange(true)) {
        return;
    }
    log_.write("exit requested");
    abandon_downloads();
    window_->remove_tray_icon();
    window_->hide();
    // A counted start is matched by a counted exit before the rest of the exit; a count still
    // on its way is waited for (its answer finishes the exit), so that the start is not left
    // counted as online.
    if (stats_state_ == StatsState::counting || stats_state_ == StatsState::counting_off) {
        // The count's answer reaches after_count, which finishes the exit.
        return;
    }
    if (stats_state_ == StatsState::counted) {
        count_off();
        return;
    }
    finish_exit(0);
}

void DesktopProgram::finish_exit(int exit_code) {
    // The worker is stopped first, so the session is used by one thread at a time and a check
    // failing because of the logout can never be taken for a drop.
    stop_worker();
    // A logout is sent only when the login was confirmed, because only then does the session hold
    // credentials.
    if (port_.monitoring_started()) {
        session_.logout();
        log_.write("logged out");
    }
    log_.write("exit");
    emit finished(exit_code);
}

void DesktopProgram::show_window() {
    log_.write("window shown on request");
    window_->show_from_tray();
}

} // namespace qinghe
