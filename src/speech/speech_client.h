#pragma once

#include "http/endpoint_settings.h"
#include "speech/speech_audio.h"
#include "util/text.h"

#include <atomic>
#include <condition_variable> // also brings the std::chrono clocks; <chrono> itself cannot be
                              // compiled with GBK literals (its unit suffixes hold a micro sign)

namespace qinghe {

/// Asks the cloud speech service for the mp3 of a sentence. The access token (client-credentials
/// grant) is kept and reused until shortly before its lifetime runs out, or until the service
/// refuses it; each sentence then costs one request.
///
/// One caller at a time: the object is meant to live on one worker thread.
class SpeechClient {
public:
    /// Seconds each request may take to connect and to wait for each piece of its reply, unless
    /// changed with `set_timeout_seconds`.
    static constexpr int default_timeout_seconds = 8;
    /// Lifetime taken for a token whose reply names none that can be used (one day).
    static constexpr long long default_token_lifetime_seconds = 86400;
    /// Longest token accepted; a longer one is treated as a reply without a token.
    static constexpr std::size_t max_token_length = 512;

    explicit SpeechClient(EndpointSettings endpoints);

    /// When set and raised, a request under way is abandoned and no new one is started.
    void set_cancel_flag(const std::atomic<bool>* flag);
    /// Changes the per-request time-out (seconds, at least 1).
    void set_timeout_seconds(int seconds);

    /// The mp3 of `text` (GBK) in voice `voice_number`, or why there is none. Asks for a token
    /// first when none is held or the one held is about to run out; when the service refuses a
    /// token that was held from before (err_no 502), one new token is fetched and the audio asked
    /// for once more.
    SpeechAudio fetch_audio(const Text& text, int voice_number);

    /// How many token requests this client has sent.
    int token_requests() const { return token_requests_; }
    /// How many audio requests this client has sent.
    int audio_requests() const { return audio_requests_; }

private:
    /// Asks for a new token; false with `error` when none came.
    bool renew_token(std::string& error);
    /// One audio request with the token held; sets `err_no` from an error reply (0 otherwise).
    SpeechAudio request_audio(const Text& text, int voice_number, int& err_no);
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    EndpointSettings endpoints_;
    const std::atomic<bool>* cancel_ = nullptr;
    int timeout_seconds_ = default_timeout_seconds;
    Text token_;
    std::chrono::steady_clock::time_point renew_at_{};
    int token_requests_ = 0;
    int audio_requests_ = 0;
};

/// The query of an audio request: the text as UTF-8 with every byte percent-encoded, the token,
/// the client id, the fixed client type, language and volume, and the voice number.
Text speech_query(const Text& text, const Text& token, const Text& cuid, int voice_number);

} // namespace qinghe
