// The whole job, as a shop owner sees and hears it: the real `qinghe` on Qt's offscreen platform
// against the simulator, its payments recorded in the bill log and sz.ini, announced through
// the speech stand-in and played to their end. Run under a recorded PulseAudio null sink
// (tests/gui/with_null_sink.sh), which fails the run when nothing was heard.

#include "shell/greeting.h"
#include "shell/program_settings.h"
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
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace qinghe::test {
namespace {

const std::string program = QINGHE_PROGRAM_PATH;

/// Waits until the file holds `text` `times` times (at most `timeout_ms`).
bool wait_for_text(const std::string& path, const std::string& text, int times = 1,
                   int timeout_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string contents = read_file_bytes(path);
        int found = 0;
        for (std::size_t at = contents.find(text); at != std::string::npos;
             at = contents.find(text, at + text.size())) {
            ++found;
        }
        if (found >= times) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

/// The texts the speech stand-in was asked to say for announcements, in order. The clips the
/// program learns while idle are left out, except the greeting: it is said before any clip is
/// learned, and learned from what was heard.
std::vector<std::string> spoken_texts(const SimProcess& sim) {
    std::set<std::string> clips;
    for (const Text& clip : clip_texts()) {
        if (clip != Text(welcome_text)) {
            clips.insert(gbk_to_utf8(clip));
        }
    }
    std::vector<std::string> texts;
    for (const auto& request : sim.requests()) {
        if (request.contains("text") && clips.count(request["text"].get<std::string>()) == 0) {
            texts.push_back(request["text"].get<std::string>());
        }
    }
    return texts;
}

SimPayment personal(long long timestamp, const std::string& summary, bool twice = false) {
    SimPayment payment;
    payment.timestamp = timestamp;
    payment.summary = utf8_to_gbk(summary);
    payment.twice = twice;
    return payment;
}

class QinghePayments : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        std::filesystem::create_directories(temporary());
    }
    std::unique_ptr<ChildProcess> start() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{program, "--endpoints", sim.endpoints_ini(), "--data-dir",
                                     folder()},
            // The 24-hour clock for the bill times; announcement files in a folder of the test.
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "QINGHE_DATA_DIR=", "LC_ALL=C",
                                     "TMPDIR=" + temporary()},
            data.file("stderr.txt"));
    }
    std::string folder() const { return data.file("data"); }
    std::string temporary() const { return data.file("tmp"); }
    std::string log() const { return folder() + "/qinghe.log"; }
    std::string bill_log() const {
        return read_file_bytes(folder() + "/青禾小店" + gbk_to_utf8(today_date_text()) +
                               "账单详情.txt");
    }
    /// Logs the `run`th start of the program in (the log keeps the earlier runs).
    void log_in(int run) {
        ASSERT_TRUE(wait_for_text(log(), "QR code shown", run)) << read_file_bytes(log());
        ASSERT_TRUE(sim.confirm());
        ASSERT_TRUE(wait_for_text(log(), "logged in as", run)) << read_file_bytes(log());
    }
    void stop(ChildProcess& qinghe) {
        qinghe.send_signal(SIGTERM);
        ASSERT_EQ(qinghe.wait(20000), std::optional<int>(0));
    }

    SimProcess sim{shared_mariadb().sim_options()};
    TempDir data;
};

TEST_F(QinghePayments, EveryPaymentIsRecordedCountedAndHeardOnceAlsoAcrossARestart) {
    auto qinghe = start();
    // The first sync check after the login is held until the payments are queued, so that they
    // come in one sync: a notice delivered twice and a merchant payment.
    ASSERT_TRUE(
        sim.fault({{"role", "primary_push_host"}, {"black_hole", true}, {"path", "synccheck"}}));
    ASSERT_NO_FATAL_FAILURE(log_in(1));
    ASSERT_EQ(sim.pay("12.50", personal(1527055509, "今日第1笔收款，共计￥12.50", true)).size(),
              2u);
    SimPayment merchant;
    merchant.layout = "merchant";
    merchant.trade_no = "4200000123201805231234567890";
    const nlohmann::json merchant_messages = sim.pay("36.00", merchant);
    ASSERT_EQ(merchant_messages.size(), 1u);
    const std::string content = merchant_messages[0]["Content"].get<std::string>();
    const std::size_t time_at = content.find("买单时间：") + std::string("买单时间：").size();
    const std::string merchant_time =
        content.substr(time_at, content.find("<br/", time_at) - time_at);
    ASSERT_TRUE(sim.clear_faults());
    ASSERT_TRUE(wait_for_text(log(), "bill recorded: ", 2)) << read_file_bytes(log());
    // One more while the program watches.
    ASSERT_FALSE(sim.pay("0.01", personal(1527055600, "今日第3笔收款，共计￥48.51")).empty());
    ASSERT_TRUE(wait_for_text(log(), "bill recorded: ", 3)) << read_file_bytes(log());
    ASSERT_TRUE(wait_for_text(log(), "announcement played: ", 4)) << read_file_bytes(log());

    const std::string first_run = "0  时间2018-5-23 14:05:09  金额12.50  交易单号1527055509\r\n"
                                  "1  时间" +
                                  merchant_time +
                                  "  金额36.00  交易单号4200000123201805231234567890\r\n"
                                  "2  时间2018-5-23 14:06:40  金额0.01  交易单号1527055600\r\n";
    EXPECT_EQ(bill_log(), utf8_to_gbk(first_run));
    EXPECT_EQ(read_day_counter(settings_path(folder()), today_date_text()), 3);

    const std::vector<std::string> said = {
        "欢迎使用青禾微信收款监控系统，请扫描登录微信",
        "微信收款到账、一十二点五，欢迎再次光临！",
        "微信收款到账、三十六，欢迎再次光临！",
        "微信收款到账、零点零一，欢迎再次光临！",
    };
    EXPECT_EQ(spoken_texts(sim), said);
    // Each played to its end, in order, and its file went with it.
    const std::string text = read_file_bytes(log());
    EXPECT_EQ(log_lines(text, "announcement played: "), said) << text;
    EXPECT_TRUE(log_lines(text, "announcement skipped").empty()) << text;
    // One token served every announcement.
    EXPECT_EQ(sim.count_requests("/oauth/2.0/token"), 1);
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
    EXPECT_TRUE(names_in_folder(temporary()).empty());

    // A restart in the middle of the day: the service sends the last notice again, and a new
    // payment follows. The notice is not recorded twice and the count carries on.
    qinghe = start();
    ASSERT_TRUE(
        sim.fault({{"role", "primary_push_host"}, {"black_hole", true}, {"path", "synccheck"}}));
    ASSERT_NO_FATAL_FAILURE(log_in(2));
    ASSERT_FALSE(sim.pay("0.01", personal(1527055600, "今日第3笔收款，共计￥48.51")).empty());
    ASSERT_FALSE(sim.pay("8.00", personal(1527055700, "今日第4笔收款，共计￥56.51")).empty());
    ASSERT_TRUE(sim.clear_faults());
    ASSERT_TRUE(wait_for_text(log(), "bill recorded: ", 4)) << read_file_bytes(log());
    ASSERT_TRUE(wait_for_text(log(), "announcement played: ", 6)) << read_file_bytes(log());
    EXPECT_EQ(
        bill_log(),
        utf8_to_gbk(first_run + "3  时间2018-5-23 14:08:20  金额8.00  交易单号1527055700\r\n"));
    EXPECT_EQ(read_day_counter(settings_path(folder()), today_date_text()), 4);
    // The greeting was heard before: it comes from the cache, without asking the service.
    const std::vector<std::string> all_said = spoken_texts(sim);
    ASSERT_EQ(all_said.size(), 5u);
    EXPECT_EQ(all_said[4], "微信收款到账、八，欢迎再次光临！");
    ASSERT_NO_FATAL_FAILURE(stop(*qinghe));
}

} // namespace
} // namespace qinghe::test
