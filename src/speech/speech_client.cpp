#include "speech/speech_client.h"

#include "http/http_request.h"
#include "util/codec.h"
#include "util/printable_excerpt.h"
#include "util/random.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace qinghe {

namespace {

using Clock = std::chrono::steady_clock;

// The share of a token's lifetime after which a new one is asked for, so that a sentence is not
// sent with a token that runs out on the way.
constexpr double renew_share = 0.9;

// Characters a token may hold: it goes into the query as it is, so anything that would change
// the query's meaning (or is not a URL character at all) makes the reply unusable.
bool usable_token(const Text& token) {
    return !token.empty() && token.size() <= SpeechClient::max_token_length &&
           token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789.-_~") == std::string::npos;
}

// A JSON object of a reply body; a discarded value when the body is not one.
nlohmann::json json_object(const Bytes& body) {
    nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    return value.is_object() ? value : nlohmann::json(nlohmann::json::value_t::discarded);
}

// A member of a reply as a short one-line GBK text for a message; empty when it is not a string.
Text member_text(const nlohmann::json& object, const char* name) {
    if (object.is_discarded() || !object.contains(name) || !object[name].is_string()) {
        return {};
    }
    return utf8_to_gbk(printable_excerpt(object[name].get_ref<const std::string&>()));
}

// Why a reply that should have carried something did not: no answer, or its status.
Text transport_failure(const HttpReply& reply) {
    if (!reply.received) {
        return "no answer (" + utf8_to_gbk(printable_excerpt(reply.error, 120)) + ")";
    }
    if (!reply.error.empty()) {
        return "HTTP " + std::to_string(reply.status) + ", broken off (" +
               utf8_to_gbk(printable_excerpt(reply.error, 120)) + ")";
    }
    return "HTTP " + std::to_string(reply.status);
}

} // namespace

Text speech_query(const Text& text, const Text& token, const Text& cuid, int voice_number) {
    return "tex=" + url_encode(text, false, true) + "&tok=" + token + "&cuid=" + cuid +
           "&ctp=1&lan=zh&vol=5&per=" + std::to_string(voice_number);
}

SpeechClient::SpeechClient(EndpointSettings endpoints) : endpoints_(std::move(endpoints)) {}

void SpeechClient::set_cancel_flag(const std::atomic<bool>* flag) {
    cancel_ = flag;
}

void SpeechClient::set_timeout_seconds(int seconds) {
    timeout_seconds_ = seconds < 1 ? 1 : seconds;
}

SpeechAudio SpeechClient::fetch_audio(const Text& text, int voice_number) {
    if (cancelled()) {
        return {{}, "cancelled"};
    }
    std::string error;
    bool fresh = false;
    if (token_.empty() || Clock::now() >= renew_at_) {
        // Without a token the service can only refuse the sentence: no request is sent for it.
        if (!renew_token(error)) {
            return {{}, "no token: " + error};
        }
        fresh = true;
    }
    int err_no = 0;
    SpeechAudio audio = request_audio(text, voice_number, err_no);
    if (err_no != 502) {
        return audio;
    }
    // The service no longer takes the token (revoked, or its clock ran out before ours). A token
    // fetched for this very sentence would not fare better a second time.
    token_.clear();
    if (fresh || cancelled()) {
        return audio;
    }
    if (!renew_token(error)) {
        return {{}, audio.error + "; no new token: " + error};
    }
    audio = request_audio(text, voice_number, err_no);
    if (err_no == 502) {
        token_.clear();
    }
    return audio;
}

bool SpeechClient::renew_token(std::string& error) {
    token_.clear();
    if (cancelled()) {
        error = "cancelled";
        return false;
    }
    HttpObjectOptions options;
    options.method = 0;
    options.timeout_seconds = timeout_seconds_;
    options.cancel = cancel_;
    options.ca_file = endpoints_.ca_file;
    const Text url =
        "https://" + endpoints_.tts_token_host +
        "/oauth/2.0/token?grant_type=client_credentials&client_id=" + endpoints_.tts_api_key +
        "&client_secret=" + endpoints_.tts_secret_key;
    const Clock::time_point asked = Clock::now();
    ++token_requests_;
    const HttpReply reply = http_visit_object(url, options);
    const Text token = text_between(utf8_to_gbk(reply.body), "access_token\":\"", "\"");
    const nlohmann::json object = json_object(reply.body);
    if (!reply.complete() || !usable_token(token)) {
        error = transport_failure(reply);
        const Text code = member_text(object, "error");
        if (!code.empty()) {
            error += ": " + code;
            const Text description = member_text(object, "error_description");
            if (!description.empty()) {
                error += " (" + description + ")";
            }
        } else if (reply.complete()) {
            error += token.empty() ? ", no access_token" : ", an unusable access_token";
        }
        return false;
    }
    long long lifetime = default_token_lifetime_seconds;
    if (!object.is_discarded() && object.contains("expires_in") &&
        object["expires_in"].is_number()) {
        const double seconds = object["expires_in"].get<double>();
        // Anything beyond ten years is as good as "no usable lifetime" and would overflow below.
        if (seconds >= 1 && seconds <= 10.0 * 365 * 86400) {
            lifetime = static_cast<long long>(seconds);
        }
    }
    token_ = token;
    // Counted from the moment of asking: the service started the clock no earlier than that.
    renew_at_ = asked + std::chrono::milliseconds(static_cast<long long>(
                            static_cast<double>(lifetime) * 1000.0 * renew_share));
    return true;
}

SpeechAudio SpeechClient::request_audio(const Text& text, int voice_number, int& err_no) {
    err_no = 0;
    if (cancelled()) {
        return {{}, "cancelled"};
    }
    Text headers;
    HttpObjectOptions options;
    options.method = 0;
    options.response_headers = &headers;
    options.timeout_seconds = timeout_seconds_;
    options.cancel = cancel_;
    options.ca_file = endpoints_.ca_file;
    const Text url = "http://" + endpoints_.tts_host + "/text2audio?" +
                     speech_query(text, token_, random_alnum(10), voice_number);
    ++audio_requests_;
    HttpReply reply = http_visit_object(url, options);
    if (contains(headers, "audio/mp3")) {
        // A body cut short would play as a sentence that stops in the middle.
        if (!reply.complete() || reply.body.empty()) {
            return {{},
                    "audio reply " + transport_failure(reply) +
                        (reply.body.empty() ? " without audio" : "")};
        }
        return {std::move(reply.body), {}};
    }
    const nlohmann::json object = json_object(reply.body);
    if (!object.is_discarded() && object.contains("err_no") &&
        object["err_no"].is_number_integer()) {
        err_no = object["err_no"].get<int>();
        const Text message = member_text(object, "err_msg");
        return {{}, "err_no " + std::to_string(err_no) + (message.empty() ? "" : ": " + message)};
    }
    return {{}, "no audio: " + transport_failure(reply)};
}

} // namespace qinghe
