/*
 * Tests PaymentBook, which gives each payment of a day the next number, appends its record line to
 * that day's bill log for the account and stores the next counter through a callback. The fixture
 * builds the book over a temporary folder, with the day read from today_ and the counters kept in
 * counters_, so a test can move the clock, seed logs and counters, or make storing fail. Each test
 * builds a book from settings(), calls open with the account nick, then calls record for each
 * notice. record returns an empty optional for a notice it refuses, and the tests check the
 * numbers, the log bytes and the stored counters.
 */
#include "payments/bill_log.h"
#include "payments/payment_book.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>

namespace qinghe {
namespace {

// Reads in binary so the \r\n endings compare byte for byte; a file that cannot be opened gives an
// empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fields go in the order amount, summary, time text, key, merchant flag, as the notice tests
// show. The time text is fixed and the timestamp is the key, so a test varies only what it checks.
PaymentNotice personal(const Text& amount, const Text& timestamp, const Text& summary) {
    return PaymentNotice{amount, summary, "2018-5-23 14:05:09", timestamp, false};
}

// The summary repeats the amount, the key is the transaction number, and the time text is
// zero-padded, unlike personal's.
PaymentNotice merchant(const Text& amount, const Text& trade_no) {
    return PaymentNotice{amount, "今日已收款1笔，共计￥" + amount, "2018-05-23 14:05:09", trade_no,
                         true};
}

/// A book over a temporary folder, with the day and the stored counters in the test's hands.
class PaymentBookTest : public ::testing::Test {
protected:
    // The callbacks capture this, so a book built from these settings sees later changes to
    // today_, counters_ and store_works_.
    PaymentBookSettings settings() {
        PaymentBookSettings s;
        s.data_folder = dir_.path();
        s.today = [this] { return today_; };
        // A date with nothing stored reads as counter 0.
        s.read_counter = [this](const Text& date) {
            const auto stored = counters_.find(date);
            return stored == counters_.end() ? 0 : stored->second;
        };
        // Every attempt is counted, failed or not, so a test can check one store per recorded
        // payment; a failing store leaves the map untouched.
        s.store_counter = [this](const Text& date, int counter) {
            ++stores_;
            if (!store_works_) {
                return false;
            }
            counters_[date] = counter;
            return true;
        };
        return s;
    }
    std::string log_path(const Text& date) const { return bill_log_path(dir_.path(), nick_, date); }
    // Lets a test seed the log of an earlier run in any folder before the book opens.
    void write_log(const std::string& folder, const Text& date, const std::string& bytes) const {
        std::ofstream(bill_log_path(folder, nick_, date), std::ios::binary) << bytes;
    }
    // The default date is the fixture's first day, the one most tests keep.
    std::string log(const Text& date = "2018年5月23日") const { return read_bytes(log_path(date)); }

    test::TempDir dir_;
    Text nick_ = "青禾小店";
    // An empty value stands for a clock that cannot be read.
    Text today_ = "2018年5月23日";
    std::map<Text, int> counters_;
    bool store_works_ = true;
    int stores_ = 0;
};

TEST_F(PaymentBookTest, ADaysPaymentsAreNumberedFromZeroAndLoggedBeforeTheCounterMoves) {
    PaymentBookSettings s = settings();
    // The record must be on the disk by the time the counter is stored.
    std::vector<std::string> log_at_store;
    // The wrapper snapshots the log before handing over to the fixture's store, so each snapshot
    // shows what the disk held when the counter moved.
    const auto store = s.store_counter;
    s.store_counter = [&](const Text& date, int counter) {
        log_at_store.push_back(log(date));
        return store(date, counter);
    };
    PaymentBook book(s);
    EXPECT_EQ(book.open(nick_), "");
    // A day with no log and no stored counter starts at 0.
    EXPECT_EQ(book.payment_counter(), 0);

    const auto first = book.record(personal("0.01", "1527055509", "今日第1笔收款，共计￥0.01"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->counter, 0);
    // The display form labels every field, while the file form keeps only the bare number and
    // field names; both end in \r\n.
    EXPECT_EQ(first->display_record,
              "序号：0  时间：2018-5-23 14:05:09  金额：0.01  交易单号：1527055509\r\n");
    EXPECT_EQ(first->file_record, "0  时间2018-5-23 14:05:09  金额0.01  交易单号1527055509\r\n");
    EXPECT_EQ(first->bill_log_path, log_path(today_));
    EXPECT_TRUE(first->file_written);
    EXPECT_TRUE(first->counter_stored);
    EXPECT_EQ(first->notice.summary, "今日第1笔收款，共计￥0.01");

    const auto second = book.record(merchant("12.50", "4200000123201805231234567890"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->counter, 1);
    EXPECT_EQ(book.payment_counter(), 2);
    // The stored value is the next number to use: 2 after payments 0 and 1.
    EXPECT_EQ(counters_[today_], 2);
    const std::string expected =
        "0  时间2018-5-23 14:05:09  金额0.01  交易单号1527055509\r\n"
        "1  时间2018-05-23 14:05:09  金额12.50  交易单号4200000123201805231234567890\r\n";
    EXPECT_EQ(log(), expected);
    // The first snapshot is just the first line, up to and including its \n, and the second is
    // both lines.
    EXPECT_EQ(log_at_store,
              (std::vector<std::string>{expected.substr(0, expected.find('\n') + 1), expected}));
}

TEST_F(PaymentBookTest, APaymentIsRecordedOnceInARun) {
    PaymentBook book(settings());
    book.open(nick_);
    // In these cases a notice repeating key, amount and summary is refused, one that shares only
    // the timestamp key is new, a notice with an empty key is recorded each time, and one without
    // an amount is refused without taking a number.
    struct Case {
        const char* what;
        PaymentNotice notice;
        bool recorded;
    } cases[] = {
        {"a payment", personal("5.00", "1527055509", "今日第1笔收款，共计￥5.00"), true},
        {"its notice again", personal("5.00", "1527055509", "今日第1笔收款，共计￥5.00"), false},
        // Two payers in the same second on a personal code: one timestamp, two summaries.
        {"another in the same second", personal("5.00", "1527055509", "今日第2笔收款，共计￥10.00"),
         true},
        {"that one again", personal("5.00", "1527055509", "今日第2笔收款，共计￥10.00"), false},
        {"another amount in the same second", personal("6.00", "1527055509", "今日第3笔"), true},
        {"a merchant payment", merchant("12.50", "42000001"), true},
        {"its notice again", merchant("12.50", "42000001"), false},
        {"no key", PaymentNotice{"1.00", "", "", ""}, true},
        {"no key again", PaymentNotice{"1.00", "", "", ""}, true},
        {"no amount", PaymentNotice{"", "s", "t", "k"}, false},
    };
    // Only recorded cases advance this, so refused notices must leave no gap in the numbering.
    int counter = 0;
    for (const auto& c : cases) {
        const auto payment = book.record(c.notice);
        ASSERT_EQ(payment.has_value(), c.recorded) << c.what;
        if (payment) {
            EXPECT_EQ(payment->counter, counter++) << c.what;
        }
    }
    EXPECT_EQ(book.payment_counter(), counter);
    EXPECT_EQ(counters_[today_], counter);
    EXPECT_EQ(logged_bills(log()).size(), static_cast<std::size_t>(counter));
    // One store per recorded payment and none for a refused one.
    EXPECT_EQ(stores_, counter);
}

TEST_F(PaymentBookTest, TheDaysLogCountsAsRecorded) {
    // The log of an earlier run: the notices there carry summaries the log does not keep. Its
    // last line was cut short by a crash.
    const std::string earlier = "0  时间2018-5-23 14:05:09  金额5.00  交易单号1527055509\r\n"
                                "1  时间2018-5-23 14:05:09  金额5.00  交易单号1527055509\r\n"
                                "2  时间2018-05-23 14:05:09  金额12.50  交易单号42000001\r\n"
                                "3  时间2018-5-23 15:00:00  金额7.00  交易单号15270";
    write_log(dir_.path(), today_, earlier);
    counters_[today_] = 3;
    PaymentBook book(settings());
    // open hands back the day's existing log bytes unchanged.
    EXPECT_EQ(book.open(nick_), earlier);
    EXPECT_EQ(book.payment_counter(), 3);

    // The log keeps key and amount but no summary, so logged payments are matched on key and
    // amount alone. The same transaction number with another amount is new, and the torn line's
    // payment is not taken as logged.
    struct Case {
        const char* what;
        PaymentNotice notice;
        bool recorded;
    } cases[] = {
        {"a logged payment", merchant("12.50", "42000001"), false},
        {"its notice again", merchant("12.50", "42000001"), false},
        {"the same number, another amount", merchant("13.50", "42000001"), true},
        // The log holds two payments of this key and amount: two notices are theirs.
        {"a payment logged twice", personal("5.00", "1527055509", "今日第1笔"), false},
        {"the other one", personal("5.00", "1527055509", "今日第2笔"), false},
        {"the first again", personal("5.00", "1527055509", "今日第1笔"), false},
        {"a third one in that second", personal("5.00", "1527055509", "今日第9笔"), true},
        {"the torn record's payment", personal("7.00", "1527059600", "今日第4笔"), true},
    };
    int counter = 3;
    // The book ends the torn line with \r\n before appending, so the new records follow the
    // earlier bytes and one line break.
    std::string expected = earlier + "\r\n";
    for (const auto& c : cases) {
        const auto payment = book.record(c.notice);
        ASSERT_EQ(payment.has_value(), c.recorded) << c.what;
        if (payment) {
            EXPECT_EQ(payment->counter, counter++) << c.what;
            expected += payment->file_record;
        }
    }
    // The torn line stays; the new records start on lines of their own.
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(counters_[today_], counter);
}

TEST_F(PaymentBookTest, TheCounterStartsAfterTheLastLoggedRecord) {
    // Across these cases the counter at open is the larger of the stored counter and one past the
    // highest number on a complete log line. A torn last line, a number that does not parse,
    // 2147483647 (one past it does not fit in an int) and a negative stored value add nothing.
    struct Case {
        const char* what;
        std::string log; // "<none>" for no file
        int stored;      // -1 for nothing stored
        int counter;
    } cases[] = {
        {"nothing at all", "<none>", -1, 0},
        {"a stored counter", "<none>", 4, 4},
        {"a counter that was not stored after the last record",
         "0  时间t  金额1  交易单号a\r\n1  时间t  金额2  交易单号b\r\n", 1, 2},
        {"a counter ahead of this account's log", "0  时间t  金额1  交易单号a\r\n", 9, 9},
        {"a log without a stored counter", "5  时间t  金额1  交易单号a\r\n", -1, 6},
        {"a torn last record does not count", "0  时间t  金额1  交易单号a\r\n7  时间t  金额", 1, 1},
        {"numbers out of order", "3  时间t  金额1  交易单号a\r\n1  时间t  金额2  交易单号b\r\n", 0,
         4},
        {"a number that is none", "x  时间t  金额1  交易单号a\r\n", 0, 0},
        {"the largest number", "2147483647  时间t  金额1  交易单号a\r\n", 0, 0},
        {"a negative stored counter", "<none>", -5, 0},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder so no log carries over to the next case.
        test::TempDir dir;
        if (c.log != "<none>") {
            write_log(dir.path(), today_, c.log);
        }
        counters_.clear();
        if (c.stored != -1) {
            counters_[today_] = c.stored;
        }
        PaymentBookSettings s = settings();
        // settings() points at dir_, so the folder is switched here to this case's one.
        s.data_folder = dir.path();
        PaymentBook book(s);
        book.open(nick_);
        EXPECT_EQ(book.payment_counter(), c.counter) << c.what;
    }
}

TEST_F(PaymentBookTest, AfterMidnightTheNewDaysCounterAndLogAreUsed) {
    PaymentBook book(settings());
    book.open(nick_);
    const PaymentNotice late = personal("3.00", "1527091199", "今日第1笔");
    ASSERT_TRUE(book.record(late));
    ASSERT_TRUE(book.record(personal("4.00", "1527091199", "今日第2笔")));
    // Both late payments are stored under the first day.
    EXPECT_EQ(counters_["2018年5月23日"], 2);

    // The day is checked when a payment is recorded, so moving today_ mid-run switches the counter
    // and the log.
    today_ = "2018年5月24日";
    const auto first = book.record(personal("8.00", "1527091201", "今日第1笔"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->counter, 0); // a new day starts at 0
    EXPECT_EQ(first->bill_log_path, log_path("2018年5月24日"));
    EXPECT_EQ(book.date(), "2018年5月24日");
    EXPECT_EQ(counters_["2018年5月24日"], 1);
    // The earlier day's stored counter stays as it was.
    EXPECT_EQ(counters_["2018年5月23日"], 2);
    // The notice of yesterday's payment comes again: still recorded once.
    EXPECT_FALSE(book.record(late));
    EXPECT_EQ(logged_bills(log("2018年5月23日")).size(), 2u);
    EXPECT_EQ(log("2018年5月24日"), "0  时间2018-5-23 14:05:09  金额8.00  交易单号1527091201\r\n");

    // A day that already has a stored counter and a log of this account goes on from them.
    write_log(dir_.path(), "2018年5月25日", "6  时间t  金额9.00  交易单号1527177600\r\n");
    // The seeded log of the 25th ends at number 6 and its stored counter is 7, so the next payment
    // is 7. The logged 9.00 notice is refused as already in that day's log.
    counters_["2018年5月25日"] = 7;
    today_ = "2018年5月25日";
    EXPECT_FALSE(book.record(personal("9.00", "1527177600", "今日第7笔")));
    const auto next = book.record(personal("9.50", "1527177601", "今日第8笔"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->counter, 7);

    // A clock that cannot be read leaves the book on its day.
    today_ = "";
    // With an empty date the book stays on the 25th: the number goes on at 8 in that day's log.
    const auto unread = book.record(personal("1.00", "1527177602", "今日第9笔"));
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->counter, 8);
    EXPECT_EQ(unread->bill_log_path, log_path("2018年5月25日"));
}

TEST_F(PaymentBookTest, AFailedWriteDoesNotLoseThePayment) {
    PaymentBookSettings s = settings();
    // A path inside the temporary folder that is never created, so the log cannot be written.
    s.data_folder = dir_.file("missing");
    PaymentBook book(s);
    EXPECT_EQ(book.open(nick_), "");
    const PaymentNotice notice = personal("2.00", "1527055509", "今日第1笔");
    const auto payment = book.record(notice);
    ASSERT_TRUE(payment);
    // Only file_written shows the failure: the payment is still numbered, its counter stored and
    // its notice remembered.
    EXPECT_FALSE(payment->file_written);
    EXPECT_EQ(payment->counter, 0);
    EXPECT_EQ(payment->file_record, "0  时间2018-5-23 14:05:09  金额2.00  交易单号1527055509\r\n");
    EXPECT_EQ(payment->bill_log_path, bill_log_path(s.data_folder, nick_, today_));
    EXPECT_TRUE(payment->counter_stored);
    EXPECT_EQ(counters_[today_], 1);
    EXPECT_FALSE(book.record(notice)); // still recorded once
    const auto next = book.record(personal("3.00", "1527055510", "今日第2笔"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->counter, 1);
}

TEST_F(PaymentBookTest, ACounterThatCannotBeStoredStillMoves) {
    // Every store now fails and leaves counters_ untouched.
    store_works_ = false;
    PaymentBook book(settings());
    book.open(nick_);
    const auto first = book.record(personal("2.00", "1527055509", "今日第1笔"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->file_written);
    EXPECT_FALSE(first->counter_stored);
    const auto second = book.record(personal("3.00", "1527055510", "今日第2笔"));
    ASSERT_TRUE(second);
    // The book keeps counting in memory even though nothing was stored.
    EXPECT_EQ(second->counter, 1);
    EXPECT_TRUE(counters_.empty());
}

} // namespace
} // namespace qinghe
