/*
 * Tests http_file_read against a RecordingServer, which answers each request with a scripted reply
 * and keeps the requests it saw. The tests check four things: the request is a bare HTTP/1.0 GET
 * with three headers; only a successful reply whose body fits within max_bytes yields bytes, and
 * other replies yield an empty result with a failure text; addresses without an http or https
 * scheme are refused before any connection; and both the time limit and the cancel flag end a read
 * the server never answers. Each test builds its own server and reads requests() only after the
 * read has returned.
 */
#include "http/file_read.h"
#include "support/recording_server.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>

namespace qinghe {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// Copies the bytes into a std::string so that EXPECT_EQ can compare and print them; the
// iterator-range constructor keeps embedded NUL bytes.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(FileRead, AsksLikeAnOldBrowserOverHttp10AndTakesTheBytesAsTheyAre) {
    // The explicit length of 17 keeps the embedded NUL and the bytes after it, which constructing
    // from the literal alone would cut off at the NUL.
    const std::string body("WXJKBB=\"2.0\"\r\n\0\xB9\xAB", 17);
    RecordingServer server([&body](const RecordedRequest&) {
        return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: text/plain"}, body);
    });
    const FileRead read = http_file_read(server.url("/RJconfig.txt"));
    EXPECT_TRUE(read.ok()) << read.failure;
    // The whole 17-byte body must come back unchanged, so the read may neither stop at the NUL nor
    // alter the CR LF.
    EXPECT_EQ(text_of(read.bytes), body);

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/RJconfig.txt");
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    std::vector<std::string> lines = requests[0].header_lines;
    // Empty entries are dropped so that only real header lines are compared, and sorting makes the
    // check independent of the order the headers were sent in.
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    std::sort(lines.begin(), lines.end());
    // Nothing else: no cookies, no referrer, no cache validators.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Accept: */*", "Host: " + server.host(),
                         "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)"}));
}

TEST(FileRead, AnythingButAWholeSuccessfulReplyWithinTheCapIsEmpty) {
    // The cap sits exactly at the boundary: a 16-byte body is read, a 17-byte one (full + "x")
    // fails, and 32 bytes with no Content-Length must also fail, so the cap is enforced while
    // reading and not only from the declared length.
    constexpr std::size_t cap = 16;
    const std::string full(cap, 'f');
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string bytes;   // what comes back
        std::string failure; // a part of the reason, empty when the read succeeds
    } cases[] = {
        {"200 up to the cap", test::make_reply("HTTP/1.1 200 OK", {}, full), full, ""},
        {"200 from an HTTP/1.0 server", test::make_reply("HTTP/1.0 200 OK", {}, "abc"), "abc", ""},
        {"204, nothing to read", test::make_reply("HTTP/1.1 204 No Content", {}, ""), "", ""},
        {"404 page", test::make_reply("HTTP/1.1 404 Not Found", {}, "<h1>404</h1>"), "",
         "status 404"},
        {"500 page", test::make_reply("HTTP/1.1 500 Oops", {}, "WXJKBB=\"2.0\""), "", "status 500"},
        {"redirect not followed to the end",
         test::make_reply("HTTP/1.1 302 Found", {"Location: ftp://127.0.0.1/x"}, "moved"), "",
         "status 302"},
        {"body above the cap", test::make_reply("HTTP/1.1 200 OK", {}, full + "x"), "",
         "larger than 16"},
        {"body above the cap without a length",
         ScriptedReply{"HTTP/1.0 200 OK\r\n\r\n" + full + full, false, true}, "", "larger than 16"},
        {"body cut short",
         ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true}, "",
         "transfer closed"},
        {"hang-up", test::hang_up(), "", "Empty reply"},
        {"not HTTP", ScriptedReply{"hello\r\n\r\n", false, true}, "", "HTTP/0.9"},
    };
    // Each case gets a fresh server, so no connection or recorded request carries over; the script
    // captures c by reference, which stays valid because the array outlives the loop.
    for (Case& c : cases) {
        RecordingServer server([&c](const RecordedRequest&) { return c.reply; });
        FileReadOptions options;
        options.max_bytes = cap;
        const FileRead read = http_file_read(server.url("/f"), options);
        EXPECT_EQ(text_of(read.bytes), c.bytes) << c.name;
        // Only a fragment of the failure text is matched, so the rest of its wording may change
        // without breaking the case.
        if (c.failure.empty()) {
            EXPECT_TRUE(read.ok()) << c.name << ": " << read.failure;
        } else {
            EXPECT_NE(read.failure.find(c.failure), std::string::npos)
                << c.name << ": " << read.failure;
        }
    }
}

// The 100 KiB picture must be above the default cap and at or below kPictureMaxBytes for both
// expectations to hold.
TEST(FileRead, PicturesHaveALargerCapThanTheBulletin) {
    const std::string picture(100 * 1024, 'p');
    RecordingServer server([&picture](const RecordedRequest&) {
        return test::make_reply("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}, picture);
    });
    EXPECT_TRUE(http_file_read(server.url("/ad1.jpg")).bytes.empty()); // the bulletin's cap
    FileReadOptions options;
    options.max_bytes = kPictureMaxBytes;
    EXPECT_EQ(http_file_read(server.url("/ad1.jpg"), options).bytes.size(), picture.size());
}

// The scheme check must happen before any connection: even the ftp address aimed at the server's
// own port never reaches it, and the uppercase HTTP scheme shows the check ignores case.
TEST(FileRead, OnlyWebAddressesAreRead) {
    RecordingServer server(
        [](const RecordedRequest&) { return test::make_reply("HTTP/1.1 200 OK", {}, "x"); });
    const std::string host_path = server.host() + "/x";
    for (const std::string& url : std::vector<std::string>{
             "ftp://" + host_path, "file:///etc/passwd", host_path, "javascript:alert(1)", ""}) {
        const FileRead read = http_file_read(url);
        EXPECT_TRUE(read.bytes.empty()) << url;
        EXPECT_FALSE(read.ok()) << url;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(text_of(http_file_read("HTTP://" + host_path).bytes), "x");
}

TEST(FileRead, AServerThatNeverAnswersEndsAtTheTimeLimit) {
    // The server is held by a unique_ptr so that it can be destroyed early when the read hangs.
    auto server = std::make_unique<RecordingServer>(
        [](const RecordedRequest&) { return test::black_hole(); });
    FileReadOptions options;
    options.total_timeout_ms = 500;
    auto pending =
        std::async(std::launch::async, [&] { return http_file_read(server->url("/x"), options); });
    // Far beyond the limit: a read that ignored it would still hang here.
    const bool ended = pending.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) {
        server.reset(); // ends the black hole, so that a hang fails fast
    }
    // get() is only reached after the read has ended, either within the limit or because the
    // server was reset.
    const FileRead read = pending.get();
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_NE(read.failure.find("timed out"), std::string::npos) << read.failure;
}

TEST(FileRead, ACancelledReadEndsAtOnce) {
    auto server = std::make_unique<RecordingServer>(
        [](const RecordedRequest&) { return test::black_hole(); });
    std::atomic<bool> cancel{false};
    FileReadOptions options;
    options.cancel = &cancel;
    auto pending =
        std::async(std::launch::async, [&] { return http_file_read(server->url("/x"), options); });
    // Waiting until the request has reached the server makes the cancel land in the middle of a
    // read, not before one starts.
    EXPECT_TRUE(server->wait_for_requests(1, std::chrono::seconds(5)));
    cancel = true;
    // Well within the 10 s limit of the read.
    const bool ended = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) {
        server.reset();
    }
    const FileRead read = pending.get();
    EXPECT_TRUE(read.bytes.empty());
    // Cancellation is reported by the exact text "cancelled", not by a fragment inside a longer
    // reason.
    EXPECT_EQ(read.failure, "cancelled");
}

} // namespace
} // namespace qinghe
