/*
 * Converts announcement audio between mp3, mono 16-bit PCM in memory, WAV files and a compact
 * storage form. decode_mp3 turns service answers into PcmAudio, and trim_silence cuts the quiet
 * around a clip. join_clips resamples clips to one rate with pauses between them, and wav_file
 * wraps the result for playing. pcm_bytes and pcm_from_bytes store clips as a 4-byte rate followed
 * by samples, and read_wav_file accepts only the header wav_file writes. All multi-byte values are
 * little-endian.
 */
#include "speech/pcm_audio.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mpg123.h>

namespace qinghe {

namespace {

// A sample counts as sound from this share of the loudest sample on, and never below the
// floor, which an mp3's quiet hiss does not reach.
constexpr int loudness_share_percent = 3;
constexpr int loudness_floor = 64;
constexpr std::size_t wav_header_size = 44;
// Upper bound for a sample rate read back from bytes; a larger rate, or zero, marks the bytes as
// unusable.
constexpr int highest_sample_rate = 384000;

// Lets unique_ptr close the feed and free the decoder on every return path of decode_mp3.
struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

// Writes the low byte first, as both the WAV and the clip format require.
void put_u16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put_u32(Bytes& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void put_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Reads without bounds checks, so callers check the length first.
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t get_u16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Unlike the getters this checks bounds: false when the bytes end before the text does.
bool has_text(const Bytes& bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Mixes interleaved 16-bit frames down to one channel by averaging: stereo left 1000 and right
// -200 give 400. A partial frame at the end is dropped.
void append_samples(PcmAudio& audio, const unsigned char* data, std::size_t size, int channels) {
    const std::size_t frame = static_cast<std::size_t>(channels) * 2;
    for (std::size_t at = 0; at + frame <= size; at += frame) {
        int sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const std::size_t byte = at + static_cast<std::size_t>(channel) * 2;
            sum += static_cast<std::int16_t>(
                static_cast<std::uint16_t>(data[byte] | (data[byte + 1] << 8)));
        }
        audio.samples.push_back(static_cast<std::int16_t>(sum / channels));
    }
}

} // namespace

std::optional<PcmAudio> decode_mp3(const Bytes& mp3, std::string& error) {
    int status = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &status));
    if (!handle) {
        error = std::string("mp3 decoder: ") + mpg123_plain_strerror(status);
        return std::nullopt;
    }
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Every rate the decoder knows, one or two channels, always as 16-bit samples.
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i) {
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    // The whole mp3 is fed at once, so the read loop only drains the decoder.
    if (mpg123_open_feed(handle.get()) != MPG123_OK ||
        mpg123_feed(handle.get(), mp3.data(), mp3.size()) != MPG123_OK) {
        error = std::string("mp3 decoder: ") + mpg123_strerror(handle.get());
        return std::nullopt;
    }
    PcmAudio audio;
    int channels = 0;
    std::vector<unsigned char> buffer(32768);
    for (;;) {
        std::size_t done = 0;
        status = mpg123_read(handle.get(), buffer.data(), buffer.size(), &done);
        // NEW_FORMAT reports the rate and channel count of the coming samples; channels stays 0
        // until then, so nothing is appended before a format is known.
        if (status == MPG123_NEW_FORMAT) {
            long rate = 0;
            int encoding = 0;
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            // A second format with another rate is refused, since one PcmAudio has one rate; a
            // change in channels alone is accepted.
            if (audio.sample_rate != 0 && audio.sample_rate != rate) {
                error = "mp3 changes its sample rate";
                return std::nullopt;
            }
            audio.sample_rate = static_cast<int>(rate);
            continue;
        }
        if (done > 0 && channels > 0) {
            append_samples(audio, buffer.data(), done, channels);
        }
        if (status == MPG123_OK) {
            continue;
        }
        // With all bytes already fed, NEED_MORE means the decoder has used them up, so it ends the
        // loop like DONE.
        if (status == MPG123_NEED_MORE || status == MPG123_DONE) {
            break;
        }
        error = std::string("mp3 decoder: ") + mpg123_strerror(handle.get());
        return std::nullopt;
    }
    if (audio.empty()) {
        error = "no audio in the mp3";
        return std::nullopt;
    }
    return audio;
}

PcmAudio trim_silence(const PcmAudio& audio, std::chrono::milliseconds margin) {
    PcmAudio trimmed;
    trimmed.sample_rate = audio.sample_rate;
    int loudest = 0;
    for (const std::int16_t sample : audio.samples) {
        loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    // The threshold scales with the clip: a loudest sample of 10000 gives 300, while one of 1000
    // gives 30, which is raised to the floor of 64.
    const int threshold = std::max(loudness_floor, loudest * loudness_share_percent / 100);
    const auto loud = [threshold](std::int16_t sample) {
        return std::abs(static_cast<int>(sample)) > threshold;
    };
    const auto first = std::find_if(audio.samples.begin(), audio.samples.end(), loud);
    // With no sample above the threshold, the result is empty but keeps the rate.
    if (first == audio.samples.end()) {
        return trimmed;
    }
    // base() of the reverse iterator points just past the last loud sample, so [first, last) holds
    // all the sound.
    const auto last = std::find_if(audio.samples.rbegin(), audio.samples.rend(), loud).base();
    // The margin in samples: 16000 Hz and 15 ms give 240 samples before and after, clamped to the
    // start and end.
    const auto keep = static_cast<std::ptrdiff_t>(static_cast<long long>(audio.sample_rate) *
                                                  margin.count() / 1000);
    const auto begin = first - std::min(keep, first - audio.samples.begin());
    const auto end = last + std::min(keep, audio.samples.end() - last);
    trimmed.samples.assign(begin, end);
    return trimmed;
}

PcmAudio resample(const PcmAudio& audio, int sample_rate) {
    // An unchanged rate, no samples or a non-positive target return the input as it is.
    if (audio.sample_rate == sample_rate || audio.empty() || sample_rate <= 0) {
        return audio;
    }
    PcmAudio out;
    out.sample_rate = sample_rate;
    // The output length scales with the rate ratio: 1000 samples from 8000 Hz to 16000 Hz give
    // 2000, with a step of 0.5.
    const std::size_t count = static_cast<std::size_t>(
        static_cast<long double>(audio.samples.size()) * sample_rate / audio.sample_rate);
    out.samples.reserve(count);
    const double step = static_cast<double>(audio.sample_rate) / sample_rate;
    for (std::size_t i = 0; i < count; ++i) {
        const double position = static_cast<double>(i) * step;
        const auto left = static_cast<std::size_t>(position);
        // Linear interpolation between the two nearest input samples: position 1.5 takes half of
        // sample 1 and half of sample 2. right is clamped at the last sample.
        const std::size_t right = std::min(left + 1, audio.samples.size() - 1);
        const double share = position - static_cast<double>(left);
        const double value = audio.samples[left] * (1.0 - share) + audio.samples[right] * share;
        out.samples.push_back(static_cast<std::int16_t>(value));
    }
    return out;
}

PcmAudio join_clips(const std::vector<PcmAudio>& clips, std::chrono::milliseconds pause) {
    PcmAudio joined;
    for (const PcmAudio& clip : clips) {
        if (clip.empty()) {
            continue;
        }
        // The first non-empty clip sets the rate of the whole; every later clip is resampled to
        // it.
        if (joined.sample_rate == 0) {
            joined.sample_rate = clip.sample_rate;
        } else {
            // Before each clip after the first, the pause is added as zero samples (120 ms at
            // 16000 Hz is 1920 samples); no pause leads or trails.
            joined.samples.insert(
                joined.samples.end(),
                static_cast<std::size_t>(static_cast<long long>(joined.sample_rate) *
                                         pause.count() / 1000),
                0);
        }
        const PcmAudio same_rate = resample(clip, joined.sample_rate);
        joined.samples.insert(joined.samples.end(), same_rate.samples.begin(),
                              same_rate.samples.end());
    }
    return joined;
}

Bytes wav_file(const PcmAudio& audio) {
    const auto data_size = static_cast<std::uint32_t>(audio.samples.size() * 2);
    Bytes out;
    out.reserve(wav_header_size + data_size);
    put_text(out, "RIFF");
    // The RIFF size counts everything after the first 8 bytes: the 36 header bytes up to the data,
    // plus the data.
    put_u32(out, 36 + data_size);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1); // PCM
    put_u16(out, 1); // one channel
    put_u32(out, static_cast<std::uint32_t>(audio.sample_rate));
    // Byte rate is rate times 2, and the block align and bits per sample below are 2 and 16, all
    // for one 16-bit channel.
    put_u32(out, static_cast<std::uint32_t>(audio.sample_rate) * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    put_text(out, "data");
    put_u32(out, data_size);
    for (const std::int16_t sample : audio.samples) {
        put_u16(out, static_cast<std::uint16_t>(sample));
    }
    return out;
}

std::optional<PcmAudio> read_wav_file(const Bytes& wav) {
    // Only the layout wav_file writes is accepted: PCM, one channel, 16 bits, a 16-byte fmt chunk,
    // and the data chunk right after it at byte 36. Other WAV files give nothing.
    if (wav.size() < wav_header_size || !has_text(wav, 0, "RIFF") || !has_text(wav, 8, "WAVE") ||
        !has_text(wav, 12, "fmt ") || get_u32(wav, 16) != 16 || get_u16(wav, 20) != 1 ||
        get_u16(wav, 22) != 1 || get_u16(wav, 34) != 16 || !has_text(wav, 36, "data")) {
        return std::nullopt;
    }
    const std::uint32_t size = get_u32(wav, 40);
    const std::uint32_t rate = get_u32(wav, 24);
    // The data size must be even and must fit in the bytes after the header; bytes beyond it are
    // ignored.
    if (size % 2 != 0 || size > wav.size() - wav_header_size || rate == 0 ||
        rate > highest_sample_rate) {
        return std::nullopt;
    }
    PcmAudio audio;
    audio.sample_rate = static_cast<int>(rate);
    for (std::size_t at = wav_header_size; at < wav_header_size + size; at += 2) {
        audio.samples.push_back(static_cast<std::int16_t>(get_u16(wav, at)));
    }
    return audio;
}

Bytes pcm_bytes(const PcmAudio& audio) {
    Bytes out;
    // Storage form: the 4-byte rate, then each sample as 2 bytes.
    out.reserve(4 + audio.samples.size() * 2);
    put_u32(out, static_cast<std::uint32_t>(audio.sample_rate));
    for (const std::int16_t sample : audio.samples) {
        put_u16(out, static_cast<std::uint16_t>(sample));
    }
    return out;
}

std::optional<PcmAudio> pcm_from_bytes(const Bytes& bytes) {
    // Needs at least the 4-byte rate and one sample; an odd size cannot be 4 plus whole samples.
    if (bytes.size() < 6 || bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const std::uint32_t rate = get_u32(bytes, 0);
    if (rate == 0 || rate > highest_sample_rate) {
        return std::nullopt;
    }
    PcmAudio audio;
    audio.sample_rate = static_cast<int>(rate);
    audio.samples.reserve((bytes.size() - 4) / 2);
    for (std::size_t at = 4; at < bytes.size(); at += 2) {
        audio.samples.push_back(static_cast<std::int16_t>(get_u16(bytes, at)));
    }
    return audio;
}

} // namespace qinghe
