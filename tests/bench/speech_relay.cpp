/*
 * Shortens text-to-speech audio on its way from the simulator. A loopback server forwards each
 * request to the simulator's speech host with libcurl. When the answer is a 200 with an audio
 * content type, trim_mp3 walks its MPEG frames, starting after any ID3v2 tag, and keeps only the
 * first ones up to the clip length. read_frame_header gives each frame's length and duration, and
 * is_information_frame picks out a leading Xing, Info or VBRI frame. The handler counts trimmed
 * clips and records the longest untrimmed length in atomics that the public getters read.
 */
#include "speech_relay.h"

#include "support/recording_server.h"

#include <array>
#include <cstdint>
#include <curl/curl.h>

namespace qinghe::bench {

namespace {

struct FrameHeader {
    std::size_t length = 0; ///< bytes, header included
    double duration_ms = 0;
};

// The frame whose header starts at `at`; nothing (length 0) unless it is a layer III header.
FrameHeader read_frame_header(const std::string& bytes, std::size_t at) {
    // All four header bytes must fit; fewer left means no frame.
    if (at + 4 > bytes.size()) {
        return {};
    }
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[at + 2]);
    // The first 11 bits must all be set; this is the frame sync.
    if (static_cast<unsigned char>(bytes[at]) != 0xFF || (b1 & 0xE0) != 0xE0) {
        return {};
    }
    const int version = (b1 >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (b1 >> 1) & 3;   // 1 layer III
    const int bitrate_index = b2 >> 4;
    const int rate_index = (b2 >> 2) & 3;
    // Version 1 and sample-rate index 3 are reserved, and bitrate indices 0 and 15 give no fixed
    // frame length, so all of these read as no frame.
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3) {
        return {};
    }
    static constexpr std::array<int, 15> mpeg1_kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                                       112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<int, 15> mpeg2_kbps = {0,  8,  16, 24,  32,  40,  48, 56,
                                                       64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> mpeg1_rates = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = (mpeg1 ? mpeg1_kbps : mpeg2_kbps)[static_cast<std::size_t>(bitrate_index)];
    // MPEG-2 halves the MPEG-1 sample rates and MPEG-2.5 quarters them.
    const int rate = mpeg1_rates[static_cast<std::size_t>(rate_index)] / (mpeg1          ? 1
                                                                          : version == 2 ? 2
                                                                                         : 4);
    const int samples = mpeg1 ? 1152 : 576;
    const int padding = (b2 >> 1) & 1;
    FrameHeader header;
    // Example: MPEG-1, bitrate index 9 (128 in mpeg1_kbps), rate index 0 (44100), no padding gives
    // 1152 / 8 = 144, then 144 * 128000 / 44100 = 417 bytes after integer division, lasting 1000 *
    // 1152 / 44100, about 26.1 ms.
    header.length = static_cast<std::size_t>(samples / 8 * kbps * 1000 / rate + padding);
    header.duration_ms = 1000.0 * samples / rate;
    return header;
}

// Whether the frame at `at` is an information frame (Xing, Info or VBRI) rather than audio.
bool is_information_frame(const std::string& bytes, std::size_t at, std::size_t length) {
    // Only the first 64 bytes are searched, or the whole frame if it is shorter.
    const std::string frame = bytes.substr(at, std::min<std::size_t>(length, 64));
    for (const char* tag : {"Xing", "Info", "VBRI"}) {
        if (frame.find(tag) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t curl_append(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

TrimmedAudio trim_mp3(const std::string& mp3, std::chrono::milliseconds limit) {
    TrimmedAudio result;
    std::size_t at = 0;
    // An ID3v2 tag: "ID3", version, flags, then its size in four 7-bit bytes.
    if (mp3.size() >= 10 && mp3.compare(0, 3, "ID3") == 0) {
        // Syncsafe size: bytes 6 to 9 carry 7 bits each, so 00 00 02 01 gives 2 << 7 | 1 = 257,
        // and audio starts at 10 + 257 = 267. A size past the end clamps to the whole input.
        std::size_t size = 0;
        for (int i = 6; i < 10; ++i) {
            size =
                size << 7 | (static_cast<unsigned char>(mp3[static_cast<std::size_t>(i)]) & 0x7F);
        }
        at = std::min(mp3.size(), 10 + size);
    }
    // The tag, if there is one, is kept as it is.
    std::string kept = mp3.substr(0, at);
    bool first = true;
    while (at < mp3.size()) {
        const FrameHeader header = read_frame_header(mp3, at);
        if (header.length == 0 || at + header.length > mp3.size()) {
            // Failing where no audio frame has been counted yet hands the input back whole, with
            // cut false and both lengths 0.
            if (header.length == 0 && result.original_ms == 0) {
                return {mp3, false, 0, 0}; // not MPEG audio as far as can be told
            }
            break; // a cut last frame or trailing bytes (an ID3v1 tag) stay out
        }
        // Only the very first frame is tested; later frames that hold these tags are counted as
        // audio.
        if (first && is_information_frame(mp3, at, header.length)) {
            // Left out, so that the player takes the length from the frames that are there.
        } else {
            result.original_ms += header.duration_ms;
            // The first audio frame is kept even when it is longer than the limit, so a trimmed
            // clip is not empty. After that, a frame is kept only while the running total stays
            // within the limit. Frames past the limit still add to original_ms.
            if (result.kept_ms + header.duration_ms <= static_cast<double>(limit.count()) ||
                result.kept_ms == 0) {
                kept.append(mp3, at, header.length);
                result.kept_ms += header.duration_ms;
            } else {
                result.cut = true;
            }
        }
        first = false;
        at += header.length;
    }
    result.mp3 = std::move(kept);
    return result;
}

SpeechRelay::SpeechRelay(std::string tts_host, std::chrono::milliseconds clip)
    : target_("http://" + std::move(tts_host)), clip_(clip) {
    // The handler captures this. target_ and clip_ are already set when the server is created
    // here, and server_ is declared last, so it is destroyed before the fields its handler uses.
    server_ = std::make_unique<test::RecordingServer>(
        [this](const test::RecordedRequest& request) {
            std::string body;
            std::string content_type;
            long status = 0;
            CURL* curl = curl_easy_init();
            if (curl == nullptr) {
                return test::hang_up();
            }
            // request.target is appended to the simulator's base URL, so the path and query go on
            // unchanged, sent as libcurl's default GET.
            const std::string url = target_ + request.target;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_append);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
            const CURLcode done = curl_easy_perform(curl);
            char* type = nullptr;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
            // CURLINFO_CONTENT_TYPE gives null when the answer had no such header. The pointer
            // belongs to the handle, so it is copied before curl_easy_cleanup.
            content_type = type != nullptr ? type : "";
            curl_easy_cleanup(curl);
            // A transport failure closes the connection without a reply instead of making up a
            // status.
            if (done != CURLE_OK) {
                return test::hang_up();
            }
            // Status and type are checked together, so error pages and answers that are not audio
            // pass through untouched and are not counted.
            if (status == 200 && content_type.rfind("audio/", 0) == 0) {
                TrimmedAudio audio = trim_mp3(body, clip_);
                body = std::move(audio.mp3);
                ++clips_;
                // Lock-free maximum: a failed exchange reloads longest with the stored value, and
                // the loop stops once the stored value is at least as long.
                double longest = longest_ms_.load();
                while (audio.original_ms > longest &&
                       !longest_ms_.compare_exchange_weak(longest, audio.original_ms)) {
                }
            }
            std::vector<std::string> lines;
            if (!content_type.empty()) {
                lines.push_back("Content-Type: " + content_type);
            }
            // The upstream status goes back with only its Content-Type header; body is the trimmed
            // audio or the answer as it came.
            return test::make_reply("HTTP/1.1 " + std::to_string(status) + " Relayed", lines, body);
        },
        test::Transport::plain);
}

// Defined here, where RecordingServer is a complete type, since unique_ptr needs that to destroy
// it.
SpeechRelay::~SpeechRelay() = default;

std::string SpeechRelay::host() const {
    return server_->host();
}

} // namespace qinghe::bench
