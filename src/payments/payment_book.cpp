#include "payments/payment_book.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace qinghe {

PaymentBook::PaymentBook(PaymentBookSettings settings) : settings_(std::move(settings)) {}

Text PaymentBook::open(const Text& nick_name) {
    nick_name_ = nick_name;
    // The logs are what is on the disk; opening again starts from them alone.
    recorded_.clear();
    logged_.clear();
    return begin_day(settings_.today ? settings_.today() : Text());
}

Text PaymentBook::begin_day(const Text& date) {
    date_ = date;
    counter_ = settings_.read_counter ? std::max(settings_.read_counter(date_), 0) : 0;
    const Text log = read_bill_log(bill_log_path(settings_.data_folder, nick_name_, date_));
    for (const LoggedBill& bill : logged_bills(log)) {
        // The log is written before the counter is stored: a program that ended between the
        // two left a record with a number that the stored counter does not count yet.
        if (bill.counter >= counter_ && bill.counter < INT_MAX) {
            counter_ = bill.counter + 1;
        }
        if (!bill.key.empty()) {
            ++logged_[{bill.key, bill.amount}];
        }
    }
    return log;
}

std::pair<Text, Text> PaymentBook::logged_identity(const PaymentNotice& notice) {
    // Read back from the line the notice would be logged as, so that a notice meets its own
    // record whatever its fields hold.
    const Text line = file_record(0, notice);
    if (const auto bill = read_bill_line(std::string_view(line).substr(0, line.size() - 2))) {
        return {bill->key, bill->amount};
    }
    return {notice.key, notice.amount};
}

std::optional<RecordedPayment> PaymentBook::record(const PaymentNotice& notice) {
    if (notice.amount.empty()) {
        return std::nullopt;
    }
    // A clock that cannot be read leaves the book on the day it is on.
    const Text today = settings_.today ? settings_.today() : Text();
    if (!today.empty() && today != date_) {
        begin_day(today);
    }
    if (!notice.key.empty()) {
        auto identity = std::make_tuple(notice.key, notice.amount, notice.summary);
        if (recorded_.count(identity) != 0) {
            return std::nullopt;
        }
        const auto logged = logged_.find(logged_identity(notice));
        if (logged != logged_.end() && logged->second > 0) {
            // The log holds this payment from an earlier run; a second notice of the same key
            // and amount is a payment of its own unless the log holds it twice.
            --logged->second;
            recorded_.insert(std::move(identity));
            return std::nullopt;
        }
        recorded_.insert(std::move(identity));
    }
    RecordedPayment payment;
    payment.notice = notice;
    payment.counter = counter_;
    payment.display_record = display_record(counter_, notice);
    payment.file_record = file_record(counter_, notice);
    payment.bill_log_path = bill_log_path(settings_.data_folder, nick_name_, date_);
    // The record is on the disk before the counter moves: a crash between the two leaves a
    // record that the next start sees (and numbers after), never a number without a record.
    payment.file_written = append_bill_record(payment.bill_log_path, payment.file_record);
    if (counter_ < INT_MAX) {
        ++counter_;
    }
    payment.counter_stored = settings_.store_counter && settings_.store_counter(date_, counter_);
    return payment;
}

} // namespace qinghe
