#pragma once

#include "speech/announcement_cache.h"
#include "speech/pcm_audio.h"
#include "speech/speech_audio.h"
#include "util/text.h"

#include <atomic>
#include <condition_variable> // also the std::chrono clocks; <chrono> itself cannot be compiled
                              // with GBK literals
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qinghe {

/// Asks the speech service for the mp3 of a text (GBK) in a voice; blocks while it asks.
using CloudSpeech = std::function<SpeechAudio(const Text& text, int voice_number)>;

/// How the announcements find their audio.
struct VoiceSettings {
    /// Where the cache ("cache") and the clips ("clips") are kept; UTF-8.
    std::string folder;
    /// How long an announcement waits for the service before it is said from clips.
    std::chrono::milliseconds cloud_deadline{1500};
    /// The cache's size limit (the clips have none).
    std::uint64_t cache_limit_bytes = AnnouncementCache::default_limit_bytes;
    /// The silence between two clips.
    std::chrono::milliseconds clip_pause{120};
    /// How long clip learning rests after the service failed a clip request.
    std::chrono::milliseconds clip_retry{30000};
};

/// The audio of every announcement, so that the shop owner always hears it:
/// 1. audio the service returned earlier for the same text and voice (the cache);
/// 2. the service itself, when it answers within the deadline (its answer is cached, also when
///    it comes too late to be played);
/// 3. otherwise clips of the same voice joined into one WAV;
/// 4. otherwise, with no clips for the text yet, the local voice (espeak-ng) into a WAV.
///
/// The service is asked on a thread of this object's own, one request at a time. While the
/// program is idle (`set_idle`), that thread also learns the clips of the voices asked for with
/// `learn_clips`: each clip once, kept on disk, never again after a restart. A request for an
/// announcement always goes before the next clip.
///
/// `prepare` is for one thread (the announcer's); the others may be called from any thread.
class AnnouncementVoice {
public:
    /// The thread starts at once. The cache and the clips are opened in `settings.folder`.
    AnnouncementVoice(VoiceSettings settings, CloudSpeech cloud);
    /// Stops the thread, waiting for a request under way (make `cloud` return first, e.g.
    /// with the speech client's cancel flag).
    ~AnnouncementVoice();
    AnnouncementVoice(const AnnouncementVoice&) = delete;
    AnnouncementVoice& operator=(const AnnouncementVoice&) = delete;

    /// The audio of `text` in `voice_number`, or why there is none. Blocks for at most the
    /// deadline plus the time to join clips or to synthesise locally.
    SpeechAudio prepare(const Text& text, int voice_number);

    /// Learns the clips of `voice_number` when idle, those not yet kept.
    void learn_clips(int voice_number);
    /// Whether nothing is queued or playing: clips are only fetched then.
    void set_idle(bool idle);
    /// Called on this object's thread each time a voice asked for with `learn_clips` has every
    /// clip kept (at once when they were all on disk already), with the voice and how many
    /// clips were asked of the service for it. Set it before the first `learn_clips`.
    void set_learned_callback(std::function<void(int voice_number, int requests)> callback);

    /// Whether every clip of `voice_number` is kept.
    bool has_all_clips(int voice_number) const;
    /// How many clip requests have gone to the service.
    int clip_requests() const { return clip_requests_.load(); }

private:
    struct Job {
        Text text;
        int voice_number = 0;
        bool started = false;
        bool done = false;
        /// The announcement no longer waits for this answer.
        bool abandoned = false;
        SpeechAudio answer;
    };

    void run();
    /// The next clip to learn, if any (with the lock held).
    std::optional<std::pair<int, Text>> next_clip();
    void learn(int voice_number, const Text& text);
    std::optional<PcmAudio> clip(const Text& text, int voice_number);
    SpeechAudio fall_back(const Text& text, int voice_number, const std::string& reason);

    const VoiceSettings settings_;
    CloudSpeech cloud_;
    AnnouncementCache cache_;
    AnnouncementCache clips_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<Job>> jobs_;
    /// An announcement gave up waiting while the service still owed an answer, to it or to a
    /// clip request ahead of it; cleared when that request ends.
    bool service_owes_ = false;
    std::vector<int> voices_to_learn_;
    /// Clip requests per voice in this run.
    std::map<int, int> voice_requests_;
    std::function<void(int, int)> learned_;
    /// Clips the service failed this many times in this run are not asked for again.
    std::map<std::pair<int, Text>, int> clip_failures_;
    bool idle_ = true;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point rest_until_{};

    /// Decoded clips, so that each is read from disk once.
    std::mutex decoded_mutex_;
    std::map<std::pair<int, Text>, PcmAudio> decoded_;

    std::atomic<int> clip_requests_{0};
    std::thread thread_;
};

} // namespace qinghe
