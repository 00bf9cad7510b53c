// The shop owner hears every payment also when the speech service is slow, silent or not yet
// reachable: the real `qinghe` on Qt's offscreen platform against the simulator, under a
// recorded PulseAudio null sink (tests/gui/with_null_sink.sh fails the run when nothing was
// heard). The program learns the clips of its voice while idle, says from them what the service
// does not answer in time, falls back to its own voice without clips, and keeps what the service
// said for the next time.

#include "payments/payment_notice.h"
#include "payments/timestamps.h"
#include "shell/greeting.h"
#include "shell/program_settings.h"
#include "speech/announcement_cache.h"
#include "speech/clip_plan.h"
#include "support/child_process.h"
#include "support/log_lines.h"
#include "support/mariadb_server.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "util/codec.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace qinghe::test {
namespace {

const std::string program = QINGHE_PROGRAM_PATH;

int count_text(const std::string& contents, const std::string& text) {
    int found = 0;
    for (std::size_t at = contents.find(text); at != std::string::npos;
         at = contents.find(text, at + text.size())) {
        ++found;
    }
    return found;
}

/// Waits until the file holds `text` `times` times (at most `timeout_ms`).
bool wait_for_text(const std::string& path, const std::string& text, int times = 1,
                   int timeout_ms = 40000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_text(read_file_bytes(path), text) >= times) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

/// How many text2audio requests of the log from entry `since` + 1 on asked for `text` (UTF-8).
int requests_for(const SimProcess& sim, const std::string& text, std::uint64_t since = 0) {
    int count = 0;
    for (const auto& request : sim.requests(since)) {
        if (request.contains("text") && request["text"].get<std::string>() == text) {
            ++count;
        }
    }
    return count;
}

std::string announcement(const std::string& amount) {
    return gbk_to_utf8(announcement_text(amount));
}

const std::string welcome = gbk_to_utf8(Text(welcome_text));

class QingheVoice : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.started()); }
    void TearDown() override { sim.clear_faults(); }

    /// Starts the program on the data folder `name`.
    std::unique_ptr<ChildProcess> start(const std::string& name = "data") {
        folder_ = data.file(name);
        std::filesystem::create_directories(data.file("tmp"));
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{program, "--endpoints", sim.endpoints_ini(), "--data-dir",
                                     folder_},
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "QINGHE_DATA_DIR=", "LC_ALL=C",
                                     "TMPDIR=" + data.file("tmp")},
            data.file("stderr.txt"));
    }
    std::string log() const { return folder_ + "/qinghe.log"; }
    std::string log_text() const { return read_file_bytes(log()); }
    std::string bill_log() const {
        return read_file_bytes(folder_ + "/青禾小店" + gbk_to_utf8(today_date_text()) +
                               "账单详情.txt");
    }
    /// Logs the `run`th start on the folder in.
    void log_in(int run) {
        ASSERT_TRUE(wait_for_text(log(), "QR code shown", run)) << log_text();
        ASSERT_TRUE(sim.confirm());
        ASSERT_TRUE(wait_for_text(log(), "logged in as", run)) << log_text();
    }
    /// Waits for the `run`th report that every clip of voice 0 is kept.
    void wait_for_clips(int run) {
        ASSERT_TRUE(wait_for_text(log(), "voice clips ready: voice 0", run)) << log_text();
    }
    /// A payment of `amount` at `timestamp`; its bill log line as a normal run writes it.
    std::string pay(const std::string& amount, long long timestamp) {
        SimPayment payment;
        payment.timestamp = timestamp;
        EXPECT_FALSE(sim.pay(amount, payment).empty());
        const std::string ts = std::to_string(timestamp);
        return "  时间" + gbk_to_utf8(bill_time_text(ts)) + "  金额" + amount + "  交易单号" + ts +
               "\r\n";
    }
    void stop(ChildProcess& qinghe) {
        qinghe.send_signal(SIGTERM);
        ASSERT_EQ(qinghe.wait(30000), std::optional<int>(0));
    }

    SimProcess sim{shared_mariadb().sim_options()};
    TempDir data;
    std::string folder_;
};

TEST_F(QingheVoice, TheClipsAreLearnedOnceAndNotAgainAfterARestart) {
    auto qinghe = start();
    ASSERT_NO_FATAL_FAILURE(log_in(1));
    ASSERT_NO_FATAL_FAILURE(wait_for_clips(1));
    // Each clip was asked for once; the greeting, heard before, not even that: it is learned
    // from what the service said for it.
    for (const Text& clip : clip_texts()) {
        const std::string text = gbk_to_utf8(clip);
        EXPECT_EQ(requests_for(sim, text), 1) << text;
    }
    const std::vector<Text> clips = clip_texts();
    EXPECT_EQ(sim.count_requests("/text2audio"), static_cast<int>(clips.size()));
    EXPECT_EQ(log_lines(log_text(), "voice clips ready: voice 0, "),
              std::vector<std::string>{std::to_string(clips.size() - 1) + " asked of the service"});
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));

    // With the clips on disk, the next start asks for none of them (nor for the greeting).
    const std::uint64_t before = sim.requests().size();
    qinghe = start();
    ASSERT_NO_FATAL_FAILURE(log_in(2));
    ASSERT_NO_FATAL_FAILURE(wait_for_clips(2));
    EXPECT_EQ(sim.count_requests("/text2audio", "", before), 0);
    EXPECT_EQ(log_lines(log_text(), "voice clips ready: voice 0, ").back(),
              "0 asked of the service");
    ASSERT_TRUE(wait_for_text(log(), "announcement played: " + welcome, 2)) << log_text();
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
}

TEST_F(QingheVoice, EveryPaymentIsHeardFromClipsWhileTheServiceIsSilentOrSlow) {
    struct Case {
        const char* name;
        std::function<bool(SimProcess&)> spoil;
        std::function<bool(SimProcess&)> mend;
    };
    const std::vector<Case> cases = {
        {"silent",
         [](SimProcess& s) {
             return s.fault({{"role", "tts_host"}, {"black_hole", true}}) &&
                    s.fault({{"role", "tts_token_host"}, {"black_hole", true}});
         },
         [](SimProcess& s) { return s.clear_faults(); }},
        {"slow",
         [](SimProcess& s) {
             return s.set({{"tts_delay_ms", 4000}});
         },
         [](SimProcess& s) {
             return s.set({{"tts_delay_ms", 0}});
         }},
    };
    long long timestamp = 1527055509;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto qinghe = start(c.name);
        ASSERT_NO_FATAL_FAILURE(log_in(1));
        ASSERT_NO_FATAL_FAILURE(wait_for_clips(1));
        ASSERT_TRUE(c.spoil(sim));
        const std::vector<std::string> amounts = {"7.30", "1024.05", "60.00"};
        std::string bills;
        std::vector<std::string> heard{welcome};
        for (std::size_t i = 0; i < amounts.size(); ++i) {
            bills += std::to_string(i) + pay(amounts[i], timestamp += 60);
            heard.push_back(announcement(amounts[i]));
        }
        ASSERT_TRUE(wait_for_text(log(), "announcement played: ", 4)) << log_text();
        std::string text = log_text();
        EXPECT_EQ(log_lines(text, "announcement played: "), heard) << text;
        EXPECT_TRUE(log_lines(text, "announcement skipped").empty()) << text;
        EXPECT_EQ(log_lines(text, "voice: cloud -> clips (").size(), 1u) << text;
        // While the first request is still unanswered the next payment is said from clips:
        // its own request never goes out behind the one the service is sitting on.
        EXPECT_EQ(requests_for(sim, announcement(amounts[1])), 0);
        EXPECT_EQ(bill_log(), utf8_to_gbk(bills));

        // The service is back: the next new payment is said by it again.
        ASSERT_TRUE(c.mend(sim));
        bills += "3" + pay("5.00", timestamp += 60);
        ASSERT_TRUE(wait_for_text(log(), "announcement played: ", 5)) << log_text();
        text = log_text();
        EXPECT_EQ(log_lines(text, "announcement played: ").back(), announcement("5.00"));
        EXPECT_EQ(log_lines(text, "voice: clips -> cloud").size(), 1u) << text;
        EXPECT_EQ(bill_log(), utf8_to_gbk(bills));
        EXPECT_EQ(read_day_counter(settings_path(folder_), today_date_text()), 4);
        ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
    }
}

TEST_F(QingheVoice, WithoutClipsAndWithoutTheServiceTheLocalVoiceSpeaks) {
    ASSERT_TRUE(sim.fault({{"role", "tts_host"}, {"black_hole", true}}));
    ASSERT_TRUE(sim.fault({{"role", "tts_token_host"}, {"black_hole", true}}));
    auto qinghe = start();
    ASSERT_TRUE(wait_for_text(log(), "announcement played: " + welcome)) << log_text();
    const std::string text = log_text();
    EXPECT_EQ(log_lines(text, "voice: cloud -> local (").size(), 1u) << text;
    EXPECT_TRUE(log_lines(text, "announcement skipped").empty()) << text;
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
}

TEST_F(QingheVoice, WhatWasHeardBeforeComesFromTheCacheAndADamagedEntryIsFetchedAgain) {
    const std::string said = announcement("12.50");
    auto qinghe = start();
    ASSERT_NO_FATAL_FAILURE(log_in(1));
    pay("12.50", 1527055509);
    ASSERT_TRUE(wait_for_text(log(), "announcement played: " + said)) << log_text();
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
    EXPECT_EQ(requests_for(sim, said), 1);

    // The same amount again after a restart: heard, and the service is not asked.
    qinghe = start();
    ASSERT_NO_FATAL_FAILURE(log_in(2));
    pay("12.50", 1527055609);
    ASSERT_TRUE(wait_for_text(log(), "announcement played: " + said, 2)) << log_text();
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
    EXPECT_EQ(requests_for(sim, said), 1);
    EXPECT_EQ(requests_for(sim, welcome), 1);

    // Its entry cut short (as by a crash of the disk): not played, asked for again.
    const std::string entry =
        folder_ + "/speech/cache/" + AnnouncementCache::entry_name(utf8_to_gbk(said), 0);
    std::string bytes = read_file_bytes(entry);
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(bytes.size() - 500);
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << bytes;
    qinghe = start();
    ASSERT_NO_FATAL_FAILURE(log_in(3));
    pay("12.50", 1527055709);
    ASSERT_TRUE(wait_for_text(log(), "announcement played: " + said, 3)) << log_text();
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
    EXPECT_EQ(requests_for(sim, said), 2);
    EXPECT_TRUE(log_lines(log_text(), "announcement skipped").empty()) << log_text();
    EXPECT_GT(read_file_bytes(entry).size(), bytes.size());
}

} // namespace
} // namespace qinghe::test
