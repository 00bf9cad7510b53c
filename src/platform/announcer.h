#pragma once

#include "speech/speech_audio.h"
#include "util/text.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class QAudioOutput;
class QMediaPlayer;
class QTimer;

namespace qinghe {

/// Fetches the audio of a text (GBK) in a voice: an mp3, or a WAV file (`SpeechAudio::wav`);
/// blocks its thread while it asks the speech service.
using SpeechFetch = std::function<SpeechAudio(const Text& text, int voice_number)>;

/// The program's announcements: a queue that fetches the audio of each text on a worker thread
/// and plays one announcement after another, each to its end, in the order they were asked for,
/// in the media player `媒体播放1`. An announcement without audio, or whose audio cannot be
/// played, is skipped with its reason and the next one follows. Each announcement's audio is
/// written to a file of its own in `folder`, removed once it has played or was skipped.
/// Lives on the UI thread; only `announce` may be called from other threads.
class Announcer : public QObject {
    Q_OBJECT
public:
    /// Starts the fetching thread, which first removes announcement files older than ten
    /// minutes from `folder` (left by a copy of the program that ended without cleaning up).
    Announcer(SpeechFetch fetch, std::string folder, QObject* parent = nullptr);
    /// Stops the fetching thread (waiting for a fetch in progress to return), stops playback
    /// and removes every file this announcer wrote. Announcements not yet played are dropped.
    ~Announcer() override;
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    /// Queues `text` (GBK) in the voice. Callable from any thread; returns at once and never
    /// waits for the audio.
    void announce(const Text& text, int voice_number);
    /// Called with false when an announcement is queued while none was waiting or playing, and
    /// with true when the last one has played or was skipped; from the thread that queued it or
    /// the UI thread. Set it before the first `announce`.
    void set_idle_callback(std::function<void(bool idle)> callback);
    /// The player the announcements play in (object name "媒体播放1").
    QMediaPlayer* player() { return player_; }

    /// How long playback may run before it is given up as stuck: the audio's duration plus
    /// `margin`, or `unknown_duration` while the backend has not told the duration (5 s and 60 s
    /// unless set). A playback that runs over is stopped and reported as skipped.
    void set_playback_limits(std::chrono::milliseconds margin,
                             std::chrono::milliseconds unknown_duration);

signals:
    /// An announcement's playback started (the text as it is spoken).
    void playing(const QString& text);
    /// Where the audio whose playback just started came from (a `VoiceSource`), and why the
    /// speech service's own answer was not used (empty when it was).
    void voice_heard(int source, const QString& fallback_reason);
    /// An announcement played to its end.
    void played(const QString& text);
    /// An announcement was given up: no audio, no file, or the player could not play it.
    void skipped(const QString& text, const QString& reason);

private:
    struct Request {
        Text text;
        int voice_number = 0;
    };
    /// An announcement whose audio has been fetched: a file to play, or why there is none.
    struct Ready {
        QString text;
        std::string path;
        QString error;
        VoiceSource source = VoiceSource::cloud;
        QString fallback_reason;
    };

    /// The fetching thread: takes one request after another, fetches and writes its audio,
    /// and hands the result to the UI thread.
    void run_fetcher();
    /// UI thread: a fetched announcement joins the playing queue.
    void fetched(Ready ready);
    /// UI thread: plays the next ready announcement unless one is playing.
    void play_next();
    void arm_guard();
    void on_media_status();
    void on_player_error();
    /// UI thread: ends the current announcement, reports it and goes on with the next.
    void finish(bool played_to_end, const QString& reason);
    void remove_file(const std::string& path);
    /// One announcement is over (played or skipped); the idle callback hears of the last.
    void announcement_over();

    SpeechFetch fetch_;
    const std::string folder_;

    // Shared with the fetching thread, under `mutex_`.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    bool stopping_ = false;
    /// Files written and not yet removed, for the destructor.
    std::set<std::string> files_;
    /// Announcements queued and not yet over.
    int outstanding_ = 0;
    std::function<void(bool)> idle_callback_;

    std::thread fetcher_;

    // UI thread only.
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_output_ = nullptr;
    QTimer* guard_ = nullptr;
    std::deque<Ready> ready_;
    bool busy_ = false;
    bool started_ = false;
    Ready current_;
    std::chrono::milliseconds margin_{5000};
    std::chrono::milliseconds unknown_duration_{60000};
};

} // namespace qinghe
