/*
 * Finds the audio for each announcement by trying, in turn, the cache, the speech service on a
 * worker thread, clips joined into a WAV, and local synthesis. prepare queues a Job and waits on
 * answered_ until the deadline. run, the single worker, takes jobs before anything else and, while
 * idle, learns missing clips between them, resting after a failure. Queue, flags and learning
 * state are shared under mutex_. Decoded clips have their own decoded_mutex_, so fall_back reads
 * them without the main lock. The destructor sets stopping_, wakes both condition variables and
 * joins the worker.
 */
#include "speech/announcement_voice.h"

#include "speech/clip_plan.h"
#include "speech/local_voice.h"

#include <algorithm>

namespace qinghe {

namespace {

using Clock = std::chrono::steady_clock;

// A clip the service refused this often in one run is left until the next start.
constexpr int clip_attempts = 3;
// Quiet kept around each clip after trimming, so that no syllable is cut.
constexpr std::chrono::milliseconds clip_margin{15};

} // namespace

// Gives a short name for each source; "unknown" is returned only for a value outside the four
// enumerators.
const char* voice_source_name(VoiceSource source) {
    switch (source) {
    case VoiceSource::cloud:
        return "cloud";
    case VoiceSource::cache:
        return "cache";
    case VoiceSource::clips:
        return "clips";
    case VoiceSource::local:
        return "local";
    }
    return "unknown";
}

// Members are built in declaration order, so settings_ is already moved in when cache_ and clips_
// read its folder.
AnnouncementVoice::AnnouncementVoice(VoiceSettings settings, CloudSpeech cloud)
    : settings_(std::move(settings)), cloud_(std::move(cloud)),
      cache_(settings_.folder + "/cache", settings_.cache_limit_bytes),
      clips_(settings_.folder + "/clips", 0) {
    // The thread starts last, once every member it reads has been built.
    thread_ = std::thread(&AnnouncementVoice::run, this);
}

AnnouncementVoice::~AnnouncementVoice() {
    {
        // stopping_ ends run's loop and makes later prepare calls return at once; queued jobs are
        // abandoned and dropped, so the worker never starts them.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& job : jobs_) {
            job->abandoned = true;
        }
        jobs_.clear();
    }
    // wake_ rouses a sleeping worker; answered_ releases a prepare still waiting, whose predicate
    // also checks stopping_.
    wake_.notify_all();
    answered_.notify_all();
    // join waits for a cloud_ call already under way, so that call must return before the
    // destructor can finish.
    thread_.join();
}

void AnnouncementVoice::learn_clips(int voice_number) {
    {
        const std::lock_guard lock(mutex_);
        // A voice already queued is not added twice; voices are learned in the order they were
        // first asked for.
        if (std::find(voices_to_learn_.begin(), voices_to_learn_.end(), voice_number) ==
            voices_to_learn_.end()) {
            voices_to_learn_.push_back(voice_number);
        }
    }
    wake_.notify_all();
}

void AnnouncementVoice::set_idle(bool idle) {
    {
        const std::lock_guard lock(mutex_);
        idle_ = idle;
    }
    // Waking matters when idle becomes true, because the worker may be sleeping on wake_ with
    // nothing to do.
    wake_.notify_all();
}

void AnnouncementVoice::set_learned_callback(std::function<void(int, int)> callback) {
    const std::lock_guard lock(mutex_);
    learned_ = std::move(callback);
}

bool AnnouncementVoice::has_all_clips(int voice_number) const {
    const std::vector<Text> texts = clip_texts();
    // Asks the clip store once per clip text; the result is true only when every text is kept for
    // this voice.
    return std::all_of(texts.begin(), texts.end(), [this, voice_number](const Text& text) {
        return clips_.contains(text, voice_number);
    });
}

SpeechAudio AnnouncementVoice::prepare(const Text& text, int voice_number) {
    // A cached answer is returned at once, without queuing a job or waiting on the worker.
    if (std::optional<Bytes> kept = cache_.get(text, voice_number)) {
        SpeechAudio audio;
        audio.audio = std::move(*kept);
        audio.source = VoiceSource::cache;
        return audio;
    }
    auto job = std::make_shared<Job>();
    job->text = text;
    job->voice_number = voice_number;
    // The deadline is fixed before the lock is taken, so time spent waiting for mutex_ counts
    // against it.
    const Clock::time_point deadline = Clock::now() + settings_.cloud_deadline;
    std::string reason;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            return {{}, "the program is ending"};
        }
        if (service_owes_) {
            // The service has not answered an earlier request in time, and has still not
            // answered it: waiting for this one too would only keep the shop owner waiting.
            reason = "the service has not answered an earlier request yet";
        } else {
            jobs_.push_back(job);
            wake_.notify_all();
            // wait_until returns the predicate's value, true on either done or stopping_.
            // job->done is tested again because stopping alone brings no answer.
            if (answered_.wait_until(lock, deadline, [&] { return job->done || stopping_; }) &&
                job->done) {
                if (job->answer.ok()) {
                    return std::move(job->answer);
                }
                // A finished but failed answer falls back with the service's error as the reason,
                // or "no audio" when it gave none.
                reason = job->answer.error.empty() ? "no audio" : job->answer.error;
            } else {
                // On timeout, service_owes_ makes later prepare calls skip the service until the
                // worker finishes some request.
                job->abandoned = true;
                service_owes_ = true;
                reason =
                    "no answer within " + std::to_string(settings_.cloud_deadline.count()) + " ms";
                // Not asked yet: the next announcement's request goes first.
                jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
            }
        }
    }
    // Reached after a refusal, a timeout or an owed answer; fall_back runs without mutex_, so the
    // worker keeps going meanwhile.
    return fall_back(text, voice_number, reason);
}

SpeechAudio AnnouncementVoice::fall_back(const Text& text, int voice_number,
                                         const std::string& reason) {
    SpeechAudio audio;
    audio.fallback_reason = reason;
    // A text the clips cannot say goes straight to the local voice.
    if (const std::optional<std::vector<Text>> plan = plan_clips(text)) {
        std::vector<PcmAudio> pieces;
        for (const Text& piece : *plan) {
            std::optional<PcmAudio> pcm = clip(piece, voice_number);
            if (!pcm) {
                // One missing or unreadable clip spoils the whole plan: the pieces are dropped and
                // the local voice says the whole text, so no half-said announcement is played.
                pieces.clear();
                break;
            }
            pieces.push_back(std::move(*pcm));
        }
        if (!pieces.empty()) {
            // The clips are joined with settings_.clip_pause of silence between them and wrapped
            // as a WAV, hence wav is set.
            audio.audio = wav_file(join_clips(pieces, settings_.clip_pause));
            audio.wav = true;
            audio.source = VoiceSource::clips;
            return audio;
        }
    }
    std::string error;
    if (std::optional<PcmAudio> local = speak_locally(text, voice_number, error)) {
        audio.audio = wav_file(*local);
        audio.wav = true;
        audio.source = VoiceSource::local;
        return audio;
    }
    // When every way fails, the error keeps both reasons, e.g. "no answer within 1500 ms;
    // espeak-ng said nothing".
    audio.error = reason + "; " + error;
    return audio;
}

std::optional<PcmAudio> AnnouncementVoice::clip(const Text& text, int voice_number) {
    // The key puts voice first, then text, the same key shape as clip_failures_.
    const auto key = std::make_pair(voice_number, text);
    {
        const std::lock_guard lock(decoded_mutex_);
        // A clip already decoded is returned without touching disk; the lock is released before
        // the disk read, so other readers are not held up.
        const auto found = decoded_.find(key);
        if (found != decoded_.end()) {
            return found->second;
        }
    }
    const std::optional<Bytes> bytes = clips_.get(text, voice_number);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<PcmAudio> pcm = pcm_from_bytes(*bytes);
    // A clip that cannot be decoded or holds no samples is deleted from the store. contains then
    // reports it missing, so a later learn_clips for the voice fetches it again.
    if (!pcm || pcm->empty()) {
        clips_.remove(text, voice_number);
        return std::nullopt;
    }
    const std::lock_guard lock(decoded_mutex_);
    // The decoded clip is stored under decoded_mutex_, so later calls for it skip the disk.
    decoded_[key] = *pcm;
    return pcm;
}

std::optional<std::pair<int, Text>> AnnouncementVoice::next_clip() {
    // Runs with mutex_ held. Clips are tried in clip_texts order, and one is chosen if it is not
    // kept and has failed fewer than clip_attempts times, so after three failures it is skipped
    // for the rest of the run.
    while (!voices_to_learn_.empty()) {
        const int voice = voices_to_learn_.front();
        for (const Text& text : clip_texts()) {
            const auto failures = clip_failures_.find({voice, text});
            if (!clips_.contains(text, voice) &&
                (failures == clip_failures_.end() || failures->second < clip_attempts)) {
                return std::make_pair(voice, text);
            }
        }
        // A voice with nothing left to try leaves the queue, including one whose remaining clips
        // all failed too often.
        voices_to_learn_.erase(voices_to_learn_.begin());
        // The callback fires only when every clip is really kept, so a voice left with failed
        // clips is dropped without it. It receives this run's service request count for the voice,
        // 0 when all clips were on disk.
        if (learned_ && has_all_clips(voice)) {
            learned_(voice, voice_requests_[voice]);
        }
    }
    return std::nullopt;
}

void AnnouncementVoice::run() {
    // mutex_ is held except while the service is called or a clip is learned, so each shared field
    // is touched under it.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Each pass checks the job queue first, so an announcement always goes before the next
        // clip.
        if (!jobs_.empty()) {
            std::shared_ptr<Job> job = jobs_.front();
            jobs_.pop_front();
            job->started = true;
            lock.unlock();
            SpeechAudio answer;
            try {
                // An exception from cloud_ becomes an error answer, so the worker thread survives
                // it.
                answer = cloud_(job->text, job->voice_number);
            } catch (...) {
                answer = SpeechAudio({}, "the speech request failed");
            }
            if (answer.ok()) {
                // Also an answer that came too late: the next time it is played from here.
                cache_.put(job->text, job->voice_number, answer.audio);
            }
            lock.lock();
            // The answer is written under the lock and answered_ is notified; a prepare that
            // already timed out no longer waits, but the answer was cached above.
            job->answer = std::move(answer);
            job->done = true;
            // Any finished request settles what the service owed, so announcements go back to
            // asking it.
            service_owes_ = false;
            answered_.notify_all();
            continue;
        }
        // After a failed clip request, learning pauses until rest_until_; announcement jobs are
        // still served during the rest.
        const bool resting = Clock::now() < rest_until_;
        std::optional<std::pair<int, Text>> clip;
        if (idle_ && !resting) {
            clip = next_clip();
        }
        if (!clip) {
            // While resting with voices left, the wait ends at rest_until_ so learning resumes by
            // itself; otherwise the worker sleeps until notified.
            if (idle_ && resting && !voices_to_learn_.empty()) {
                wake_.wait_until(lock, rest_until_);
            } else {
                wake_.wait(lock);
            }
            continue;
        }
        lock.unlock();
        // The clip is learned without the lock, so prepare can queue a job meanwhile; that job
        // waits until this request ends.
        learn(clip->first, clip->second);
        lock.lock();
        // The clip request has ended, so an announcement that gave up behind it no longer keeps
        // later ones off the service.
        service_owes_ = false;
    }
}

void AnnouncementVoice::learn(int voice_number, const Text& text) {
    SpeechAudio answer;
    if (std::optional<Bytes> kept = cache_.get(text, voice_number)) {
        // A sentence already heard (the greeting) costs no second request.
        answer.audio = std::move(*kept);
    } else {
        // Only real service requests are counted, in total and per voice; a cache hit costs none.
        ++clip_requests_;
        {
            const std::lock_guard lock(mutex_);
            ++voice_requests_[voice_number];
        }
        try {
            answer = cloud_(text, voice_number);
        } catch (...) {
            answer = SpeechAudio({}, "the speech request failed");
        }
    }
    std::string error = answer.error;
    if (answer.ok()) {
        // A decoding failure leaves its message in error. A decoded clip is stored trimmed to its
        // sound, with clip_margin of quiet on each side.
        if (const std::optional<PcmAudio> pcm = decode_mp3(answer.audio, error)) {
            const PcmAudio trimmed = trim_silence(*pcm, clip_margin);
            if (!trimmed.empty() && clips_.put(text, voice_number, pcm_bytes(trimmed))) {
                return;
            }
            error = trimmed.empty() ? "the clip is silent" : "the clip cannot be stored";
        }
    }
    // Any failure counts against this clip and pauses all clip learning for clip_retry, 30 s by
    // default.
    const std::lock_guard lock(mutex_);
    ++clip_failures_[{voice_number, text}];
    rest_until_ = Clock::now() + settings_.clip_retry;
}

} // namespace qinghe
