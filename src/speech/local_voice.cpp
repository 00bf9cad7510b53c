/*
 * Synthesises a GBK text with espeak-ng in this process, collecting the samples in memory. ready
 * starts the library once, lazily, and keeps the outcome in sample_rate and start_error, so a
 * failed start is reported on every later call without retrying. speak_locally holds synth_mutex
 * for the whole synthesis. It points collected at its own buffer for the callback to fill and
 * clears it afterwards.
 */
#include "speech/local_voice.h"

#include "util/codec.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <mutex>

namespace qinghe {

namespace {

constexpr const char* voice_name = "cmn-latn-pinyin";
constexpr int male_pitch = 30;
constexpr int female_pitch = 65;
constexpr int words_a_minute = 160;

std::mutex synth_mutex;
/// The samples of the synthesis under way; only touched under `synth_mutex`.
std::vector<std::int16_t>* collected = nullptr;
/// 0 before the first attempt, then the sample rate, or -1 when the library cannot be used.
int sample_rate = 0;
std::string start_error;

// The library calls this with each block of samples; they are appended to the current synthesis's
// buffer, or dropped when none is under way.
int collect(short* samples, int count, espeak_EVENT*) {
    if (collected != nullptr && samples != nullptr && count > 0) {
        collected->insert(collected->end(), samples, samples + count);
    }
    return 0; // go on
}

std::string status_text(espeak_ng_STATUS status) {
    char message[512] = {};
    espeak_ng_GetStatusCodeMessage(status, message, sizeof message);
    return message;
}

/// Loads the library and its voice once; false with `error` when that failed (then or before).
bool ready(std::string& error) {
    // Only the first call tries to start the library; success leaves a positive rate and failure
    // leaves -1, so neither case starts it again.
    if (sample_rate == 0) {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_STATUS status = espeak_ng_Initialize(nullptr);
        if (status == ENS_OK) {
            // In synchronous mode the samples go to the callback set below, and the synthesis call
            // returns only when the text has been said.
            status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        }
        if (status == ENS_OK) {
            status = espeak_ng_SetVoiceByName(voice_name);
        }
        if (status != ENS_OK) {
            sample_rate = -1;
            start_error = "espeak-ng: " + status_text(status);
        } else {
            espeak_SetSynthCallback(collect);
            espeak_ng_SetParameter(espeakRATE, words_a_minute, 0);
            sample_rate = espeak_ng_GetSampleRate();
        }
    }
    if (sample_rate <= 0) {
        error = start_error.empty() ? "espeak-ng cannot be used" : start_error;
        return false;
    }
    return true;
}

} // namespace

std::optional<PcmAudio> speak_locally(const Text& text, int voice_number, std::string& error) {
    const std::string utf8 = gbk_to_utf8(text);
    const std::lock_guard lock(synth_mutex);
    if (!ready(error)) {
        return std::nullopt;
    }
    // Voices 1 and 3 get the lower pitch; every other number, unknown ones included, gets the
    // higher.
    const bool male = voice_number == 1 || voice_number == 3;
    espeak_ng_SetParameter(espeakPITCH, male ? male_pitch : female_pitch, 0);
    PcmAudio audio;
    audio.sample_rate = sample_rate;
    // collected points into this call's audio only while the lock is held, and is reset before
    // returning.
    collected = &audio.samples;
    const espeak_ng_STATUS status =
        espeak_ng_Synthesize(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    espeak_ng_Synchronize();
    collected = nullptr;
    if (status != ENS_OK) {
        error = "espeak-ng: " + status_text(status);
        return std::nullopt;
    }
    if (audio.empty()) {
        error = "espeak-ng said nothing";
        return std::nullopt;
    }
    return audio;
}

} // namespace qinghe
