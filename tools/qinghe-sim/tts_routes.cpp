/*
 * Simulates the speech service's two hosts: a token host that hands out access tokens for the
 * configured key and secret, and a text-to-speech host that checks a token and the query, then
 * turns the text into mp3 through SpeechSynth. Tokens live in SimState::tts_tokens with their
 * expiry; token_reply writes them and text2audio reads them, both under the state mutex. Each
 * handler returns a short outcome text that logged_route puts in the request log. Text2audio
 * errors come as JSON with the default status, token errors as 400 or 401, and unknown paths on
 * either host hit a 404 catch-all.
 */
#include "tts_routes.h"

#include "wechat_routes.h"

#include <cctype>
#include <cstdint>
#include <thread>

namespace qinghe::sim {

namespace {

using httplib::Request;
using httplib::Response;
using Lock = std::unique_lock<std::mutex>;

// The service's own answers, byte for byte.
const char* const token_error =
    R"({"error":"invalid_client","error_description":"Client authentication failed"})";
const char* const grant_error =
    R"({"error":"unsupported_grant_type","error_description":"The authorization grant type is not supported"})";
const char* const error_501 =
    R"({"err_detail":"Params error.","err_msg":"parameter error.","err_no":501,"err_subcode":29,"tts_logid":3390002925})";
const char* const error_502 = R"({"err_msg":"authentication failed.","err_no":502})";
const char* const error_503 = R"({"err_msg":"backend error.","err_no":503})";

// Longest text the service takes, in bytes of UTF-8.
constexpr std::size_t max_text_bytes = 2048;

// Any err_no other than 501 and 502 gets the 503 body, while the outcome text keeps the number it
// was given.
const char* error_reply(int err_no) {
    return err_no == 501 ? error_501 : err_no == 502 ? error_502 : error_503;
}

// An error of text2audio: HTTP 200 with a JSON body, as the service answers them.
std::string answer_error(Response& res, int err_no, const std::string& why) {
    // The CORS headers let a page from another origin read the error. The returned text goes only
    // to the request log and is never sent to the client.
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(error_reply(err_no), "application/json");
    return "err_no " + std::to_string(err_no) + ": " + why;
}

// Percent-decodes a query value; false for a "%" that is not followed by two hexadecimal digits.
bool strict_decode(const std::string& text, std::string& out) {
    // Unlike percent_decode, a stray or cut-off escape fails the whole value, and "+" stays as it
    // is.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // For "ab%4" at i = 2, i + 2 = 4 is not below the size of 4, so it fails. For "%41" at i =
        // 0, i + 2 = 2 < 3, so it decodes to "A".
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        // This skips the two hex digits; the loop's ++i skips the "%".
        i += 2;
    }
    return true;
}

// Whether the bytes are well-formed UTF-8 without control characters below the space.
bool clean_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (byte < 0x80) {
            // Tab, newline and DEL are rejected along with the other control bytes.
            if (byte < 0x20 || byte == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        // The lead byte fixes the sequence length and gives the top bits of the code point; a
        // stray continuation byte (10xxxxxx) or a lead of 0xF8 and above is rejected.
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        // This is the smallest code point each length may carry, indexed by length. The overlong
        // C0 80 decodes to 0, below 0x80, and is refused, as are UTF-16 surrogates and values past
        // U+10FFFF.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A small decimal number of at most three digits; -1 for anything else.
int small_number(const std::string& text) {
    // Three digits at most keeps stoi within range; "015" gives 15, while a sign, a space or
    // "1000" gives -1.
    if (text.empty() || text.size() > 3) {
        return -1;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
    }
    return std::stoi(text);
}

std::string token_reply(SimState& state, const Request& req, Response& res) {
    auto query = raw_query(req.target);
    auto value = [&query](const char* name) {
        const auto it = query.find(name);
        return it == query.end() ? std::string() : percent_decode(it->second);
    };
    // The grant type is checked before the lock is taken, so a wrong grant gets 400 even when the
    // credentials are also wrong.
    if (value("grant_type") != "client_credentials") {
        res.status = 400;
        res.set_content(grant_error, "application/json");
        return "unsupported grant_type";
    }
    // The key and secret are read under the lock because settings may change while the simulator
    // runs.
    Lock lock(state.mutex);
    if (value("client_id") != state.settings.tts_key ||
        value("client_secret") != state.settings.tts_secret) {
        res.status = 401;
        res.set_content(token_error, "application/json");
        return "wrong client_id or client_secret";
    }
    const auto now = Clock::now();
    // Expired tokens are dropped only here, when a new token is issued, so the map never grows
    // without bound across issues.
    for (auto it = state.tts_tokens.begin(); it != state.tts_tokens.end();) {
        it = it->second <= now ? state.tts_tokens.erase(it) : std::next(it);
    }
    const double lifetime = state.settings.tts_token_lifetime_s;
    // The lifetime is truncated to whole seconds for expires_in and the token text, but the stored
    // expiry keeps the fraction. For example, 2592000.5 is announced as 2592000 yet stays valid
    // half a second longer.
    const auto seconds = static_cast<long long>(lifetime);
    const long long until = unix_time() + seconds;
    const std::string account = "282335-10455099";
    // The token joins its parts with dots: "24.", 32 random hex digits, the lifetime in seconds,
    // the unix time it runs out, and the account.
    const std::string token = "24." + state.random_hex(32) + "." + std::to_string(seconds) + "." +
                              std::to_string(until) + "." + account;
    state.tts_tokens[token] =
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(lifetime));
    Json reply;
    reply["access_token"] = token;
    reply["session_key"] = state.random_alnum(16) + "/" + state.random_alnum(40) + "==";
    reply["scope"] = "public audio_voice_assistant_get audio_tts_post wise_adapt "
                     "lebo_resource_base lightservice_public hetu_basic";
    reply["refresh_token"] = "25." + state.random_hex(32) + ".315360000." +
                             std::to_string(unix_time() + 315360000) + "." + account;
    reply["session_secret"] = state.random_hex(32);
    reply["expires_in"] = seconds;
    lock.unlock();
    res.set_content(reply.dump(-1, ' ', true), "application/json");
    return "token issued, expires in " + std::to_string(seconds) + " s";
}

std::string text2audio(SimState& state, SpeechSynth& synth, const Request& req, Response& res) {
    int delay_ms = 0;
    {
        // The delay is read under the lock but the sleep runs without it, so other requests and
        // long polls carry on meanwhile.
        Lock lock(state.mutex);
        delay_ms = state.settings.tts_delay_ms;
    }
    // A slow service: the answer, whatever it is, comes this much later.
    if (delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    auto query = raw_query(req.target);
    auto raw = [&query](const char* name) -> const std::string* {
        const auto it = query.find(name);
        return it == query.end() ? nullptr : &it->second;
    };
    {
        Lock lock(state.mutex);
        if (state.settings.tts_error != 0) {
            // A configured error wins over every other check, including a missing or bad token.
            return answer_error(res, state.settings.tts_error, "set to answer errors");
        }
        const std::string* tok = raw("tok");
        if (tok == nullptr || tok->empty()) {
            return answer_error(res, 502, "no token");
        }
        // The token is percent-decoded before lookup, so an encoded copy of a handed-out token
        // still matches.
        const auto it = state.tts_tokens.find(percent_decode(*tok));
        if (it == state.tts_tokens.end()) {
            return answer_error(res, 502, "not a token handed out");
        }
        if (it->second <= Clock::now()) {
            return answer_error(res, 502, "the token has expired");
        }
    }
    // The checks from here on read only the query, and synthesis runs without the state mutex, so
    // a slow espeak-ng does not hold up other requests.
    const std::string* tex = raw("tex");
    std::string text;
    if (tex == nullptr || tex->empty()) {
        return answer_error(res, 501, "no tex");
    }
    if (!strict_decode(*tex, text) || !clean_utf8(text)) {
        return answer_error(res, 501, "tex is not percent-encoded UTF-8");
    }
    // The limit applies to the decoded bytes: 682 three-byte characters (2046 bytes) pass, while
    // 683 (2049) fail.
    if (text.size() > max_text_bytes) {
        return answer_error(res, 501, "tex is too long");
    }
    const std::string* ctp = raw("ctp");
    const std::string* lan = raw("lan");
    const std::string* cuid = raw("cuid");
    // ctp and lan are compared undecoded, so "%31" is not taken as "1".
    if (ctp == nullptr || *ctp != "1" || lan == nullptr || *lan != "zh") {
        return answer_error(res, 501, "ctp must be 1 and lan zh");
    }
    if (cuid == nullptr || cuid->empty() || cuid->size() > 60) {
        return answer_error(res, 501, "cuid must be 1 to 60 characters");
    }
    int voice = 0;
    // Without per, the voice is 0. Any number from 0 to 999 passes, and numbers not listed in
    // voice_shape get its default speed and pitch.
    if (const std::string* per = raw("per")) {
        voice = small_number(*per);
        if (voice < 0) {
            return answer_error(res, 501, "per is not a voice number");
        }
    }
    // vol, spd and pit are only validated and never reach the synthesiser; a missing one is
    // allowed.
    for (const char* name : {"vol", "spd", "pit"}) {
        if (const std::string* v = raw(name);
            v != nullptr && (small_number(*v) < 0 || small_number(*v) > 15)) {
            return answer_error(res, 501, std::string(name) + " must be 0 to 15");
        }
    }
    const std::optional<std::string> mp3 = synth.mp3(text, voice);
    if (!mp3) {
        return answer_error(res, 503, "espeak-ng or lame failed");
    }
    res.set_header("Cache-Control", "max-age=36000");
    res.set_content(*mp3, "audio/mp3");
    return "audio, " + std::to_string(mp3->size()) + " bytes";
}

std::string not_a_path(Role role, Response& res) {
    // The 404 carries no body; the returned text is only the log outcome.
    res.status = 404;
    return std::string("404: not a path of the ") + role_key(role);
}

} // namespace

void add_tts_token_routes(httplib::Server& server, SimState& state, bool verbose) {
    // The handlers keep a raw pointer, so state must outlive the server.
    SimState* s = &state;
    const auto token =
        logged_route(state, Role::tts_token, verbose,
                     [s](Role, const Request& q, Response& r) { return token_reply(*s, q, r); });
    // The service takes the grant's parameters in the query of a GET or a POST.
    server.Get("/oauth/2.0/token", token);
    server.Post("/oauth/2.0/token", token);
    const auto not_here =
        logged_route(state, Role::tts_token, verbose, [](Role role, const Request&, Response& res) {
            return not_a_path(role, res);
        });
    server.Get(".*", not_here);
    server.Post(".*", not_here);
}

void add_tts_routes(httplib::Server& server, SimState& state, SpeechSynth& synth, bool verbose) {
    SimState* s = &state;
    SpeechSynth* speech = &synth;
    // Only GET is served on /text2audio; a POST there falls to the 404 catch-all.
    server.Get("/text2audio", logged_route(state, Role::tts, verbose,
                                           [s, speech](Role, const Request& q, Response& r) {
                                               return text2audio(*s, *speech, q, r);
                                           }));
    const auto not_here =
        logged_route(state, Role::tts, verbose, [](Role role, const Request&, Response& res) {
            return not_a_path(role, res);
        });
    server.Get(".*", not_here);
    server.Post(".*", not_here);
}

} // namespace qinghe::sim
