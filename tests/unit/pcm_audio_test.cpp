/*
 * Tests the PCM helpers: MP3 decoding, silence trimming, joining clips with a pause, writing and
 * reading WAV files, and storing raw samples as bytes. Apart from one MP3 from the test data, the
 * audio is built here from alternating-sign tones and runs of zeros. At 1000 Hz one sample is one
 * millisecond, so margins and pauses can be counted exactly.
 */
#include "speech/pcm_audio.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

using namespace std::chrono_literals;

PcmAudio tone(int rate, std::size_t count, std::int16_t level) {
    PcmAudio audio;
    audio.sample_rate = rate;
    for (std::size_t i = 0; i < count; ++i) {
        // Alternates +level and -level, so every sample is loud and none is zero.
        audio.samples.push_back(static_cast<std::int16_t>(i % 2 == 0 ? level : -level));
    }
    return audio;
}

PcmAudio silence(int rate, std::size_t count) {
    PcmAudio audio;
    audio.sample_rate = rate;
    audio.samples.assign(count, 0);
    return audio;
}

PcmAudio concat(std::vector<PcmAudio> parts) {
    PcmAudio all;
    // The rate comes from the first part, and parts are joined without any resampling.
    all.sample_rate = parts.front().sample_rate;
    for (const PcmAudio& part : parts) {
        all.samples.insert(all.samples.end(), part.samples.begin(), part.samples.end());
    }
    return all;
}

TEST(PcmAudio, DecodesTheServicesMp3) {
    const std::string bytes = test::read_data("tts/yi.mp3");
    ASSERT_FALSE(bytes.empty());
    std::string error;
    const std::optional<PcmAudio> audio = decode_mp3(Bytes(bytes.begin(), bytes.end()), error);
    ASSERT_TRUE(audio) << error;
    EXPECT_EQ(audio->sample_rate, 22050);
    // 0.55 s as the file says, give or take the decoder's padding.
    EXPECT_NEAR(static_cast<double>(audio->duration_ms()), 550.0, 60.0);
    // Trimming must drop some of the decoder's padding and still leave sound.
    const PcmAudio trimmed = trim_silence(*audio, 10ms);
    EXPECT_FALSE(trimmed.empty());
    EXPECT_LT(trimmed.samples.size(), audio->samples.size());

    // Empty input, plain text and 3000 bytes of 0xFF must each be refused with an error message.
    for (const std::string& junk :
         {std::string(), std::string("not an mp3 at all"), std::string(3000, '\xff')}) {
        EXPECT_FALSE(decode_mp3(Bytes(junk.begin(), junk.end()), error)) << junk.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(PcmAudio, TrimmingKeepsTheSoundAndItsMargin) {
    const PcmAudio audio = concat({silence(1000, 300), tone(1000, 50, 8000), silence(1000, 20),
                                   tone(1000, 30, 8000), silence(1000, 200)});
    const PcmAudio trimmed = trim_silence(audio, 10ms);
    // 10 samples of margin on either side of 50 + 20 + 30 samples.
    EXPECT_EQ(trimmed.samples.size(), 120u);
    // At 1000 Hz the 10 ms margin is 10 samples: 300 leading zeros shrink to 10, so index 9 is the
    // last margin sample and index 10 the first tone sample. The inner 20-sample gap is kept.
    EXPECT_EQ(trimmed.samples[10], 8000);
    EXPECT_EQ(trimmed.samples[9], 0);
    // Audio with no sound trims to nothing, margin included.
    EXPECT_TRUE(trim_silence(silence(1000, 500), 10ms).empty());
}

TEST(PcmAudio, ClipsAreJoinedWithAFixedPauseAtTheFirstClipsRate) {
    struct Case {
        const char* name;
        std::vector<PcmAudio> clips;
        std::chrono::milliseconds pause;
        int rate;
        std::size_t samples;
    };
    // A 100 ms pause at 16000 Hz is 1600 samples. The 32000 Hz clip is resampled from 3200 to 1600
    // samples, and the 50 ms pause is 800. With empty clips left out, no pause is added around the
    // single clip that remains.
    const std::vector<Case> cases = {
        {"two clips",
         {tone(16000, 1600, 1000), tone(16000, 800, 2000)},
         100ms,
         16000,
         1600 + 1600 + 800},
        {"three clips, no pause",
         {tone(8000, 80, 1), tone(8000, 80, 2), tone(8000, 80, 3)},
         0ms,
         8000,
         240},
        {"another rate is resampled",
         {tone(16000, 1600, 1000), tone(32000, 3200, 2000)},
         50ms,
         16000,
         1600 + 800 + 1600},
        {"empty clips are left out",
         {PcmAudio{}, tone(22050, 2205, 500), PcmAudio{}},
         100ms,
         22050,
         2205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PcmAudio joined = join_clips(c.clips, c.pause);
        EXPECT_EQ(joined.sample_rate, c.rate);
        EXPECT_EQ(joined.samples.size(), c.samples);
        const Bytes wav = wav_file(joined);
        // A 44-byte header plus 2 bytes per 16-bit sample.
        EXPECT_EQ(wav.size(), 44 + 2 * c.samples);
        const std::optional<PcmAudio> back = read_wav_file(wav);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sample_rate, c.rate);
        EXPECT_EQ(back->samples, joined.samples);
    }
    // The pause lies between the first clip and the second, silent.
    const PcmAudio joined = join_clips({tone(1000, 10, 700), tone(1000, 10, 900)}, 5ms);
    EXPECT_EQ(joined.samples,
              concat({tone(1000, 10, 700), silence(1000, 5), tone(1000, 10, 900)}).samples);
}

TEST(PcmAudio, StoredSamplesComeBackAndBrokenOnesAreRefused) {
    // A negative level checks that the sign survives the byte round trip.
    const PcmAudio audio = tone(22050, 333, -1234);
    const std::optional<PcmAudio> back = pcm_from_bytes(pcm_bytes(audio));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sample_rate, 22050);
    EXPECT_EQ(back->samples, audio.samples);
    Bytes odd = pcm_bytes(audio);
    // Dropping one byte leaves half a sample, and the bytes are refused.
    odd.pop_back();
    EXPECT_FALSE(pcm_from_bytes(odd));
    EXPECT_FALSE(pcm_from_bytes(Bytes{0, 0, 0, 0, 1, 2}));
    Bytes wav = wav_file(audio);
    wav[40] = 0xFF; // a data size beyond the file
    EXPECT_FALSE(read_wav_file(wav));
}

} // namespace
} // namespace qinghe
