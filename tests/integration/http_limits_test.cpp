#include "http/cookie_text.h"
#include "http/http_request.h"
#include "integration/request_functions.h"
#include "support/recording_server.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace qinghe {
namespace {

using test::HostileServer;
using test::RecordedRequest;
using test::ScriptedReply;

using Function = test::RequestFunction;
using test::name_of;
constexpr const auto& kFunctions = test::kRequestFunctions;

/// What one of the request functions handed back.
struct Outcome {
    HttpReply reply;
    Text cookies;
    Text new_cookies;
    /// http_visit_winhttp's message.
    Text message;
    bool ended_in_time = true;
};

struct Call {
    Function function = Function::visit;
    std::string url;
    Text cookies;
    std::string ca_file;
    /// Seconds of http_visit_object's and http_visit_winhttp's time-out; http_visit's total
    /// limit in seconds. 0 keeps each function's own.
    int timeout_seconds = 0;
};

// One request through `call.function`, on a thread of its own. A request that has not ended
// within `bound` is cancelled (so that a hang fails fast instead of holding the test).
Outcome run(const Call& call, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::atomic<bool> cancel{false};
    auto pending = std::async(std::launch::async, [&] {
        Outcome out;
        out.cookies = call.cookies;
        test::CommonOptions options;
        options.cookies = &out.cookies;
        options.new_cookies = &out.new_cookies;
        options.cancel = &cancel;
        options.ca_file = call.ca_file;
        options.timeout_seconds = call.timeout_seconds;
        test::Answer answer = test::call_request_function(call.function, call.url, options);
        out.reply = std::move(answer.reply);
        out.message = std::move(answer.message);
        return out;
    });
    const bool in_time = pending.wait_for(bound) == std::future_status::ready;
    cancel = true;
    Outcome out = pending.get();
    out.ended_in_time = in_time;
    return out;
}

// The bytes the server wrote for its first reply, once it has stopped writing.
std::uint64_t settled_bytes_written(const test::RecordingServer& server) {
    std::uint64_t last = 0;
    for (int stable = 0, round = 0; stable < 5 && round < 200; ++round) {
        const auto written = server.bytes_written();
        const std::uint64_t now = written.empty() ? 0 : written.front();
        stable = now == last ? stable + 1 : 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

constexpr const char* kSession = "wxsid=s1; wxuin=7; webwx_data_ticket=t";
constexpr std::uint64_t kHugeBody = 200ull * 1024 * 1024;
// What may be under way when the client stops reading: the socket buffers of both ends and
// the TLS records in flight, a few megabytes on loopback; far below the 200 MB on offer.
constexpr std::uint64_t kInFlight = 12ull * 1024 * 1024;

TEST(HttpLimits, AHugeBodyIsGivenUpAtTheCapAndLittleMoreIsRead) {
    struct Case {
        const char* name;
        ScriptedReply reply;
    } cases[] = {
        {"announced", test::huge_reply("HTTP/1.1 200 OK", {"Set-Cookie: big=1"}, kHugeBody)},
        {"unannounced",
         ScriptedReply{"HTTP/1.1 200 OK\r\nSet-Cookie: big=1\r\nConnection: close\r\n\r\n", false,
                       true, kHugeBody}},
    };
    for (const auto& c : cases) {
        for (const Function function : kFunctions) {
            HostileServer server([&](const RecordedRequest&) { return c.reply; });
            const Outcome out = run({function, server.url("/audio"), kSession, server.ca_file()});
            const std::string where = std::string(c.name) + " " + name_of(function);
            EXPECT_TRUE(out.ended_in_time) << where;
            EXPECT_TRUE(out.reply.too_large) << where;
            EXPECT_FALSE(out.reply.received) << where;
            EXPECT_FALSE(out.reply.complete()) << where;
            EXPECT_EQ(out.reply.status, 0) << where;
            EXPECT_TRUE(out.reply.body.empty()) << where;
            EXPECT_EQ(out.reply.error, "reply body larger than 4194304 bytes") << where;
            EXPECT_EQ(out.cookies, kSession) << where;
            EXPECT_EQ(out.new_cookies, "") << where;
            EXPECT_EQ(out.message, function == Function::winhttp ? "713 读取数据失败!" : "")
                << where;
            EXPECT_LT(settled_bytes_written(server), kMaxReplyBodyBytes + kInFlight) << where;
        }
    }
}

TEST(HttpLimits, ABodyAnnouncedAboveTheCapIsRefusedBeforeItIsRead) {
    // The head announces 5 MiB, a few bytes follow, then nothing: only the announcement can
    // end the request before its time-out.
    HostileServer server([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5242880\r\n\r\nID3";
        reply.stall = true;
        return reply;
    });
    for (const Function function : kFunctions) {
        const Outcome out = run({function, server.url("/"), kSession, server.ca_file(), 30},
                                std::chrono::seconds(10));
        EXPECT_TRUE(out.ended_in_time) << name_of(function);
        EXPECT_TRUE(out.reply.too_large) << name_of(function);
        EXPECT_EQ(out.reply.error, "reply body larger than 4194304 bytes") << name_of(function);
    }
}

TEST(HttpLimits, AHeadAboveItsCapIsGivenUp) {
    // 20 000 cookie lines make a head of about 420 KB.
    HostileServer server([](const RecordedRequest&) { return test::header_flood(20000, "ok"); });
    for (const Function function : kFunctions) {
        const Outcome out = run({function, server.url("/"), kSession, server.ca_file()});
        EXPECT_TRUE(out.reply.too_large) << name_of(function);
        EXPECT_FALSE(out.reply.received) << name_of(function);
        EXPECT_TRUE(out.reply.body.empty()) << name_of(function);
        EXPECT_EQ(out.reply.error, "response head larger than 262144 bytes") << name_of(function);
        EXPECT_EQ(out.cookies, kSession) << name_of(function);
        EXPECT_EQ(out.message, function == Function::winhttp ? "713 读取数据失败!" : "")
            << name_of(function);
    }
}

TEST(HttpLimits, ABodyUpToTheCapArrivesWhole) {
    HostileServer server([](const RecordedRequest&) {
        return test::huge_reply("HTTP/1.1 200 OK", {}, kMaxReplyBodyBytes, test::repeating("mp3"));
    });
    for (const Function function : kFunctions) {
        const Outcome out = run({function, server.url("/"), "", server.ca_file()});
        EXPECT_TRUE(out.reply.complete()) << name_of(function) << out.reply.error;
        EXPECT_FALSE(out.reply.too_large) << name_of(function);
        ASSERT_EQ(out.reply.body.size(), kMaxReplyBodyBytes) << name_of(function);
        EXPECT_EQ(out.reply.body[kMaxReplyBodyBytes - 1], 'm') << name_of(function);
    }
}

TEST(HttpLimits, ADrippingReplyEndsAtTheTotalLimit) {
    // One byte every half second: never idle, and 60 bytes take half a minute.
    HostileServer server([](const RecordedRequest&) {
        return test::drip_reply("HTTP/1.1 200 OK", {"Set-Cookie: d=1"}, std::string(60, 'd'), 1,
                                std::chrono::milliseconds(500));
    });
    for (const Function function : kFunctions) {
        // A time-out of 1 s: the whole request may take 2 s (http_visit: a limit of 2 s).
        const Outcome out = run({function, server.url("/"), kSession, server.ca_file(),
                                 function == Function::visit ? 2 : 1},
                                std::chrono::seconds(10));
        EXPECT_TRUE(out.ended_in_time) << name_of(function);
        EXPECT_FALSE(out.reply.complete()) << name_of(function);
        EXPECT_FALSE(out.reply.too_large) << name_of(function);
        EXPECT_NE(out.reply.error.find("timed out"), std::string::npos)
            << name_of(function) << ": " << out.reply.error;
    }
}

TEST(HttpLimits, ACancelledRequestEndsFarBeforeItsTimeOut) {
    for (const Function function : kFunctions) {
        auto server = std::make_unique<test::RecordingServer>(
            [](const RecordedRequest&) { return test::black_hole(); });
        const std::string url = server->url("/");
        std::atomic<bool> cancel{false};
        auto pending = std::async(std::launch::async, [&] {
            // Time-outs of 30 s (http_visit: its 60 s): only the cancel can end it sooner.
            test::CommonOptions options;
            options.cancel = &cancel;
            options.timeout_seconds = function == Function::visit ? 0 : 30;
            return test::call_request_function(function, url, options).reply;
        });
        // Cancelled once the server holds the request.
        EXPECT_TRUE(server->wait_for_requests(1, std::chrono::seconds(5)));
        cancel = true;
        const bool ended = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << name_of(function);
        if (!ended) {
            server.reset(); // stops the black hole, so that a hang fails fast
        }
        const HttpReply reply = pending.get();
        EXPECT_FALSE(reply.received) << name_of(function);
        EXPECT_EQ(reply.error, "Callback aborted") << name_of(function);
    }
}

TEST(HttpLimits, ACookieFloodKeepsTheSessionAndTheNextCookieHeaderWithinBounds) {
    HostileServer server([](const RecordedRequest&) { return test::header_flood(10000, "ok"); });
    for (const Function function : kFunctions) {
        server.set_script([](const RecordedRequest&) { return test::header_flood(10000, "ok"); });
        const Outcome flooded = run({function, server.url("/"), kSession, server.ca_file()});
        EXPECT_TRUE(flooded.reply.complete()) << name_of(function) << flooded.reply.error;
        const std::vector<Text> pieces = split_text(flooded.cookies, "; ");
        for (const Text& piece : split_text(kSession, "; ")) {
            EXPECT_NE(std::find(pieces.begin(), pieces.end(), piece), pieces.end())
                << name_of(function) << ": " << piece;
        }
        EXPECT_LE(pieces.size(), kMaxCookies) << name_of(function);
        EXPECT_LE(flooded.cookies.size(), kMaxCookieTextBytes) << name_of(function);
        EXPECT_LE(split_text(flooded.new_cookies, ";").size(), kMaxCookies) << name_of(function);

        // The next request carries what the flood left, and the server takes it.
        server.set_script(
            [](const RecordedRequest&) { return test::make_reply("HTTP/1.1 200 OK", {}, "next"); });
        const Outcome next =
            run({function, server.url("/next"), flooded.cookies, server.ca_file()});
        EXPECT_TRUE(next.reply.complete()) << name_of(function);
        const auto sent = server.requests().back().values("Cookie");
        ASSERT_EQ(sent.size(), 1u) << name_of(function);
        EXPECT_EQ(sent[0], flooded.cookies) << name_of(function);
        EXPECT_LE(sent[0].size(), kMaxCookieTextBytes) << name_of(function);
    }
}

TEST(HttpLimits, WithoutACookieTextTheNewCookiesAreBoundedToo) {
    HostileServer server([](const RecordedRequest&) { return test::header_flood(10000, "ok"); });
    Text new_cookies;
    HttpVisitOptions options;
    options.new_cookies = &new_cookies;
    options.ca_file = server.ca_file();
    EXPECT_TRUE(http_visit(server.url("/"), options).complete());
    EXPECT_EQ(split_text(new_cookies, "; ").size(), kMaxCookies);
    EXPECT_TRUE(new_cookies.starts_with("c0=v; c1=v; ")) << new_cookies.substr(0, 40);
}

} // namespace
} // namespace qinghe
