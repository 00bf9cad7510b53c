// qinghe-sim's stand-in for the cloud speech service, seen from a plain HTTP client.

#include "support/sim_process.h"
#include "support/test_paths.h"
#include "util/codec.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qinghe::test {
namespace {

using Json = nlohmann::json;

const char* const key_pair =
    "client_id=Qx7mTf2KpL9wRb4NcY6hVd3s&client_secret=Hn5Zq8Lm2Wv7Tk3Rb9Yc4Jx6Pd1Fs0Ga";

// A reply file of the real service, without the file's final line break.
std::string service_reply(const std::string& name) {
    // Lines are removed from the end one at a time, so a CRLF ending loses both characters and a
    // file with no line break comes back unchanged; an empty file gives an empty string.
    std::string text = read_data("tts/" + name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

httplib::Result get_token(const SimProcess& sim, const std::string& query) {
    // The token host is reached over TLS and its certificate is checked against the CA file the
    // sim hands out, so a request fails if the sim's certificate does not match that CA.
    httplib::SSLClient client("127.0.0.1", sim.port("tts_token_host"));
    client.set_ca_cert_path(sim.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    return client.Get(("/oauth/2.0/token?" + query).c_str());
}

std::string new_token(const SimProcess& sim) {
    // The grant type comes first and the client id and secret are appended, which is the same
    // query the good-token case sends.
    const auto reply = get_token(sim, std::string("grant_type=client_credentials&") + key_pair);
    if (!reply || reply->status != 200) {
        ADD_FAILURE() << "no token";
        return {};
    }
    // A body without an access_token member yields an empty string, so a later audio request
    // carries an empty tok.
    return Json::parse(reply->body, nullptr, false).value("access_token", "");
}

// The audio host is plain HTTP, unlike the token host. The read timeout is in seconds, and a reply
// that arrives later than that leaves the Result empty.
httplib::Result get_audio(const SimProcess& sim, const std::string& query, int timeout_s = 20) {
    httplib::Client client("127.0.0.1", sim.port("tts_host"));
    client.set_read_timeout(timeout_s);
    return client.Get(("/text2audio?" + query).c_str());
}

TEST(SimTts, TokenRepliesHaveTheServiceShape) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    auto good = get_token(sim, std::string("grant_type=client_credentials&") + key_pair);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    EXPECT_EQ(good->get_header_value("Content-Type"), "application/json");
    const Json token = Json::parse(good->body, nullptr, false);
    ASSERT_TRUE(token.is_object()) << good->body;
    EXPECT_EQ(token.value("expires_in", 0), 2592000);
    const std::string access = token.value("access_token", "");
    EXPECT_EQ(access.rfind("24.", 0), 0u) << access;
    // new_token makes a second token request, so this compares two tokens issued one after the
    // other.
    EXPECT_NE(access, new_token(sim)) << "every token is new";
    for (const char* member : {"session_key", "scope", "refresh_token", "session_secret"}) {
        EXPECT_TRUE(token.contains(member)) << member;
    }

    // The three refused queries are a wrong secret, an unknown client id, and no credentials at
    // all. Each must give 401 and exactly the recorded error body.
    for (const std::string& query :
         {std::string("grant_type=client_credentials&client_id=Qx7mTf2KpL9wRb4NcY6hVd3s&"
                      "client_secret=wrong"),
          std::string("grant_type=client_credentials&client_id=other&client_secret="
                      "Hn5Zq8Lm2Wv7Tk3Rb9Yc4Jx6Pd1Fs0Ga"),
          std::string("grant_type=client_credentials")}) {
        auto bad = get_token(sim, query);
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 401) << query;
        EXPECT_EQ(bad->body, service_reply("token-error.json")) << query;
    }
    // A known client with an unsupported grant type is a 400, not the 401 used for bad
    // credentials.
    auto wrong_grant = get_token(sim, std::string("grant_type=password&") + key_pair);
    ASSERT_TRUE(wrong_grant);
    EXPECT_EQ(wrong_grant->status, 400);

    // A changed lifetime is announced in the next token.
    ASSERT_TRUE(sim.set({{"tts_token_lifetime", 60}}));
    auto shorter = get_token(sim, std::string("grant_type=client_credentials&") + key_pair);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(Json::parse(shorter->body, nullptr, false).value("expires_in", 0), 60);
}

TEST(SimTts, AudioRepliesAndErrorsHaveTheServiceShape) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const std::string token = new_token(sim);
    const std::string yuan = "tex=%E5%85%83";
    const std::string rest = "&cuid=Ab3dE6gH9j&ctp=1&lan=zh&vol=5&per=0";

    // Every audio query uses the same parameter order: tex, tok, then the fixed rest.
    auto audio = get_audio(sim, yuan + "&tok=" + token + rest);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 200);
    EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/mp3");
    ASSERT_GT(audio->body.size(), 100u);
    const auto first = static_cast<unsigned char>(audio->body[0]);
    const auto second = static_cast<unsigned char>(audio->body[1]);
    // The body counts as mp3 if it starts with an ID3 tag, or if the first byte is 0xFF and the
    // top three bits of the second byte are set, which is the MPEG frame sync.
    EXPECT_TRUE(audio->body.rfind("ID3", 0) == 0 || (first == 0xFF && (second & 0xE0) == 0xE0));

    struct Case {
        std::string query;
        const char* reply;
    } cases[] = {
        {yuan + rest, "text2audio-error-502.json"},
        {yuan + "&tok=24.forged" + rest, "text2audio-error-502.json"},
        {"tok=" + token + rest, "text2audio-error-501.json"},
        {"tex=&tok=" + token + rest, "text2audio-error-501.json"},
        {"tex=%E5%85%8&tok=" + token + rest, "text2audio-error-501.json"},
        {"tex=%E5%85&tok=" + token + rest, "text2audio-error-501.json"}, // cut UTF-8
        {"tex=%FF&tok=" + token + rest, "text2audio-error-501.json"},
        {yuan + "&tok=" + token + "&cuid=c&ctp=2&lan=zh&per=0", "text2audio-error-501.json"},
        {yuan + "&tok=" + token + "&ctp=1&lan=zh&per=0", "text2audio-error-501.json"},
        {yuan + "&tok=" + token + "&cuid=c&ctp=1&lan=zh&per=x", "text2audio-error-501.json"},
    };
    for (const Case& c : cases) {
        auto reply = get_audio(sim, c.query);
        ASSERT_TRUE(reply) << c.query;
        // Errors come back as HTTP 200 with a JSON body, so the status alone cannot tell success
        // from failure; only the Content-Type and body can.
        EXPECT_EQ(reply->status, 200) << c.query;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << c.query;
        EXPECT_EQ(reply->body, service_reply(c.reply)) << c.query;
    }

    // tts_error forces that error on every audio request until it is set back to 0.
    ASSERT_TRUE(sim.set({{"tts_error", 503}}));
    auto busy = get_audio(sim, yuan + "&tok=" + token + rest);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->body, service_reply("text2audio-error-503.json"));
    ASSERT_TRUE(sim.set({{"tts_error", 0}}));

    // A slow service: a client that waits one second hears nothing when the answer takes three;
    // one that waits longer gets it, and without the delay the first one does too.
    ASSERT_TRUE(sim.set({{"tts_delay_ms", 3000}}));
    EXPECT_EQ(sim.state()["settings"].value("tts_delay_ms", 0), 3000);
    // With a 3000 ms delay and a 1 s read timeout the Result is empty. The 10 s wait that follows
    // gets the audio.
    EXPECT_FALSE(get_audio(sim, yuan + "&tok=" + token + rest, 1));
    const auto late = get_audio(sim, yuan + "&tok=" + token + rest, 10);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->get_header_value("Content-Type"), "audio/mp3");
    // A negative delay is refused, and the delay stays at 3000 until it is set to 0.
    EXPECT_FALSE(sim.set({{"tts_delay_ms", -1}}));
    ASSERT_TRUE(sim.set({{"tts_delay_ms", 0}}));
    const auto prompt = get_audio(sim, yuan + "&tok=" + token + rest, 1);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->get_header_value("Content-Type"), "audio/mp3");

    // expire-tokens invalidates every token already issued, so the token that worked above now
    // gets the 502 reply.
    ASSERT_TRUE(sim.command("expire-tokens").value("ok", false));
    auto expired = get_audio(sim, yuan + "&tok=" + token + rest);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->body, service_reply("text2audio-error-502.json"));
}

TEST(SimTts, TheLogShowsWhatWasAskedAndFaultsSpoilIt) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const std::string token = new_token(sim);
    const std::string words = url_encode("收款12.5元", false, true);
    ASSERT_TRUE(get_audio(sim, "tex=" + words + "&tok=" + token +
                                   "&cuid=Ab3dE6gH9j&ctp=1&lan=zh&vol=5&per=4"));
    const auto log = sim.requests();
    // Two entries: the token request made by new_token, then the single audio request.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].value("role", ""), "tts_token_host");
    EXPECT_EQ(log[1].value("role", ""), "tts_host");
    EXPECT_EQ(log[1].value("text", ""), gbk_to_utf8("收款12.5元"));
    EXPECT_EQ(log[1].value("per", ""), "4");
    // The outcome is only checked to start with "audio"; it may carry more text after that.
    EXPECT_EQ(log[1].value("outcome", "").rfind("audio", 0), 0u);

    // count 1 makes only the next tts_host request fail with 500; the fault is used up by that one
    // request.
    ASSERT_TRUE(sim.fault({{"role", "tts_host"}, {"status", 500}, {"count", 1}}));
    auto failed = get_audio(sim, "tex=" + words + "&tok=" + token + "&cuid=c&ctp=1&lan=zh");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    ASSERT_TRUE(sim.fault({{"role", "tts_token_host"}, {"status", 503}, {"count", 1}}));
    auto no_token = get_token(sim, std::string("grant_type=client_credentials&") + key_pair);
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 503);
    // Each fault leaves exactly one log entry whose outcome names the forced status.
    EXPECT_EQ(sim.count_requests("/text2audio", "fault: HTTP 500"), 1);
    EXPECT_EQ(sim.count_requests("/oauth/2.0/token", "fault: HTTP 503"), 1);
}

} // namespace
} // namespace qinghe::test
