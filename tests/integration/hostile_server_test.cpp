/*
 * Exercises HostileServer through an ordinary libcurl client to check that each scripted
 * misbehaviour reaches the wire as intended. Client wraps one easy handle. Its get() sets every
 * option, runs the transfer, and gathers the status, the header lines and the body through a Sink
 * that the static callbacks receive as user data. FetchOptions can give up after a number of body
 * bytes, block inside the body callback, or map a name to loopback, so a test can hold a
 * connection in a chosen state. The server's counters (requests, accepted connections, bytes
 * written per reply) are read after the client returns, or polled through settled_bytes and
 * wait_for_requests while a transfer is still in progress.
 */
#include "local_tls.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qinghe::test {
namespace {

using namespace std::chrono_literals;

// What a plain libcurl client saw of one request.
struct Fetched {
    // The libcurl result of the whole transfer; it is set even when the transfer failed.
    CURLcode code = CURLE_OK;
    // Stays 0 when no status line arrived, as with a black hole or a hang-up.
    long status = 0;
    std::vector<std::string> head_lines;
    // Filled only when stop_after is 0; otherwise the bytes are only counted.
    std::string body;
    // Counts every body byte that reached on_body, whether or not it was kept.
    std::size_t body_bytes = 0;
};

struct FetchOptions {
    // When empty, CAINFO is set to null, so libcurl falls back to its default trust store.
    std::string ca_file;
    // Passed as CURLOPT_TIMEOUT_MS, which limits the whole transfer rather than each read.
    long timeout_ms = 5000;
    /// Gives up reading once this many body bytes arrived (0: never); the body is not kept.
    std::size_t stop_after = 0;
    /// Called with each piece of the body before it is counted (may block).
    std::function<void()> on_piece{};
    /// "localhost:<port>:127.0.0.1" style entries.
    std::vector<std::string> resolve{};
};

// One libcurl handle; reusing it reuses its kept-alive connection.
class Client {
public:
    Client() : curl_(curl_easy_init()) {}
    ~Client() { curl_easy_cleanup(curl_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Every option is set again on each call because the handle keeps options between transfers.
    // The Sink lives on this stack frame, and the callbacks reach it only during
    // curl_easy_perform.
    Fetched get(const std::string& url, const FetchOptions& options = {}) {
        Fetched fetched;
        Sink sink{&fetched, &options};
        // The resolve list is built for this call only and freed after the transfer.
        curl_slist* resolve = nullptr;
        for (const std::string& entry : options.resolve) {
            resolve = curl_slist_append(resolve, entry.c_str());
        }
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl_, CURLOPT_CAINFO,
                         options.ca_file.empty() ? nullptr : options.ca_file.c_str());
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, options.timeout_ms);
        curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve);
        // Keeps libcurl from using signals for timeouts, which matters because several tests call
        // get() on std::async threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::on_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::on_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
        fetched.code = curl_easy_perform(curl_);
        // Read even after a failed transfer; libcurl reports 0 when no response line arrived.
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &fetched.status);
        // The option is cleared before the list is freed so that the handle never keeps a pointer
        // to freed memory for a later call.
        curl_easy_setopt(curl_, CURLOPT_RESOLVE, nullptr);
        curl_slist_free_all(resolve);
        return fetched;
    }

private:
    struct Sink {
        Fetched* fetched;
        const FetchOptions* options;
    };

    // libcurl calls this once per header line, including the status line and the blank line that
    // ends the head; stripping CR and LF turns that blank line into an empty string. Returning
    // size lets the transfer go on.
    static std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        static_cast<Sink*>(user)->fetched->head_lines.push_back(line);
        return size;
    }

    // on_piece runs before counting so that a blocking hook stalls the transfer with the server's
    // bytes still unread. With stop_after set to 1 << 20 (1048576), pieces are counted until the
    // total reaches that value, and the returned 0 then makes libcurl fail with CURLE_WRITE_ERROR.
    static std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
        Sink& sink = *static_cast<Sink*>(user);
        if (sink.options->on_piece) {
            sink.options->on_piece();
        }
        sink.fetched->body_bytes += size;
        if (sink.options->stop_after == 0) {
            sink.fetched->body.append(data, size);
        } else if (sink.fetched->body_bytes >= sink.options->stop_after) {
            return 0; // aborts the transfer and closes the connection
        }
        return size;
    }

    CURL* curl_;
};

std::size_t count_prefixed(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.starts_with(prefix); }));
}

// Bytes written for reply `index` once they stopped changing (or 5 s passed).
std::uint64_t settled_bytes(const RecordingServer& server, std::size_t index) {
    // last starts at the largest value so the first reading can never match. Two readings 100 ms
    // apart that agree end the wait, and after 50 rounds (about 5 s) the latest reading is
    // returned. A reply with no entry yet reads as 0.
    std::uint64_t last = ~std::uint64_t{0};
    for (int round = 0; round < 50; ++round) {
        const auto written = server.bytes_written();
        const std::uint64_t now = index < written.size() ? written[index] : 0;
        if (now == last) {
            return now;
        }
        last = now;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// Destroys `server` on another thread; whether that finished within a bound that only a hang
// exceeds.
bool destroyed_promptly(std::optional<HostileServer>& server) {
    // The reset runs on another thread so that a destructor that hangs shows up as a false result
    // instead of stopping the test at this line.
    auto done = std::async(std::launch::async, [&] { server.reset(); });
    return done.wait_for(3s) == std::future_status::ready;
}

TEST(HostileServer, AnswersAtOnceWithWhateverTheScriptSaysOverEitherTransport) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        long status;
        const char* body;
    } cases[] = {
        {"server error", make_reply("HTTP/1.1 500 Internal Server Error", {}, "oops"), 500, "oops"},
        {"bad request", make_reply("HTTP/1.1 400 Bad Request", {"X-A: 1"}, ""), 400, ""},
        {"garbage json",
         make_reply("HTTP/1.1 200 OK", {"Content-Type: application/json"}, "{\"a\":"), 200,
         "{\"a\":"},
        {"raw bytes", ScriptedReply{"HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\nabc"}, 302,
         "abc"},
    };
    for (const Transport transport : {Transport::tls, Transport::plain}) {
        for (const Case& c : cases) {
            HostileServer server([&](const RecordedRequest&) { return c.reply; }, transport);
            // rfind with position 0 only matches at the start, so this checks the URL's scheme and
            // loopback prefix.
            EXPECT_EQ(server.url("/x").rfind(transport == Transport::tls ? "https://127.0.0.1:"
                                                                         : "http://127.0.0.1:",
                                             0),
                      0u);
            // Only TLS servers have an authority file; the plain server's empty string leads get()
            // to pass a null CAINFO.
            EXPECT_EQ(server.ca_file().empty(), transport == Transport::plain);
            Client client;
            const Fetched fetched = client.get(server.url("/p?q=1"), {.ca_file = server.ca_file()});
            EXPECT_EQ(fetched.code, CURLE_OK) << c.name;
            EXPECT_EQ(fetched.status, c.status) << c.name;
            EXPECT_EQ(fetched.body, c.body) << c.name;
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            EXPECT_EQ(requests[0].method, "GET");
            EXPECT_EQ(requests[0].target, "/p?q=1");
            EXPECT_EQ(requests[0].values("Host"), std::vector<std::string>{server.host()});
            // bytes_written holds one entry per reply, and here it equals the raw script's size,
            // so the reply went out byte for byte.
            EXPECT_EQ(server.bytes_written(), std::vector<std::uint64_t>{c.reply.raw.size()})
                << c.name;
        }
    }
}

// Three requests on one handle: a kept connection is reused, so one accept is counted, while a
// reply with close set forces three accepts.
TEST(HostileServer, KeepsTheConnectionUnlessTheReplyClosesIt) {
    for (const bool close : {false, true}) {
        HostileServer server([&](const RecordedRequest&) {
            ScriptedReply reply = make_reply("HTTP/1.1 200 OK", {}, "ok");
            reply.close = close;
            return reply;
        });
        Client client;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(client.get(server.url("/"), {.ca_file = server.ca_file()}).body, "ok");
        }
        EXPECT_EQ(server.requests().size(), 3u);
        EXPECT_EQ(server.accepted(), close ? 3u : 1u) << close;
    }
}

TEST(HostileServer, TheScriptCanChangeWhileTheServerRuns) {
    // The counter is atomic because the script runs on the server's side, not on the test thread.
    // Calls 1 and 2 answer 500 and call 3 answers 200.
    std::atomic<int> calls{0};
    HostileServer server([&](const RecordedRequest&) {
        return make_reply(++calls <= 2 ? "HTTP/1.1 500 Busy" : "HTTP/1.1 200 OK", {}, "first");
    });
    Client client;
    std::vector<long> statuses;
    for (int i = 0; i < 3; ++i) {
        statuses.push_back(client.get(server.url("/"), {.ca_file = server.ca_file()}).status);
    }
    // The new script takes effect for the next request on the same kept connection, which answers
    // 201 with the body "second".
    server.set_script(
        [](const RecordedRequest&) { return make_reply("HTTP/1.1 201 Created", {}, "second"); });
    const Fetched later = client.get(server.url("/"), {.ca_file = server.ca_file()});
    statuses.push_back(later.status);
    EXPECT_EQ(statuses, (std::vector<long>{500, 500, 200, 201}));
    EXPECT_EQ(later.body, "second");
}

TEST(HostileServer, TheCertificateNamesLocalhostAndIsTrustedOnlyThroughItsAuthority) {
    HostileServer server(
        [](const RecordedRequest&) { return make_reply("HTTP/1.1 200 OK", {}, "ok"); });
    Client client;
    // Without the server's authority in CAINFO, the certificate fails verification.
    EXPECT_EQ(client.get(server.url("/")).code, CURLE_PEER_FAILED_VERIFICATION);
    const std::string localhost = "https://localhost:" + std::to_string(server.port()) + "/";
    const Fetched by_name = client.get(
        localhost, {.ca_file = server.ca_file(),
                    .resolve = {"localhost:" + std::to_string(server.port()) + ":127.0.0.1"}});
    EXPECT_EQ(by_name.code, CURLE_OK);
    EXPECT_EQ(by_name.body, "ok");
    // The refused handshake was accepted as a connection but carried no request.
    EXPECT_EQ(server.accepted(), 2u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HostileServer, OneBundleTrustsServersOfTwoAuthorities) {
    TempDir dir;
    tools::LocalTlsFiles other;
    std::string error;
    ASSERT_TRUE(tools::make_local_tls(dir.path(), other, error)) << error;
    const auto ok = [](const RecordedRequest&) { return make_reply("HTTP/1.1 200 OK", {}, "ok"); };
    HostileServer shared(ok);
    // This server presents a certificate from a second authority made in the temp dir, instead of
    // the one shared by default.
    HostileServer own(ok, Transport::tls, {other.server_cert, other.server_key, other.ca_cert});
    EXPECT_EQ(own.ca_file(), other.ca_cert);
    ASSERT_NE(shared.ca_file(), own.ca_file());

    Client client;
    EXPECT_EQ(client.get(own.url("/"), {.ca_file = shared.ca_file()}).code,
              CURLE_PEER_FAILED_VERIFICATION);
    const std::string bundle = dir.file("bundle.pem");
    ASSERT_TRUE(write_ca_bundle({shared.ca_file(), own.ca_file()}, bundle));
    for (const HostileServer* server : {&shared, &own}) {
        // A fresh handle for each server, so each handshake is verified against the bundle rather
        // than reusing a connection.
        Client fresh;
        EXPECT_EQ(fresh.get(server->url("/"), {.ca_file = bundle}).body, "ok");
    }
    // A missing input file makes write_ca_bundle return false.
    EXPECT_FALSE(write_ca_bundle({dir.file("missing.pem")}, dir.file("never.pem")));
}

TEST(HostileServer, AHugeBodyStopsBeingWrittenWhenTheClientStopsReading) {
    // 200 MiB is 209715200 bytes, the Content-Length the client is expected to see in the head.
    constexpr std::uint64_t kSize = 200ull * 1024 * 1024;
    // How far into the body the server asked for bytes.
    std::atomic<std::uint64_t> made{0};
    HostileServer server([&](const RecordedRequest&) {
        return huge_reply(
            "HTTP/1.1 200 OK", {}, kSize,
            [&, digits = repeating("0123456789")](std::uint64_t offset, std::span<char> out) {
                digits(offset, out);
                made = offset + out.size();
            });
    });
    Client client;
    const Fetched fetched =
        client.get(server.url("/big"), {.ca_file = server.ca_file(), .stop_after = 1 << 20});
    EXPECT_EQ(fetched.code, CURLE_WRITE_ERROR);
    EXPECT_EQ(count_prefixed(fetched.head_lines, "Content-Length: 209715200"), 1u);
    // The client aborted after 1 MiB, so the total written settles somewhere between 1 MiB and a
    // quarter of the body, and made may lead it by at most 16 KiB.
    const std::uint64_t written = settled_bytes(server, 0);
    EXPECT_GE(written, 1u << 20);
    // What the socket buffers held when the client went away, far from the whole body; and
    // the server made no more than the piece whose write failed after that.
    EXPECT_LT(written, kSize / 4);
    EXPECT_LE(made.load(), written + 16 * 1024);

    // A smaller body read to its end arrives whole and in order.
    server.set_script([](const RecordedRequest&) {
        // The second reply on the same handle is recorded as index 1 of bytes_written.
        return huge_reply("HTTP/1.1 200 OK", {}, 100000, repeating("abc"));
    });
    const Fetched whole = client.get(server.url("/whole"), {.ca_file = server.ca_file()});
    std::string expected;
    while (expected.size() < 100000) {
        expected += "abc";
    }
    // 100000 is 33333 copies of "abc" plus one byte, so the repeated string is cut back to end
    // with an 'a'.
    expected.resize(100000);
    EXPECT_EQ(whole.body.size(), expected.size());
    EXPECT_TRUE(whole.body == expected); // not printed: 100 000 bytes
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    // The head is 17 + 24 + 2 = 43 bytes, so 100043 bytes must have been written; this also shows
    // huge_reply adds only a Content-Length header.
    EXPECT_EQ(server.bytes_written()[1], head.size() + whole.body.size());
}

TEST(HostileServer, ADripOutlastsAClientWithATimeLimit) {
    HostileServer server([](const RecordedRequest&) {
        // 100 bytes in 2-byte pieces every 100 ms is 50 pieces, about 5 s, against a 700 ms client
        // limit.
        return drip_reply("HTTP/1.1 200 OK", {}, std::string(100, 'd'), 2, 100ms);
    });
    Client client;
    const Fetched fetched =
        client.get(server.url("/"), {.ca_file = server.ca_file(), .timeout_ms = 700});
    EXPECT_EQ(fetched.code, CURLE_OPERATION_TIMEDOUT);
    // The head arrives before the timeout, so the status is known even though the transfer failed.
    EXPECT_EQ(fetched.status, 200);
    // Over 0.7 s only a handful of 2-byte pieces came, not the 5 s worth of the whole body.
    EXPECT_GE(fetched.body.size(), 2u);
    EXPECT_LE(fetched.body.size(), 30u);
    EXPECT_EQ(fetched.body, std::string(fetched.body.size(), 'd'));
}

TEST(HostileServer, FinishingDripsSendsTheRestOfADripInProgressAtOnce) {
    HostileServer server([](const RecordedRequest&) {
        // 1000 bytes at 2 bytes per second would take 500 s.
        return drip_reply("HTTP/1.1 200 OK", {}, std::string(1000, 'd'), 2, 1s);
    });
    // The URL is captured by value and the server by reference; the server outlives the future
    // because get() is called before the test ends.
    auto dripping = std::async(std::launch::async, [url = server.url("/"), &server] {
        Client client;
        return client.get(url, {.ca_file = server.ca_file(), .timeout_ms = 30000});
    });
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    std::this_thread::sleep_for(1500ms); // a piece or two has dripped
    server.finish_drips();
    // At 2 bytes a second the body would take 500 s; finished, it comes within the client's
    // limit, whole.
    const Fetched finished = dripping.get();
    EXPECT_EQ(finished.code, CURLE_OK);
    EXPECT_EQ(finished.body, std::string(1000, 'd'));

    // A drip that starts afterwards drips as scripted.
    Client client;
    // With a 1.5 s limit at 2 bytes a second, only about three pieces can arrive; the bound of 6
    // bytes leaves room for timing slack.
    const Fetched later =
        client.get(server.url("/"), {.ca_file = server.ca_file(), .timeout_ms = 1500});
    EXPECT_EQ(later.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LE(later.body.size(), 6u);
}

TEST(HostileServer, AServerCanComeBackOnThePortOfOneThatWentAway) {
    std::optional<HostileServer> server;
    server.emplace([](const RecordedRequest&) { return make_reply("HTTP/1.1 200 OK", {}, "one"); });
    const int port = server->port();
    const std::string url = server->url("/");
    const std::string ca_file = server->ca_file();
    EXPECT_EQ(Client().get(url, {.ca_file = ca_file}).body, "one");
    server.reset();
    // Once the server is destroyed, nothing listens on its port.
    EXPECT_EQ(Client().get(url, {.ca_file = ca_file}).code, CURLE_COULDNT_CONNECT);
    // The last argument asks for the old port; the old ca_file still verifies the new server, so
    // the default certificate comes from the same authority.
    server.emplace([](const RecordedRequest&) { return make_reply("HTTP/1.1 200 OK", {}, "two"); },
                   Transport::tls, ServerCertificate{}, port);
    EXPECT_EQ(server->port(), port);
    // A temporary Client for each call, so no kept connection to the old server is involved.
    EXPECT_EQ(Client().get(url, {.ca_file = ca_file}).body, "two");
}

TEST(HostileServer, AFloodOfHeaderLinesComesBeforeAnOrdinaryBody) {
    HostileServer server([](const RecordedRequest&) { return header_flood(10000, "ok"); });
    Client client;
    const Fetched fetched = client.get(server.url("/"), {.ca_file = server.ca_file()});
    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(count_prefixed(fetched.head_lines, "Set-Cookie: c"), 10000u);
    // head_lines[0] is the status line, so index 10000 is the last of the 10000 cookies, c9999.
    EXPECT_EQ(fetched.head_lines[10000], "Set-Cookie: c9999=v");
    EXPECT_EQ(fetched.body, "ok");
}

TEST(HostileServer, ABlackHoleReadsTheRequestAndNeverAnswers) {
    std::optional<HostileServer> server;
    server.emplace([](const RecordedRequest&) { return black_hole(); });
    Client client;
    const Fetched fetched =
        client.get(server->url("/void"), {.ca_file = server->ca_file(), .timeout_ms = 500});
    EXPECT_EQ(fetched.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(fetched.status, 0);
    EXPECT_TRUE(fetched.head_lines.empty());
    // The client may time out before the server records the request, so the test waits for it.
    ASSERT_TRUE(server->wait_for_requests(1, 5s));
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/void");
    // One reply is recorded, with zero bytes written.
    EXPECT_EQ(server->bytes_written(), std::vector<std::uint64_t>{0});
}

TEST(HostileServer, HangingUpSendsNothing) {
    for (const Transport transport : {Transport::tls, Transport::plain}) {
        HostileServer server([](const RecordedRequest&) { return hang_up(); }, transport);
        Client client;
        const Fetched fetched = client.get(server.url("/"), {.ca_file = server.ca_file()});
        // Only a failure is required here, not a particular libcurl code, because both transports
        // run through this check.
        EXPECT_NE(fetched.code, CURLE_OK);
        EXPECT_EQ(fetched.status, 0);
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.bytes_written(), std::vector<std::uint64_t>{0});
    }
}

// A client stuck in each state the server can hold a connection in; the destructor must end
// them all at once and the client must then see the connection end.
TEST(HostileServer, TheDestructorStopsEveryKindOfConnectionAtOnce) {
    // client_stops_reading makes on_piece block until release is set, so the unread reply fills
    // the socket buffers and the server stays stuck in a write.
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool client_stops_reading;
    } cases[] = {
        {"black hole", black_hole(), false},
        {"drip", drip_reply("HTTP/1.1 200 OK", {}, std::string(1000, 'd'), 1, 10s), false},
        {"stream into a full buffer", huge_reply("HTTP/1.1 200 OK", {}, 1ull << 32), true},
        {"stall after writing",
         [] {
             ScriptedReply reply = make_reply("HTTP/1.1 200 OK", {}, "partial");
             // Trimming 3 bytes leaves the body shorter than its Content-Length, so the client
             // keeps waiting for the rest while the server stalls.
             reply.raw.resize(reply.raw.size() - 3);
             reply.stall = true;
             return reply;
         }(),
         false},
    };
    for (const Case& c : cases) {
        std::optional<HostileServer> server;
        server.emplace([&](const RecordedRequest&) { return c.reply; });
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> reading{false};
        FetchOptions options{.ca_file = server->ca_file(), .timeout_ms = 20000};
        if (c.client_stops_reading) {
            options.on_piece = [&] {
                reading = true;
                released.wait();
            };
        }
        auto outcome = std::async(std::launch::async, [&, url = server->url("/")] {
            Client client;
            return client.get(url, options).code;
        });
        ASSERT_TRUE(server->wait_for_requests(1, 5s)) << c.name;
        if (c.client_stops_reading) {
            // Spins until the first body piece has reached the client; settled_bytes then waits
            // until the server's writes stop growing.
            while (!reading) {
                std::this_thread::sleep_for(10ms);
            }
            settled_bytes(*server, 0); // the socket buffers are full
        }
        EXPECT_TRUE(destroyed_promptly(server)) << c.name;
        // Releasing the client only after the destruction keeps it from draining the buffers while
        // the destructor runs.
        release.set_value();
        ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << c.name;
        // The connection ended before a complete reply, so the client's result must be a failure.
        EXPECT_NE(outcome.get(), CURLE_OK) << c.name;
    }
}

TEST(HostileServer, TheDestructorEndsAHandshakeThatNeverCompletes) {
    std::optional<HostileServer> server;
    server.emplace([](const RecordedRequest&) { return make_reply("HTTP/1.1 200 OK", {}, ""); });
    // A raw TCP connection that never sends a TLS hello, so the server holds an accepted
    // connection whose handshake cannot finish.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The 5 s receive timeout makes recv fail with -1 instead of blocking forever if the server
    // never closes the connection.
    const timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    for (int round = 0; round < 500 && server->accepted() == 0; ++round) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server->accepted(), 1u);
    EXPECT_TRUE(destroyed_promptly(server));
    char byte;
    // recv returns 0 only on an orderly close from the peer.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0); // the server closed its end
    ::close(fd);
}

} // namespace
} // namespace qinghe::test
