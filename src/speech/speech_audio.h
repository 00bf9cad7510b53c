#pragma once

#include "util/text.h"

#include <string>
#include <utility>

namespace qinghe {

/// Where the audio of an announcement came from.
enum class VoiceSource {
    /// The speech service answered in time.
    cloud,
    /// The service's earlier answer for the same text and voice, kept on disk.
    cache,
    /// Joined from clips of the same voice the service spoke earlier.
    clips,
    /// The computer's own voice.
    local,
};

/// The name of a source as the log writes it: "cloud", "cache", "clips", "local".
const char* voice_source_name(VoiceSource source);

/// The audio of one announcement, or why there is none.
struct SpeechAudio {
    SpeechAudio() = default;
    /// Audio from the service (`error` empty), or why there is none.
    SpeechAudio(Bytes audio_bytes, std::string why_none)
        : audio(std::move(audio_bytes)), error(std::move(why_none)) {}

    /// The audio bytes: an mp3 unless `wav` says otherwise; empty when there is no audio.
    Bytes audio;
    /// Why there is no audio ("no token: HTTP 500", "err_no 502: authentication failed.", ...);
    /// empty when `audio` holds audio.
    std::string error;
    /// Whether `audio` is a WAV file (16-bit PCM) rather than an mp3.
    bool wav = false;
    /// Where the audio came from.
    VoiceSource source = VoiceSource::cloud;
    /// Why the service's voice was not used (no answer in time, its error); empty when it was.
    std::string fallback_reason;

    bool ok() const { return error.empty() && !audio.empty(); }
};

} // namespace qinghe
