#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace qinghe::test {
class RecordingServer;
}

namespace qinghe::bench {

/// An mp3 cut down to its first frames.
struct TrimmedAudio {
    std::string mp3;
    bool cut = false;       ///< whether audio frames were left out
    double kept_ms = 0;     ///< the audio kept
    double original_ms = 0; ///< the audio it had; 0 when it could not be read as MPEG audio
};

/// Keeps an ID3v2 tag at the start and the first MPEG audio frames (layer III, any version) of
/// `mp3` up to `limit` of audio; a Xing, Info or VBRI frame, which would tell the player the
/// length of the whole, is left out. Bytes that do not read as frames are handed back as they
/// are (`original_ms` 0).
TrimmedAudio trim_mp3(const std::string& mp3, std::chrono::milliseconds limit);

/// A plain HTTP server on loopback in front of the simulator's text-to-speech host: each request
/// goes on to the simulator (which makes the audio as it always does) and the answer comes back,
/// its mp3 cut to at most `clip` of audio, so that a few hundred announcements play in a few
/// minutes. Everything else in the answer is passed on as it came.
class SpeechRelay {
public:
    /// In front of `tts_host` ("127.0.0.1:PORT"). Throws std::runtime_error when it cannot
    /// listen.
    SpeechRelay(std::string tts_host, std::chrono::milliseconds clip);
    ~SpeechRelay();
    SpeechRelay(const SpeechRelay&) = delete;
    SpeechRelay& operator=(const SpeechRelay&) = delete;

    /// "127.0.0.1:PORT", for the tts_host line of the endpoint settings.
    std::string host() const;
    /// Clips passed on, and the longest audio any of them had before it was cut (ms).
    int clips() const { return clips_.load(); }
    double longest_original_ms() const { return longest_ms_.load(); }

private:
    std::string target_;
    std::chrono::milliseconds clip_;
    std::atomic<int> clips_{0};
    std::atomic<double> longest_ms_{0};
    std::unique_ptr<test::RecordingServer> server_;
};

} // namespace qinghe::bench
