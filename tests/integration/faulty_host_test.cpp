// The misbehaving stand-in that the session tests and the benchmark put in front of one of the
// simulator's hosts: what it passes on, what it spoils, and how it goes away and comes back.

#include "http/http_request.h"
#include "support/faulty_host.h"
#include "util/codec.h"

#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qinghe::test {
namespace {

using namespace std::chrono_literals;

struct Answer {
    bool received = false;
    int status = 0;
    std::string body;
};

Answer get(const FaultyHost& host, const std::string& target) {
    HttpVisitOptions options;
    options.ca_file = host.ca_file();
    const HttpReply reply = http_visit("https://" + host.host() + target, options);
    return {reply.received, reply.status, to_text(reply.body)};
}

const std::string jslogin = "/jslogin?appid=a&redirect_uri=b&fun=new";

// The errno of a plain TCP connection to `port` on loopback; 0 when it was accepted.
int connect_error(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int port_of(const FaultyHost& host) {
    return std::stoi(host.host().substr(host.host().rfind(':') + 1));
}

TEST(FaultyHost, SpoilsOnlyTheRequestsItIsToldToAndPassesTheRestOn) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    FaultyHost host(sim, "login_host");
    const Answer passed = get(host, jslogin);
    EXPECT_EQ(passed.status, 200);
    EXPECT_NE(passed.body.find("window.QRLogin.code = 200"), std::string::npos) << passed.body;

    host.misbehave(
        [](const RecordedRequest&) { return make_reply("HTTP/1.1 500 Oops", {}, "oops"); },
        FaultyHost::every, "/jslogin");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(get(host, jslogin).status, 500);
    }
    // Another path goes on to the simulator, which knows no such code.
    const Answer poll = get(host, "/cgi-bin/mmwebwx-bin/login?uuid=none&tip=0");
    EXPECT_EQ(poll.status, 200);
    EXPECT_EQ(poll.body, "window.code=400;");

    host.behave();
    EXPECT_EQ(get(host, jslogin).status, 200);
    EXPECT_EQ(host.requests(), 5u);
    EXPECT_TRUE(host.faults_played());
}

TEST(FaultyHost, RefusesConnectionsWhileAwayAndComesBackOnItsPort) {
    SimOptions options;
    options.login_hold = 30;
    SimProcess sim(options);
    ASSERT_TRUE(sim.started());
    FaultyHost host(sim, "login_host");
    const std::string body = get(host, jslogin).body;
    const std::size_t quote = body.find('"');
    ASSERT_NE(quote, std::string::npos) << body;
    const std::string uuid = body.substr(quote + 1, body.find('"', quote + 1) - quote - 1);

    // A poll the simulator holds for 30 s is on its way through when the host goes away: it
    // ends with the connection, and going away does not wait for the simulator.
    auto held = std::async(std::launch::async, [&] {
        return get(host, "/cgi-bin/mmwebwx-bin/login?uuid=" + uuid + "&tip=0");
    });
    for (int i = 0; i < 500 && host.requests() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms); // time for the poll to reach the simulator
    ASSERT_EQ(host.requests(), 2u);
    auto gone = std::async(std::launch::async, [&] { host.refuse(); });
    ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(held.get().received);

    EXPECT_EQ(connect_error(port_of(host)), ECONNREFUSED);
    EXPECT_FALSE(get(host, jslogin).received);

    host.listen_again();
    EXPECT_EQ(connect_error(port_of(host)), 0);
    EXPECT_EQ(get(host, jslogin).status, 200);
    EXPECT_EQ(host.requests(), 3u);
}

} // namespace
} // namespace qinghe::test
