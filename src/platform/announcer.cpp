/*
 * Speaks announcements one at a time: a worker thread fetches each text's audio through fetch_ and
 * writes it to a file in folder_, then posts the result to the object's own thread, where results
 * queue in ready_ and play through one QMediaPlayer. A single-shot timer ends a playback that runs
 * too long. Each played or skipped announcement removes its file and lowers outstanding_, whose
 * moves between zero and nonzero drive the idle callback. requests_, stopping_, outstanding_,
 * idle_callback_ and files_ are shared under mutex_; ready_, current_, busy_ and started_ are
 * touched only on the object's thread.
 */
#include "platform/announcer.h"

#include "platform/qt_text.h"
#include "speech/announcement_files.h"
#include "util/utf8_path.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qinghe {

namespace {

// Files this old were left by a copy of the program that ended without removing them; a copy
// still running is playing only files far younger than this.
constexpr std::chrono::seconds stale_file_age = std::chrono::minutes(10);

// An audio result that failed without saying why is reported as "no audio".
QString reason_text(const std::string& error) {
    return error.empty() ? QStringLiteral("no audio") : to_qstring(error);
}

} // namespace

Announcer::Announcer(SpeechFetch fetch, std::string folder, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)), folder_(std::move(folder)) {
    player_ = new QMediaPlayer(this);
    player_->setObjectName(QStringLiteral("媒体播放1"));
    audio_output_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_output_);
    guard_ = new QTimer(this);
    guard_->setSingleShot(true);

    connect(guard_, &QTimer::timeout, this,
            [this] { finish(false, QStringLiteral("playback did not end in time")); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &Announcer::on_media_status);
    connect(player_, &QMediaPlayer::errorOccurred, this, &Announcer::on_player_error);
    // The duration is often known only after loading, so it re-arms the guard with the real
    // length.
    connect(player_, &QMediaPlayer::durationChanged, this, &Announcer::arm_guard);
    connect(player_, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) {
                // started_ makes playing and voice_heard fire once per announcement; busy_ keeps a
                // late state change after finish from reporting.
                if (busy_ && !started_ && state == QMediaPlayer::PlayingState) {
                    started_ = true;
                    emit playing(current_.text);
                    emit voice_heard(static_cast<int>(current_.source), current_.fallback_reason);
                }
            });

    // Last: the thread reads the members set above.
    fetcher_ = std::thread(&Announcer::run_fetcher, this);
}

// Setting stopping_ and dropping the queued texts makes the fetcher return at its next wait, and
// join waits out a fetch in progress.
Announcer::~Announcer() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        requests_.clear();
    }
    wake_.notify_all();
    fetcher_.join();

    // Playback stops without reporting anything: nobody is left to hear it.
    disconnect(player_, nullptr, this, nullptr);
    guard_->stop();
    player_->stop();
    player_->setSource(QUrl());
    busy_ = false;
    // Iterates over a copy, since remove_file erases each path from files_.
    for (const std::string& path : std::set<std::string>(files_)) {
        remove_file(path);
    }
}

void Announcer::announce(const Text& text, int voice_number) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        requests_.push_back(Request{text, voice_number});
        // outstanding_ counts texts not yet played or skipped; only its move from 0 to 1 reports
        // busy, and the callback runs with mutex_ held. Two announce calls: 0→1 calls
        // idle_callback_(false), 1→2 calls nothing.
        if (outstanding_++ == 0 && idle_callback_) {
            idle_callback_(false);
        }
    }
    wake_.notify_one();
}

void Announcer::set_idle_callback(std::function<void(bool idle)> callback) {
    const std::lock_guard lock(mutex_);
    idle_callback_ = std::move(callback);
}

void Announcer::announcement_over() {
    const std::lock_guard lock(mutex_);
    // The count never goes below zero; only its move from 1 to 0 reports idle.
    if (outstanding_ > 0 && --outstanding_ == 0 && idle_callback_) {
        idle_callback_(true);
    }
}

void Announcer::set_playback_limits(std::chrono::milliseconds margin,
                                    std::chrono::milliseconds unknown_duration) {
    margin_ = margin;
    unknown_duration_ = unknown_duration;
    // Re-arming applies the new limits to a playback under way; with nothing playing it does
    // nothing.
    arm_guard();
}

void Announcer::run_fetcher() {
    // Leftover files of an earlier run are cleared on this thread before the first request.
    remove_stale_announcement_files(folder_, stale_file_age);
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            // stopping_ wins over pending requests, so the thread ends even with texts queued.
            wake_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (stopping_) {
                return;
            }
            request = std::move(requests_.front());
            requests_.pop_front();
        }

        SpeechAudio audio;
        if (fetch_) {
            try {
                audio = fetch_(request.text, request.voice_number);
            } catch (...) {
                // The fetch reports its failures as results; this thread must outlive any
                // that slips through.
                audio = SpeechAudio({}, "the speech request failed");
            }
        } else {
            audio.error = "no speech service";
        }

        Ready ready;
        ready.text = to_qstring(request.text);
        ready.source = audio.source;
        ready.fallback_reason = to_qstring(audio.fallback_reason);
        // A written file's path goes into files_ so that the destructor removes it if it is never
        // played.
        if (!audio.ok()) {
            ready.error = reason_text(audio.error);
        } else if (const std::optional<std::string> path =
                       write_announcement_file(folder_, audio.audio, audio.wav)) {
            ready.path = *path;
            const std::lock_guard lock(mutex_);
            files_.insert(ready.path);
        } else {
            ready.error =
                QStringLiteral("cannot write the audio to ") + QString::fromStdString(folder_);
        }
        // The destructor joins this thread before the object goes, so `this` outlives the
        // call; a call still queued then is dropped with the object.
        QMetaObject::invokeMethod(
            this, [this, ready = std::move(ready)]() mutable { fetched(std::move(ready)); },
            Qt::QueuedConnection);
    }
}

void Announcer::fetched(Ready ready) {
    ready_.push_back(std::move(ready));
    play_next();
}

void Announcer::play_next() {
    // Failed results are skipped at once and count as over; the loop starts at most one playback.
    while (!busy_ && !ready_.empty()) {
        Ready next = std::move(ready_.front());
        ready_.pop_front();
        if (!next.error.isEmpty()) {
            announcement_over();
            emit skipped(next.text, next.error);
            continue;
        }
        current_ = std::move(next);
        busy_ = true;
        started_ = false;
        // Before loading the duration is usually not yet known, so the guard starts with
        // unknown_duration_ until durationChanged re-arms it.
        arm_guard();
        player_->setSource(QUrl::fromLocalFile(QString::fromStdString(current_.path)));
        // The player may have given up on the file already (its error ends the announcement).
        if (busy_) {
            player_->play();
        }
    }
}

void Announcer::arm_guard() {
    if (!busy_) {
        return;
    }
    const qint64 duration = player_->duration();
    // For example, a duration of 3000 ms with a 500 ms margin gives a 3500 ms limit; a duration of
    // 0 or less gives unknown_duration_.
    const std::chrono::milliseconds limit =
        duration > 0 ? std::chrono::milliseconds(duration) + margin_ : unknown_duration_;
    guard_->start(limit);
}

void Announcer::on_media_status() {
    if (!busy_) {
        return;
    }
    // Only the end of the media or media that cannot be played ends an announcement here; other
    // statuses wait.
    switch (player_->mediaStatus()) {
    case QMediaPlayer::EndOfMedia:
        finish(true, QString());
        break;
    case QMediaPlayer::InvalidMedia: {
        const QString detail = player_->errorString();
        finish(false, detail.isEmpty() ? QStringLiteral("the audio cannot be played")
                                       : QStringLiteral("the audio cannot be played: ") + detail);
        break;
    }
    default:
        break;
    }
}

void Announcer::on_player_error() {
    // An errorOccurred signal that reports NoError does not end anything.
    if (!busy_ || player_->error() == QMediaPlayer::NoError) {
        return;
    }
    const QString detail = player_->errorString();
    finish(false, detail.isEmpty() ? QStringLiteral("player error") : detail);
}

void Announcer::finish(bool played_to_end, const QString& reason) {
    // The guard, the media status and a player error may all arrive for one playback; busy_ lets
    // only the first one finish it.
    if (!busy_) {
        return;
    }
    guard_->stop();
    busy_ = false;
    const Ready done = std::move(current_);
    current_ = Ready();
    // The player lets go of the file before it is removed (some systems keep an open file).
    player_->stop();
    player_->setSource(QUrl());
    remove_file(done.path);
    // The next one starts from the event loop, not from inside the player's own signal.
    QMetaObject::invokeMethod(this, &Announcer::play_next, Qt::QueuedConnection);
    // The idle callback runs before played or skipped is emitted.
    announcement_over();
    if (played_to_end) {
        emit played(done.text);
    } else {
        emit skipped(done.text, reason);
    }
}

void Announcer::remove_file(const std::string& path) {
    // An announcement that never got a file has nothing to remove; a failed removal is ignored,
    // but the path still leaves files_.
    if (path.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(path_from_utf8(path), ignored);
    const std::lock_guard lock(mutex_);
    files_.erase(path);
}

} // namespace qinghe
