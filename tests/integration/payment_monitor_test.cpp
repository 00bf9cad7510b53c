// The payment monitor against the local stand-in for the WeChat servers: real notices, as the
// servers deliver them, become records in the bill log, the stored counter and announcements,
// each payment exactly once, also when a notice comes twice or a second run sees it again.

#include "payments/bill_log.h"
#include "payments/payment_monitor.h"
#include "session_support.h"
#include "shell/program_settings.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace qinghe {
namespace {

using test::SimPayment;
using test::SimProcess;

/// Records what the payment monitor tells the window. Events read "logged in NICK",
/// "recorded COUNTER AMOUNT", "announce TEXT" and "connection STATE".
class RecordingPaymentPort : public PaymentPort {
public:
    void logged_in(const Text& nick_name, const Text& bill_log) override {
        std::lock_guard lock(mutex_);
        bill_log_ = bill_log;
        add("logged in " + nick_name);
    }
    void payment_recorded(const RecordedPayment& payment) override {
        std::lock_guard lock(mutex_);
        payments_.push_back(payment);
        add("recorded " + std::to_string(payment.counter) + " " + payment.notice.amount);
    }
    bool announcing() const override { return announcing_.load(); }
    void announce(const Text& text) override {
        std::lock_guard lock(mutex_);
        add("announce " + text);
    }
    void connection_changed(const ConnectionChange& change) override {
        std::lock_guard lock(mutex_);
        add(Text("connection ") + connection_state_name(change.state));
    }

    /// Waits until `count` payments have been recorded (false after 60 s).
    bool wait_for_payments(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return payments_.size() >= count; });
    }
    /// Waits until `count` events have been reported (false after 60 s).
    bool wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return events_.size() >= count; });
    }
    bool wait_for_login() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !events_.empty(); });
    }
    std::vector<Text> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<RecordedPayment> payments() {
        std::lock_guard lock(mutex_);
        return payments_;
    }
    Text bill_log() {
        std::lock_guard lock(mutex_);
        return bill_log_;
    }

    std::atomic<bool> announcing_{true};

private:
    void add(Text event) {
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Text> events_;
    std::vector<RecordedPayment> payments_;
    Text bill_log_;
};

/// One run of the payment monitor on its own thread, stopped and waited for when it goes.
class MonitorRun {
public:
    MonitorRun(WebSession& session, PaymentPort& port, PaymentBookSettings settings) {
        running_ = std::async(std::launch::async, [&session, &port, this, settings] {
            return run_payment_monitor(session, port, stop_, settings);
        });
    }
    ~MonitorRun() { end(); }
    MonitorEnd end() {
        if (!ended_) {
            if (running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                stop_.request_stop();
            }
            end_ = running_.get();
            ended_ = true;
        }
        return end_;
    }
    /// How the run ended by itself (after 30 s it is stopped).
    MonitorEnd wait_for_end() {
        running_.wait_for(std::chrono::seconds(30));
        return end();
    }

private:
    StopSignal stop_;
    std::future<MonitorEnd> running_;
    bool ended_ = false;
    MonitorEnd end_ = MonitorEnd::stopped;
};

SimPayment personal(long long timestamp, const Text& summary = {}, bool twice = false) {
    SimPayment payment;
    payment.timestamp = timestamp;
    payment.summary = summary;
    payment.twice = twice;
    return payment;
}

SimPayment merchant(long long timestamp, const Text& trade_no) {
    SimPayment payment;
    payment.layout = "merchant";
    payment.timestamp = timestamp;
    payment.trade_no = trade_no;
    return payment;
}

// The pay time a merchant notice of `timestamp` carries: the simulator writes its local time.
Text merchant_pay_time(long long timestamp) {
    const std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

// The messages the simulator handed out in the syncs of its log from entry `since` + 1 on.
int messages_handed_out(const SimProcess& sim, std::uint64_t since) {
    int count = 0;
    for (const auto& request : sim.requests(since)) {
        const std::string target = request.value("target", "");
        const std::string outcome = request.value("outcome", "");
        if (target.find("webwxsync") != std::string::npos && outcome.rfind("0: ", 0) == 0) {
            count += std::atoi(outcome.c_str() + 3);
        }
    }
    return count;
}

class PaymentMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.started());
        session_ = std::make_unique<WebSession>(sim_.endpoint_settings());
        ASSERT_NO_FATAL_FAILURE(test::take_login_ticket(sim_, *session_));
    }

    PaymentBookSettings book_settings() const {
        PaymentBookSettings settings;
        settings.data_folder = dir_.path();
        settings.today = [] { return Text("2018年5月23日"); };
        const std::string ini = settings_path(dir_.path());
        settings.read_counter = [ini](const Text& date) { return read_day_counter(ini, date); };
        settings.store_counter = [ini](const Text& date, int counter) {
            return store_day_counter(ini, date, counter);
        };
        return settings;
    }
    std::string bill_log() const {
        return read_bill_log(bill_log_path(dir_.path(), "青禾小店", "2018年5月23日"));
    }
    int stored_counter() const {
        return read_day_counter(settings_path(dir_.path()), "2018年5月23日");
    }

    // Ten-digit timestamps give the hour on the locale's clock; "C" has the 24-hour one.
    test::ScopedEnv locale_{"LC_ALL", "C"};
    SimProcess sim_;
    std::unique_ptr<WebSession> session_;
    test::TempDir dir_;
};

TEST_F(PaymentMonitorTest, EveryPaymentIsRecordedAndAnnouncedOnceAcrossRuns) {
    // Waiting before the first sync, so that they all come in one: two payments, a guide that
    // is no payment, and a text message that reads like one.
    ASSERT_FALSE(sim_.pay("0.01", personal(1527055509)).empty());
    ASSERT_FALSE(sim_.message(49, test::read_data_gbk("notices/not-payment-link.txt")).empty());
    ASSERT_FALSE(sim_.pay("12.50", merchant(1527055510, "4200000123201805231234567890")).empty());
    ASSERT_FALSE(sim_.message(1, test::read_data_gbk("notices/personal-128.50.txt")).empty());

    RecordingPaymentPort port;
    auto run = std::make_unique<MonitorRun>(*session_, port, book_settings());
    ASSERT_TRUE(port.wait_for_payments(2));
    EXPECT_EQ(sim_.count_requests("webwxsync", "0: 4 message(s)"), 1);

    // One notice delivered twice; then two payers in the same second, told apart only by the
    // summary; then one while announcing is off.
    ASSERT_EQ(sim_.pay("3.00", personal(1527055600, "", true)).size(), 2u);
    ASSERT_TRUE(port.wait_for_payments(3));
    ASSERT_FALSE(sim_.pay("5.00", personal(1527055700, "今日第4笔收款，共计￥8.01")).empty());
    ASSERT_FALSE(sim_.pay("5.00", personal(1527055700, "今日第5笔收款，共计￥13.01")).empty());
    ASSERT_TRUE(port.wait_for_payments(5));
    ASSERT_TRUE(port.wait_for_events(11)); // the fifth payment's announcement
    port.announcing_ = false;
    ASSERT_FALSE(sim_.pay("6.00", personal(1527055800)).empty());
    ASSERT_TRUE(port.wait_for_payments(6));
    EXPECT_EQ(run->end(), MonitorEnd::stopped);
    run.reset();

    EXPECT_EQ(port.bill_log(), "");
    EXPECT_EQ(port.events(), (std::vector<Text>{
                                 "logged in 青禾小店",
                                 "recorded 0 0.01",
                                 "announce 微信收款到账、零点零一，欢迎再次光临！",
                                 "recorded 1 12.50",
                                 "announce 微信收款到账、一十二点五，欢迎再次光临！",
                                 "recorded 2 3.00",
                                 "announce 微信收款到账、三，欢迎再次光临！",
                                 "recorded 3 5.00",
                                 "announce 微信收款到账、五，欢迎再次光临！",
                                 "recorded 4 5.00",
                                 "announce 微信收款到账、五，欢迎再次光临！",
                                 "recorded 5 6.00",
                             }));
    const std::string first_day = "0  时间2018-5-23 14:05:09  金额0.01  交易单号1527055509\r\n"
                                  "1  时间" +
                                  merchant_pay_time(1527055510) +
                                  "  金额12.50  交易单号4200000123201805231234567890\r\n"
                                  "2  时间2018-5-23 14:06:40  金额3.00  交易单号1527055600\r\n"
                                  "3  时间2018-5-23 14:08:20  金额5.00  交易单号1527055700\r\n"
                                  "4  时间2018-5-23 14:08:20  金额5.00  交易单号1527055700\r\n"
                                  "5  时间2018-5-23 14:10:00  金额6.00  交易单号1527055800\r\n";
    EXPECT_EQ(bill_log(), first_day);
    EXPECT_EQ(stored_counter(), 6);
    const std::vector<RecordedPayment> payments = port.payments();
    ASSERT_EQ(payments.size(), 6u);
    EXPECT_EQ(payments[0].display_record,
              "序号：0  时间：2018-5-23 14:05:09  金额：0.01  交易单号：1527055509\r\n");
    EXPECT_EQ(payments[0].notice.summary, "今日第1笔收款，共计￥0.01");
    EXPECT_TRUE(payments[1].notice.merchant_layout);
    EXPECT_EQ(payments[1].notice.summary, "今日已收款2笔，共计￥12.51");
    for (const RecordedPayment& payment : payments) {
        EXPECT_TRUE(payment.file_written) << payment.file_record;
        EXPECT_TRUE(payment.counter_stored) << payment.file_record;
    }

    // A second run on the same day with a new book: the init's sync key is stale, so every
    // notice comes again, and the first payment's notice is sent once more as well.
    const std::uint64_t since = sim_.requests().size();
    ASSERT_FALSE(sim_.pay("0.01", personal(1527055509, "今日第1笔收款，共计￥0.01")).empty());
    RecordingPaymentPort second_port;
    run = std::make_unique<MonitorRun>(*session_, second_port, book_settings());
    ASSERT_TRUE(second_port.wait_for_login());
    ASSERT_FALSE(sim_.pay("7.00", personal(1527055900)).empty());
    ASSERT_TRUE(second_port.wait_for_payments(1));
    run.reset();
    // The nine messages of the first run, the notice sent once more and the new payment.
    EXPECT_GE(messages_handed_out(sim_, since), 11);

    EXPECT_EQ(second_port.bill_log(), first_day);
    EXPECT_EQ(second_port.events(), (std::vector<Text>{
                                        "logged in 青禾小店",
                                        "recorded 6 7.00",
                                        "announce 微信收款到账、七，欢迎再次光临！",
                                    }));
    EXPECT_EQ(bill_log(),
              first_day + "6  时间2018-5-23 14:11:40  金额7.00  交易单号1527055900\r\n");
    EXPECT_EQ(stored_counter(), 7);
}

TEST_F(PaymentMonitorTest, ADroppedSessionEndsTheRun) {
    RecordingPaymentPort port;
    MonitorRun run(*session_, port, book_settings());
    ASSERT_TRUE(port.wait_for_login());
    ASSERT_TRUE(sim_.drop());
    EXPECT_EQ(run.wait_for_end(), MonitorEnd::dropped);
    EXPECT_EQ(port.events(), std::vector<Text>{"logged in 青禾小店"});
    EXPECT_EQ(stored_counter(), 0);
}

} // namespace
} // namespace qinghe
