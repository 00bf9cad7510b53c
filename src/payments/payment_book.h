#pragma once

#include "payments/bill_log.h"
#include "payments/payment_notice.h"
#include "util/text.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace qinghe {

/// Where a payment book keeps its bills and how it reaches the day's counter.
struct PaymentBookSettings {
    /// UTF-8 path of the folder that holds the bill logs.
    std::string data_folder;
    /// Today's date text, "2018年5月23日"; asked again for every payment, so that a book open
    /// over midnight goes on in the new day.
    std::function<Text()> today;
    /// The number of bills recorded on a day as stored (0 when nothing is stored).
    std::function<int(const Text& date)> read_counter;
    /// Stores the number of bills recorded on a day; false when it could not be stored.
    std::function<bool(const Text& date, int counter)> store_counter;
};

/// One payment as the book recorded it.
struct RecordedPayment {
    PaymentNotice notice;
    /// The payment's number of the day (the counter before this payment).
    int counter = 0;
    /// The line for the window's bill list, and the line appended to the bill log.
    Text display_record;
    Text file_record;
    /// UTF-8 path of the bill log the record went to (or should have gone to).
    std::string bill_log_path;
    /// Whether the record is on the disk in the bill log.
    bool file_written = false;
    /// Whether the new counter was stored.
    bool counter_stored = false;
};

/// The day's bills of one account: numbers each new payment, appends it to the day's bill log
/// and stores the day's counter, and makes sure that a payment is recorded only once, also
/// when the server delivers its notice again or the program starts again on the same day.
/// Used from one thread.
class PaymentBook {
public:
    explicit PaymentBook(PaymentBookSettings settings);

    /// Opens the account's book for today: reads the day's counter and today's bill log (none
    /// reads as empty) and returns the log's bytes, for the window's bill list. The payments in
    /// the log count as recorded. The counter is never below the number after the last one in
    /// the log, so a record whose counter did not get stored before the program ended is not
    /// numbered again. Called once, when the account has logged in.
    Text open(const Text& nick_name);

    /// Records a payment, unless it was recorded before: in this run (same key, amount and
    /// summary) or in a bill log read by this book (same key and amount; each logged record
    /// stands for one payment). A notice without a key is always recorded. The record carries
    /// the counter as it is, the file record is appended to today's log and flushed, and only
    /// then is the counter advanced and stored. Nothing when recorded before.
    ///
    /// A record whose file write failed (`file_written` false) is still a payment: the counter
    /// has moved past it and it will not be recorded again, so the caller must show it in the
    /// bill list and write the failure, with the file record and the path, to its event log.
    /// A counter that could not be stored (`counter_stored` false) deserves a line there too.
    std::optional<RecordedPayment> record(const PaymentNotice& notice);

    /// The number the next payment of the day gets.
    int payment_counter() const { return counter_; }
    /// The date text of the day the book is on.
    const Text& date() const { return date_; }

private:
    /// Moves the book to `date`: the counter stored for that day and the payments in that
    /// day's log. What the book knows of earlier days stays.
    Text begin_day(const Text& date);
    /// The key and amount under which the bill log would know `notice`.
    static std::pair<Text, Text> logged_identity(const PaymentNotice& notice);

    PaymentBookSettings settings_;
    Text nick_name_;
    Text date_;
    int counter_ = 0;
    /// Payments recorded in this run: key, amount and summary.
    std::set<std::tuple<Text, Text, Text>> recorded_;
    /// Payments read from bill logs, by key and amount, with how many records of them the logs
    /// hold that no notice of this run has been matched with yet.
    std::map<std::pair<Text, Text>, int> logged_;
};

} // namespace qinghe
