// The speech client against qinghe-sim's stand-in for the cloud speech service.

#include "speech/speech_client.h"
#include "support/sim_process.h"
#include "util/codec.h"

#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>

namespace qinghe {
namespace {

using Json = nlohmann::json;

const Text sentence = "微信收款到账、一十二点五，欢迎再次光临！";

// Whether bytes look like an mp3: an ID3 tag or an MPEG audio frame header.
bool looks_like_mp3(const Bytes& audio) {
    // Anything shorter than four bytes is rejected first, so the byte reads below never go past
    // the end.
    if (audio.size() < 4) {
        return false;
    }
    if (audio[0] == 'I' && audio[1] == 'D' && audio[2] == '3') {
        return true;
    }
    return audio[0] == 0xFF && (audio[1] & 0xE0) == 0xE0;
}

class SpeechClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.started()); }

    // A 2 s timeout keeps failing cases short. Taking the endpoints as a parameter lets a test
    // swap keys before the client is built.
    SpeechClient client(EndpointSettings endpoints) {
        SpeechClient made(std::move(endpoints));
        made.set_timeout_seconds(2);
        return made;
    }
    SpeechClient client() { return client(sim.endpoint_settings()); }

    // The log entries of one role.
    std::vector<Json> requests_of(const std::string& role) const {
        std::vector<Json> found;
        for (const Json& request : sim.requests()) {
            if (request.value("role", "") == role) {
                found.push_back(request);
            }
        }
        return found;
    }
    // The outcome of each text2audio request, in order.
    std::vector<std::string> audio_outcomes() const {
        std::vector<std::string> outcomes;
        for (const Json& request : requests_of("tts_host")) {
            const std::string outcome = request.value("outcome", "");
            // The outcome is cut at the first comma or colon, so "err_no 502: …" becomes "err_no
            // 502". An outcome with neither character is kept whole, because find_first_of returns
            // npos and substr to npos takes the rest.
            outcomes.push_back(outcome.substr(0, outcome.find_first_of(",:")));
        }
        return outcomes;
    }

    test::SimProcess sim;
};

TEST_F(SpeechClientTest, AudioArrivesAsAnMp3OfTheTextAsked) {
    SpeechClient speech = client();
    // The second argument is the voice; the logged request shows it as per=3.
    const SpeechAudio audio = speech.fetch_audio(sentence, 3);
    ASSERT_TRUE(audio.ok()) << audio.error;
    EXPECT_TRUE(looks_like_mp3(audio.audio));
    EXPECT_GT(audio.audio.size(), 1000u);

    const auto tokens = requests_of("tts_token_host");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].value("target", ""),
              "/oauth/2.0/token?grant_type=client_credentials&client_id=Qx7mTf2KpL9wRb4NcY6hVd3s&"
              "clfgrv_flplqj=Ub8Cg7Ag7Qe0Hz7Kk1Qd1Dy5Ae7Pl9Dt");
    EXPECT_EQ(tokens[0].value("method", ""), "GET");
    const auto spoken = requests_of("tts_host");
    ASSERT_EQ(spoken.size(), 1u);
    // The sim logs the decoded text, which must equal the sentence converted by gbk_to_utf8.
    EXPECT_EQ(spoken[0].value("text", ""), gbk_to_utf8(sentence));
    EXPECT_EQ(spoken[0].value("per", ""), "3");
    // tex must be entirely uppercase percent escapes, the cuid exactly ten letters or digits, and
    // ctp, lan, vol and per fixed values in this order.
    const std::regex shape("/text2audio\\?tex=(%[0-9A-F]{2})+&tok=24\\.[0-9a-f]{32}\\.[^&]+"
                           "&cuid=[A-Za-z0-9]{10}&ctp=1&lan=zh&vol=5&per=3");
    EXPECT_TRUE(std::regex_match(spoken[0].value("target", ""), shape))
        << spoken[0].value("target", "");
}

TEST_F(SpeechClientTest, OneTokenServesManyAnnouncements) {
    SpeechClient speech = client();
    for (const int voice : {0, 1, 3, 4, 5}) {
        const SpeechAudio audio = speech.fetch_audio("收款" + std::to_string(voice) + "元", voice);
        EXPECT_TRUE(audio.ok()) << voice << ": " << audio.error;
    }
    // Five sentences on one client share the token fetched for the first one.
    EXPECT_EQ(speech.token_requests(), 1);
    EXPECT_EQ(requests_of("tts_token_host").size(), 1u);
    const auto spoken = requests_of("tts_host");
    ASSERT_EQ(spoken.size(), 5u);
    std::set<std::string> cuids;
    for (const Json& request : spoken) {
        const std::string target = request.value("target", "");
        // 16 characters from "&cuid=" are its six characters plus the ten-character cuid.
        cuids.insert(target.substr(target.find("&cuid="), 16));
    }
    EXPECT_EQ(cuids.size(), 5u) << "each request has a fresh cuid";
}

TEST_F(SpeechClientTest, AnExpiredTokenIsRenewedOnceBeforeItIsUsed) {
    // Tokens last 2 s here. The 2100 ms sleep outlasts that, so the client must notice the expiry
    // on its own before the second sentence.
    ASSERT_TRUE(sim.set({{"tts_token_lifetime", 2}}));
    SpeechClient speech = client();
    ASSERT_TRUE(speech.fetch_audio("一", 0).ok());
    EXPECT_EQ(speech.token_requests(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const SpeechAudio audio = speech.fetch_audio("二", 0);
    EXPECT_TRUE(audio.ok()) << audio.error;
    EXPECT_EQ(speech.token_requests(), 2);
    // Renewed ahead of use: the service never saw the old token after it ran out.
    EXPECT_EQ(audio_outcomes(), (std::vector<std::string>{"audio", "audio"}));
}

TEST_F(SpeechClientTest, ARefusedTokenIsRenewedOnceAndTheSentenceAskedAgain) {
    SpeechClient speech = client();
    ASSERT_TRUE(speech.fetch_audio("一", 0).ok());
    // The sim now refuses the token, while the client still holds it as valid.
    ASSERT_TRUE(sim.command("expire-tokens").value("ok", false));
    const SpeechAudio audio = speech.fetch_audio("二", 0);
    EXPECT_TRUE(audio.ok()) << audio.error;
    EXPECT_EQ(speech.token_requests(), 2);
    // The middle entry is the refusal; the third is the same sentence sent again with the renewed
    // token.
    EXPECT_EQ(audio_outcomes(), (std::vector<std::string>{"audio", "err_no 502", "audio"}));
    const auto spoken = requests_of("tts_host");
    EXPECT_EQ(spoken.back().value("text", ""), gbk_to_utf8("二"));
    // The new token is kept for the next sentence.
    EXPECT_TRUE(speech.fetch_audio("三", 0).ok());
    EXPECT_EQ(speech.token_requests(), 2);
}

TEST_F(SpeechClientTest, ATokenStillRefusedAfterRenewalGivesAnErrorWithoutALoop) {
    SpeechClient speech = client();
    ASSERT_TRUE(speech.fetch_audio("一", 0).ok());
    // Every audio request is now refused as if the token were bad, including one made with a fresh
    // token.
    ASSERT_TRUE(sim.set({{"tts_error", 502}}));
    const SpeechAudio audio = speech.fetch_audio("二", 0);
    EXPECT_FALSE(audio.ok());
    EXPECT_TRUE(audio.audio.empty());
    EXPECT_EQ(audio.error, "err_no 502: authentication failed.");
    EXPECT_EQ(speech.token_requests(), 2);
    // Trace: the first sentence uses 1 token and 1 audio request. The second sends audio (2), is
    // refused, renews the token (2), resends (3), is refused again, and stops.
    EXPECT_EQ(speech.audio_requests(), 3);
    // A token fetched for the sentence itself is not renewed again when refused.
    const SpeechAudio next = speech.fetch_audio("三", 0);
    EXPECT_FALSE(next.ok());
    // The third sentence gets a new token before sending (3) and sends once (4). There is no
    // retry, because that token was fetched for this sentence.
    EXPECT_EQ(speech.token_requests(), 3);
    EXPECT_EQ(speech.audio_requests(), 4);
}

TEST_F(SpeechClientTest, AWrongKeyGivesAnErrorAndNoAudioRequest) {
    // One pair is a wrong api key with the right secret; the other is the right api key with a
    // wrong secret.
    for (const auto& [api_key, secret_key] :
         {std::pair<Text, Text>{"Qx7mTf2KpL9wRb4NcY6hVd3X", "Hn5Zq8Lm2Wv7Tk3Rb9Yc4Jx6Pd1Fs0Ga"},
          std::pair<Text, Text>{"Qx7mTf2KpL9wRb4NcY6hVd3s", "wrong"}}) {
        EndpointSettings endpoints = sim.endpoint_settings();
        endpoints.tts_api_key = api_key;
        endpoints.tts_secret_key = secret_key;
        SpeechClient speech = client(endpoints);
        const SpeechAudio audio = speech.fetch_audio(sentence, 0);
        EXPECT_FALSE(audio.ok());
        EXPECT_TRUE(audio.audio.empty());
        // The error joins "no token", the HTTP status and the service's error and description
        // fields.
        EXPECT_EQ(audio.error, "no token: HTTP 401: invalid_client (Client authentication failed)");
        EXPECT_EQ(speech.audio_requests(), 0);
    }
    // Neither client got as far as a text2audio request, and every token request was refused with
    // 401.
    EXPECT_TRUE(requests_of("tts_host").empty());
    for (const Json& request : requests_of("tts_token_host")) {
        EXPECT_EQ(request.value("status", 0), 401);
    }
}

TEST_F(SpeechClientTest, ServiceErrorsAreReportedAsTheyCame) {
    SpeechClient speech = client();
    for (const int err_no : {503, 501}) {
        ASSERT_TRUE(sim.set({{"tts_error", err_no}}));
        const SpeechAudio audio = speech.fetch_audio(sentence, 0);
        EXPECT_FALSE(audio.ok());
        EXPECT_TRUE(audio.audio.empty());
        EXPECT_EQ(audio.error,
                  err_no == 503 ? "err_no 503: backend error." : "err_no 501: parameter error.");
    }
    // Neither error is about the token: it is kept.
    ASSERT_TRUE(sim.set({{"tts_error", 0}}));
    EXPECT_TRUE(speech.fetch_audio(sentence, 0).ok());
    // Neither 501 nor 503 is a token refusal, so the first token serves all three sentences.
    EXPECT_EQ(speech.token_requests(), 1);
}

TEST_F(SpeechClientTest, MisbehavingHostsGiveErrorsNotAudio) {
    struct Case {
        const char* role;
        Json fault;
        const char* error_start;
    } cases[] = {
        {"tts_token_host", {{"status", 500}}, "no token: HTTP 500"},
        {"tts_token_host", {{"garbage", true}}, "no token: HTTP 200, no access_token"},
        {"tts_host", {{"status", 500}}, "no audio: HTTP 500"},
        {"tts_host", {{"garbage", true}}, "no audio: HTTP 200"},
    };
    for (const Case& c : cases) {
        Json fault = c.fault;
        fault["role"] = c.role;
        ASSERT_TRUE(sim.fault(fault));
        // A new client for each case, so no token from an earlier case skips the faulty token
        // host.
        SpeechClient speech = client();
        const SpeechAudio audio = speech.fetch_audio(sentence, 0);
        EXPECT_FALSE(audio.ok()) << c.role;
        EXPECT_TRUE(audio.audio.empty()) << c.role;
        // rfind from position 0 is a starts-with check on the error.
        EXPECT_EQ(audio.error.rfind(c.error_start, 0), 0u) << c.role << ": " << audio.error;
        ASSERT_TRUE(sim.clear_faults());
    }
}

TEST_F(SpeechClientTest, ASilentHostCostsNoMoreThanTheTimeLimit) {
    for (const char* role : {"tts_token_host", "tts_host"}) {
        // black_hole keeps the connection open without ever answering, so only the client's own
        // time limit can end the wait.
        ASSERT_TRUE(sim.fault({{"role", role}, {"black_hole", true}}));
        SpeechClient speech = client();
        speech.set_timeout_seconds(1); // 1 s a wait, 2 s a request at most
        auto fetched =
            std::async(std::launch::async, [&speech] { return speech.fetch_audio(sentence, 0); });
        // Bounded so that a hang fails here instead of stalling the suite.
        ASSERT_EQ(fetched.wait_for(std::chrono::seconds(20)), std::future_status::ready) << role;
        const SpeechAudio audio = fetched.get();
        EXPECT_FALSE(audio.ok()) << role;
        // Whichever host is silent, the error says "no answer".
        EXPECT_NE(audio.error.find("no answer"), std::string::npos) << role << ": " << audio.error;
        ASSERT_TRUE(sim.clear_faults());
    }
}

TEST_F(SpeechClientTest, ARaisedCancelFlagEndsAWaitingRequest) {
    ASSERT_TRUE(sim.fault({{"role", "tts_host"}, {"black_hole", true}}));
    // Cancelling 300 ms in and requiring an end within 5 s, well under the 8 s time-out, shows the
    // flag ended the wait, not the time-out.
    SpeechClient speech(sim.endpoint_settings()); // the usual 8 s time-out
    // The atomic is declared before the future, so it still exists while the worker reads it.
    std::atomic<bool> cancel{false};
    speech.set_cancel_flag(&cancel);
    auto fetched =
        std::async(std::launch::async, [&speech] { return speech.fetch_audio(sentence, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(fetched.get().ok());
    // Nothing more is sent once the flag is up.
    const int sent = speech.token_requests() + speech.audio_requests();
    EXPECT_EQ(speech.fetch_audio(sentence, 0).error, "cancelled");
    // The counts are unchanged, so the cancelled call made no request at all.
    EXPECT_EQ(speech.token_requests() + speech.audio_requests(), sent);
    ASSERT_TRUE(sim.clear_faults());
}

} // namespace
} // namespace qinghe
