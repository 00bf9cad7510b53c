// qinghe-cli watch against the local stand-in for the WeChat servers: the program as a user or
// a script runs it, read through its output.

#include "support/child_process.h"
#include "support/qr_decode.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "util/codec.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace qinghe {
namespace {

using Json = nlohmann::json;
using test::ChildProcess;
using test::SimProcess;

std::string utf8(std::u8string_view text) {
    return std::string(utf8_bytes(text));
}

// The next JSON event on the program's standard output (null when none came in time).
Json next_event(ChildProcess& program) {
    std::string line;
    if (!program.read_line(line, 30000)) {
        return nullptr;
    }
    return Json::parse(line, nullptr, false);
}

// Reads back the QR code drawn with block characters: a full block is two light modules, an
// upper or lower half block one, a space none.
std::string decode_terminal_qr(const std::string& drawing) {
    std::vector<std::vector<bool>> light_rows;
    std::size_t start = 0;
    while (start < drawing.size()) {
        const std::size_t end = drawing.find('\n', start);
        const std::string line = drawing.substr(start, end - start);
        start = end == std::string::npos ? drawing.size() : end + 1;
        std::vector<bool> top;
        std::vector<bool> bottom;
        bool drawing_line = true;
        for (std::size_t i = 0; i < line.size() && drawing_line;) {
            if (line.compare(i, 3, "\xE2\x96\x88") == 0) {
                top.push_back(true), bottom.push_back(true), i += 3;
            } else if (line.compare(i, 3, "\xE2\x96\x80") == 0) {
                top.push_back(true), bottom.push_back(false), i += 3;
            } else if (line.compare(i, 3, "\xE2\x96\x84") == 0) {
                top.push_back(false), bottom.push_back(true), i += 3;
            } else if (line[i] == ' ') {
                top.push_back(false), bottom.push_back(false), i += 1;
            } else {
                drawing_line = false; // the text after the drawing
            }
        }
        if (!drawing_line || top.empty()) {
            break;
        }
        light_rows.push_back(top);
        light_rows.push_back(bottom);
    }
    if (light_rows.empty()) {
        return {};
    }
    constexpr int scale = 4;
    const int width = static_cast<int>(light_rows.front().size()) * scale;
    const int height = static_cast<int>(light_rows.size()) * scale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), 255);
    for (int y = 0; y < height; ++y) {
        const auto& row = light_rows[static_cast<std::size_t>(y / scale)];
        for (int x = 0; x < width; ++x) {
            const auto column = static_cast<std::size_t>(x / scale);
            const bool light = column < row.size() && row[column];
            pixels[static_cast<std::size_t>(y * width + x)] = light ? 255 : 0;
        }
    }
    return test::decode_qr_pixels(pixels, width, height);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CliWatch, LogsInPrintsEveryMessageAndEndsWhenTheSessionDrops) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    test::TempDir dir;
    const std::string errors = dir.file("stderr.txt");
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", sim.endpoints_ini()}, {}, errors);

    const Json qr = next_event(watch);
    ASSERT_EQ(qr.value("event", ""), "qr") << qr;
    const std::string uuid = sim.state()["uuid"];
    EXPECT_EQ(qr["uuid"], uuid);
    EXPECT_EQ(qr["login_url"], "https://login.weixin.qq.com/l/" + uuid);
    // The terminal shows a code a phone can read, and the address beside it.
    const std::string shown = read_file(errors);
    EXPECT_EQ(decode_terminal_qr(shown), qr["login_url"]);
    EXPECT_NE(shown.find(qr["login_url"].get<std::string>()), std::string::npos);

    ASSERT_TRUE(sim.scan());
    EXPECT_EQ(next_event(watch).value("event", ""), "scanned");
    ASSERT_TRUE(sim.confirm());
    const Json logged_in = next_event(watch);
    EXPECT_EQ(logged_in.value("event", ""), "logged_in") << logged_in;
    EXPECT_EQ(logged_in.value("nick_name", ""), utf8(u8"青禾小店"));
    EXPECT_EQ(logged_in.value("user_name", ""), sim.state()["session"]["user_name"]);

    const Json sent = sim.pay("0.01");
    ASSERT_EQ(sent.size(), 1u);
    const Json payment = next_event(watch);
    EXPECT_EQ(payment.value("event", ""), "message") << payment;
    // The ids as strings, the 19-digit one exactly as the server sent it.
    EXPECT_EQ(payment.value("msg_id", ""), sent[0]["MsgId"]);
    EXPECT_EQ(payment.value("new_msg_id", ""),
              std::to_string(sent[0]["NewMsgId"].get<std::uint64_t>()));
    EXPECT_EQ(payment.value("msg_type", ""), "49");
    EXPECT_NE(payment.value("content", "").find(utf8(u8"收款金额：￥0.01<br/>")),
              std::string::npos);
    EXPECT_EQ(payment.value("from_other", 0), 1);

    ASSERT_FALSE(sim.message(1, "你好").empty());
    const Json text = next_event(watch);
    EXPECT_EQ(text.value("msg_type", ""), "1");
    EXPECT_EQ(text.value("content", ""), utf8(u8"你好"));

    ASSERT_TRUE(sim.drop());
    EXPECT_EQ(next_event(watch).value("event", ""), "dropped");
    EXPECT_EQ(watch.wait(30000), 3);
}

TEST(CliWatch, InterruptedAfterLoginLogsOutAndExitsCleanly) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    // The settings file may also come from the environment.
    ChildProcess watch({QINGHE_CLI_PATH, "watch"}, {"QINGHE_ENDPOINTS=" + sim.endpoints_ini()},
                       "/dev/null");
    ASSERT_EQ(next_event(watch).value("event", ""), "qr");
    ASSERT_TRUE(sim.confirm());
    EXPECT_EQ(next_event(watch).value("event", ""), "scanned");
    ASSERT_EQ(next_event(watch).value("event", ""), "logged_in");

    watch.send_signal(SIGTERM);
    EXPECT_EQ(next_event(watch).value("event", ""), "logged_out");
    EXPECT_EQ(watch.wait(30000), 0);
    bool logged_out = false;
    for (const Json& request : sim.requests()) {
        logged_out |= request.value("target", "").rfind("/cgi-bin/mmwebwx-bin/webwxlogout", 0) == 0;
    }
    EXPECT_TRUE(logged_out);
}

// Starts `qinghe-cli watch` on the simulator and logs in; false when that did not work.
bool logged_in(const SimProcess& sim, ChildProcess& watch) {
    if (next_event(watch).value("event", "") != "qr" || !sim.confirm() ||
        next_event(watch).value("event", "") != "scanned") {
        return false;
    }
    return next_event(watch).value("event", "") == "logged_in";
}

TEST(CliWatch, ReportsTheConnectionLostRetryingAndRestoredAndCarriesOn) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const char* const poll = "/cgi-bin/mmwebwx-bin/login";
    ASSERT_TRUE(sim.fault({{"role", "login_host"}, {"status", 500}, {"path", poll}}));
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", sim.endpoints_ini()}, {},
                       "/dev/null");
    ASSERT_EQ(next_event(watch).value("event", ""), "qr");
    EXPECT_EQ(
        next_event(watch),
        Json(
            {{"event", "connection"}, {"state", "lost"}, {"reason", "HTTP 500"}, {"retry_in", 1}}));
    EXPECT_EQ(next_event(watch), Json({{"event", "connection"},
                                       {"state", "retrying"},
                                       {"reason", "HTTP 500"},
                                       {"retry_in", 2}}));
    // Polls at 0 s, 1 s and 3 s so far, not hundreds.
    EXPECT_LE(sim.count_requests(poll, "fault"), 3);
    ASSERT_TRUE(sim.clear_faults());
    Json event = next_event(watch);
    if (event.value("state", "") == "retrying") { // the pause of 4 s had begun already
        event = next_event(watch);
    }
    EXPECT_EQ(event, Json({{"event", "connection"}, {"state", "restored"}}));

    ASSERT_TRUE(sim.confirm());
    EXPECT_EQ(next_event(watch).value("event", ""), "scanned");
    ASSERT_EQ(next_event(watch).value("event", ""), "logged_in");

    // Then the push host answers garbage for a while.
    ASSERT_TRUE(sim.fault({{"role", "primary_push_host"}, {"garbage", true}}));
    EXPECT_EQ(next_event(watch), Json({{"event", "connection"},
                                       {"state", "lost"},
                                       {"reason", "no retcode in the reply"},
                                       {"retry_in", 1}}));
    ASSERT_TRUE(sim.clear_faults());
    ASSERT_FALSE(sim.pay("0.05").empty());
    event = next_event(watch);
    if (event.value("state", "") == "retrying") {
        event = next_event(watch);
    }
    EXPECT_EQ(event, Json({{"event", "connection"}, {"state", "restored"}}));
    const Json payment = next_event(watch);
    EXPECT_EQ(payment.value("event", ""), "message") << payment;
    EXPECT_NE(payment.value("content", "").find(utf8(u8"收款金额：￥0.05<br/>")),
              std::string::npos);

    watch.send_signal(SIGTERM);
    EXPECT_EQ(next_event(watch).value("event", ""), "logged_out");
    EXPECT_EQ(watch.wait(30000), 0);
}

TEST(CliWatch, LogsInAndWatchesThroughAWebHostItWasNotConfiguredWith) {
    test::SimOptions options;
    options.extra_args = {"--web-host", "other"}; // the login redirects to "localhost:PORT"
    SimProcess sim(options);
    ASSERT_TRUE(sim.started());
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", sim.endpoints_ini()}, {},
                       "/dev/null");
    ASSERT_TRUE(logged_in(sim, watch));
    ASSERT_FALSE(sim.pay("0.09").empty());
    const Json payment = next_event(watch);
    EXPECT_NE(payment.value("content", "").find(utf8(u8"收款金额：￥0.09<br/>")), std::string::npos)
        << payment;
    EXPECT_EQ(sim.count_requests("/cgi-bin/mmwebwx-bin/synccheck", "selector 2"), 1);
    for (const Json& request : sim.requests()) {
        if (request.value("target", "").find("synccheck") != std::string::npos) {
            EXPECT_EQ(request["role"], "other_push_host");
        }
    }
    ASSERT_TRUE(sim.drop());
    EXPECT_EQ(next_event(watch).value("event", ""), "dropped");
    EXPECT_EQ(watch.wait(30000), 3);
}

TEST(CliWatch, ALogoutTheServerNeverAnswersHoldsUpTheExitOnlyBriefly) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", sim.endpoints_ini()}, {},
                       "/dev/null");
    ASSERT_TRUE(logged_in(sim, watch));
    ASSERT_TRUE(
        sim.fault({{"role", "primary_web_host"}, {"black_hole", true}, {"path", "webwxlogout"}}));
    watch.send_signal(SIGTERM);
    // The logout gives up after a few seconds; without a limit this takes a minute.
    std::string line;
    ASSERT_TRUE(watch.read_line(line, 20000));
    EXPECT_EQ(Json::parse(line, nullptr, false).value("event", ""), "logged_out");
    EXPECT_EQ(watch.wait(20000), 0);
}

TEST(CliWatch, ASecondInterruptEndsTheProgramAtOnce) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", sim.endpoints_ini()}, {},
                       "/dev/null");
    ASSERT_TRUE(logged_in(sim, watch));
    ASSERT_TRUE(sim.fault({{"role", "primary_web_host"},
                           {"black_hole", true},
                           {"path", "webwxlogout"},
                           {"count", 1}}));
    watch.send_signal(SIGTERM);
    // The logout has reached the server (and is held there) once the fault is spent.
    for (int i = 0; i < 200 && !sim.state()["faults"].empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(sim.state()["faults"].empty());
    watch.send_signal(SIGTERM);
    // Ended by the second signal, not by the logout's limit: no logged_out event, status
    // 128 + SIGTERM.
    EXPECT_EQ(watch.wait(20000), 128 + SIGTERM);
    std::string rest = watch.read_all(1000);
    EXPECT_EQ(rest.find("logged_out"), std::string::npos) << rest;
}

// How often the threads of a process have gone to sleep and woken up so far.
long wake_ups(int pid) {
    long total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string status = read_file(task.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        const auto at = status.find("\n" + key);
        if (at != std::string::npos) {
            total += std::atol(status.c_str() + at + 1 + key.size());
        }
    }
    return total;
}

TEST(CliWatch, WaitingIdleItSleeps) {
    test::SimOptions options;
    options.login_hold = 30; // one poll held for the whole window
    SimProcess sim(options);
    ASSERT_TRUE(sim.started());
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", sim.endpoints_ini()}, {},
                       "/dev/null");
    ASSERT_EQ(next_event(watch).value("event", ""), "qr");
    const int pid = watch.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the poll is under way
    const long before = wake_ups(pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The request wakes about once a second to see whether to give up; a thread that looked
    // for an interrupt every 50 ms alone would wake 60 times.
    EXPECT_LE(wake_ups(pid) - before, 20);
    watch.send_signal(SIGINT);
    EXPECT_EQ(watch.wait(30000), 0);
}

// Files that can be read but not used are in cli_settings_test.cpp.
TEST(CliWatch, AnAbsentSettingsFileIsAOneLineErrorAndAMistypedOptionAUsageError) {
    test::TempDir dir;
    const std::string errors = dir.file("stderr.txt");
    ChildProcess watch({QINGHE_CLI_PATH, "watch", "--endpoints", dir.file("absent.ini")}, {},
                       errors);
    EXPECT_EQ(watch.wait(30000), 1);
    const std::string message = read_file(errors);
    EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    ChildProcess bad({QINGHE_CLI_PATH, "watch", "--endpoint"}, {}, "/dev/null");
    EXPECT_EQ(bad.wait(30000), 2);
}

} // namespace
} // namespace qinghe
