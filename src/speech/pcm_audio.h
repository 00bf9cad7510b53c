#pragma once

// Sound as 16-bit mono samples: decoded from the speech service's mp3, trimmed of the silence
// around it, joined with pauses and written out as a WAV file the media player plays.

#include "util/text.h"

#include <condition_variable> // the std::chrono durations; <chrono> itself cannot be compiled with
                              // GBK literals
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qinghe {

/// Mono 16-bit samples at a sample rate.
struct PcmAudio {
    int sample_rate = 0;
    std::vector<std::int16_t> samples;

    bool empty() const { return samples.empty() || sample_rate <= 0; }
    /// The length in milliseconds.
    long long duration_ms() const {
        return sample_rate <= 0 ? 0 : static_cast<long long>(samples.size()) * 1000 / sample_rate;
    }
};

/// The samples of an mp3 (several channels are mixed into one); nothing, with `error` set, when
/// the bytes hold no decodable audio.
std::optional<PcmAudio> decode_mp3(const Bytes& mp3, std::string& error);

/// `audio` without the quiet at its start and end: everything before the first and after the
/// last sample louder than a small share of the loudest one, keeping `margin` of it on either
/// side. Silence throughout gives empty audio.
PcmAudio trim_silence(const PcmAudio& audio, std::chrono::milliseconds margin);

/// `audio` at `sample_rate` (linear interpolation); unchanged when the rate is already that.
PcmAudio resample(const PcmAudio& audio, int sample_rate);

/// The clips one after another with `pause` of silence between two of them, at the rate of the
/// first clip (the others are resampled to it). Empty clips are left out.
PcmAudio join_clips(const std::vector<PcmAudio>& clips, std::chrono::milliseconds pause);

/// A WAV file (RIFF, PCM, 16 bits, one channel) holding `audio`.
Bytes wav_file(const PcmAudio& audio);

/// The audio of a WAV file as `wav_file` writes it (PCM, 16 bits, one channel); nothing when
/// the bytes are not such a file.
std::optional<PcmAudio> read_wav_file(const Bytes& wav);

/// The samples as bytes (little-endian) after the sample rate (4 bytes, little-endian): how
/// decoded clips are stored.
Bytes pcm_bytes(const PcmAudio& audio);
/// The audio `pcm_bytes` stored; nothing when the bytes cannot be such audio.
std::optional<PcmAudio> pcm_from_bytes(const Bytes& bytes);

} // namespace qinghe
