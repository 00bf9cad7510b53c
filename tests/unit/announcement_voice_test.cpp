#include "speech/announcement_voice.h"
#include "speech/clip_plan.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

/// A speech service the test steers: it answers with one real mp3, with an error, or holds every
/// request until it is let go.
class SteeredService {
public:
    SteeredService() : mp3_(to_bytes(test::read_data("tts/yi.mp3"))) {}

    CloudSpeech speech() {
        return [this](const Text& text, int) {
            std::unique_lock lock(mutex_);
            asked_.push_back(text);
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
            if (!error_.empty()) {
                return SpeechAudio({}, error_);
            }
            return SpeechAudio(mp3_, "");
        };
    }

    void hold() {
        set([this] { holding_ = true; });
    }
    void let_go() {
        set([this] { holding_ = false; });
    }
    void fail_with(const std::string& error) {
        set([this, error] { error_ = error; });
    }

    std::vector<Text> asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

    /// Waits until the service was asked `count` times.
    bool wait_asked(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return asked_.size() >= count; });
    }

private:
    template <typename Change> void set(Change change) {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    const Bytes mp3_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::string error_;
    std::vector<Text> asked_;
};

VoiceSettings settings_in(const std::string& folder) {
    VoiceSettings settings;
    settings.folder = folder;
    settings.cloud_deadline = std::chrono::milliseconds(300);
    settings.clip_retry = std::chrono::milliseconds(10);
    return settings;
}

/// The audio of `text` once the service has answered what it owed: until then announcements
/// fall back to the local voice (no clips in these tests).
SpeechAudio once_the_service_answers(AnnouncementVoice& voice, const Text& text) {
    SpeechAudio audio;
    for (int i = 0; i < 500; ++i) {
        audio = voice.prepare(text, 4);
        if (audio.source != VoiceSource::local) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return audio;
}

const Text payment = "微信收款到账、一十二点五，欢迎再次光临！";
const Text other_payment = "微信收款到账、三十六，欢迎再次光临！";

TEST(AnnouncementVoice, TheServicesAnswerIsPlayedAndThenKeptForTheSameTextAndVoice) {
    test::TempDir folder;
    SteeredService service;
    AnnouncementVoice voice(settings_in(folder.path()), service.speech());

    const SpeechAudio first = voice.prepare(payment, 4);
    EXPECT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.source, VoiceSource::cloud);
    EXPECT_EQ(first.fallback_reason, "");
    const SpeechAudio again = voice.prepare(payment, 4);
    EXPECT_EQ(again.source, VoiceSource::cache);
    EXPECT_EQ(again.audio, first.audio);
    // Another voice is another sound: it is asked for.
    EXPECT_EQ(voice.prepare(payment, 3).source, VoiceSource::cloud);
    EXPECT_EQ(service.asked(), (std::vector<Text>{payment, payment}));
}

TEST(AnnouncementVoice, WithoutTheServiceAndWithoutClipsTheLocalVoiceSpeaks) {
    test::TempDir folder;
    SteeredService service;
    service.fail_with("err_no 502: authentication failed.");
    AnnouncementVoice voice(settings_in(folder.path()), service.speech());

    const SpeechAudio audio = voice.prepare(payment, 4);
    ASSERT_TRUE(audio.ok()) << audio.error;
    EXPECT_EQ(audio.source, VoiceSource::local);
    EXPECT_TRUE(audio.wav);
    EXPECT_EQ(audio.fallback_reason, "err_no 502: authentication failed.");
    const std::optional<PcmAudio> pcm = read_wav_file(audio.audio);
    ASSERT_TRUE(pcm);
    EXPECT_GT(pcm->duration_ms(), 1000);
}

// While the service still owes the answer to an announcement it let pass its deadline, the
// next announcements do not wait for it again: a queue of payments at a till with a dead line
// would otherwise each cost the whole deadline.
TEST(AnnouncementVoice, AnAnswerStillOwedSendsTheNextAnnouncementsStraightToTheFallback) {
    test::TempDir folder;
    SteeredService service;
    service.hold();
    AnnouncementVoice voice(settings_in(folder.path()), service.speech());

    const SpeechAudio late = voice.prepare(payment, 4);
    EXPECT_EQ(late.fallback_reason, "no answer within 300 ms");
    EXPECT_EQ(late.source, VoiceSource::local);
    const SpeechAudio next = voice.prepare(other_payment, 4);
    EXPECT_EQ(next.fallback_reason, "the service has not answered an earlier request yet");
    EXPECT_EQ(next.source, VoiceSource::local);
    EXPECT_EQ(service.asked(), std::vector<Text>{payment});

    // The late answer is kept, and the service is asked again once it has answered.
    service.let_go();
    EXPECT_EQ(once_the_service_answers(voice, other_payment).source, VoiceSource::cloud);
    EXPECT_EQ(voice.prepare(payment, 4).source, VoiceSource::cache);
    EXPECT_EQ(service.asked(), (std::vector<Text>{payment, other_payment}));
}

// The same holds when what the service owes is a clip learned while the till was idle.
TEST(AnnouncementVoice, AClipRequestTheServiceHoldsCostsOnlyOneWait) {
    test::TempDir folder;
    SteeredService service;
    service.hold();
    AnnouncementVoice voice(settings_in(folder.path()), service.speech());
    voice.learn_clips(4);
    ASSERT_TRUE(service.wait_asked(1));
    const Text clip = service.asked().front();

    EXPECT_EQ(voice.prepare(payment, 4).fallback_reason, "no answer within 300 ms");
    EXPECT_EQ(voice.prepare(other_payment, 4).fallback_reason,
              "the service has not answered an earlier request yet");
    EXPECT_EQ(service.asked(), std::vector<Text>{clip});

    voice.set_idle(false);
    service.let_go();
    EXPECT_EQ(once_the_service_answers(voice, other_payment).source, VoiceSource::cloud);
    EXPECT_EQ(service.asked(), (std::vector<Text>{clip, other_payment}));
}

TEST(AnnouncementVoice, ClipsAreLearnedOnceWhileIdleAndSayAPaymentTheServiceDoesNotAnswer) {
    test::TempDir folder;
    const std::size_t clip_count = clip_texts().size();
    {
        SteeredService service;
        AnnouncementVoice voice(settings_in(folder.path()), service.speech());
        std::mutex mutex;
        std::condition_variable learned;
        int requests = -1;
        voice.set_learned_callback([&](int, int asked) {
            const std::lock_guard lock(mutex);
            requests = asked;
            learned.notify_all();
        });
        // Nothing is learned while the till is busy.
        voice.set_idle(false);
        voice.learn_clips(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(voice.clip_requests(), 0);
        voice.set_idle(true);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            learned.wait_for(lock, std::chrono::seconds(20), [&] { return requests >= 0; }));
        EXPECT_EQ(static_cast<std::size_t>(requests), clip_count);
        EXPECT_EQ(service.asked().size(), clip_count);
    }
    SteeredService service;
    service.hold();
    AnnouncementVoice voice(settings_in(folder.path()), service.speech());
    EXPECT_TRUE(voice.has_all_clips(4));
    EXPECT_FALSE(voice.has_all_clips(3));
    const SpeechAudio audio = voice.prepare(payment, 4);
    ASSERT_TRUE(audio.ok()) << audio.error;
    EXPECT_EQ(audio.source, VoiceSource::clips);
    EXPECT_TRUE(audio.wav);
    // The opening, five words and the closing: seven clips and six pauses.
    std::string error;
    const std::optional<PcmAudio> one = decode_mp3(to_bytes(test::read_data("tts/yi.mp3")), error);
    const std::optional<PcmAudio> said = read_wav_file(audio.audio);
    ASSERT_TRUE(one && said) << error;
    const long long clip_ms = trim_silence(*one, std::chrono::milliseconds(0)).duration_ms();
    EXPECT_GE(said->duration_ms(), 7 * clip_ms + 6 * 120);
    // In another voice there are no clips yet.
    EXPECT_EQ(voice.prepare(payment, 3).source, VoiceSource::local);
    service.let_go();
}

} // namespace
} // namespace qinghe
