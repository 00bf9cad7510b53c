#pragma once

// The bill log: one file per account and day in the data folder, named after the account's
// nickname and the date, holding one line per payment ("<counter>  时间<time>  金额<amount>
// 交易单号<key>" and CR LF), in GBK.

#include "util/text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qinghe {

/// The bill log's file name (GBK): nickname + date text + "账单详情.txt". The nickname comes
/// from the network, so every character that could leave the folder or make the name unusable
/// becomes "_": "/", "\\", ":", "*", "?", '"', "<", ">", "|", control characters and bytes that
/// start no GBK character; a nickname of nothing but dots becomes as many "_". Trail bytes of
/// double-byte characters are never taken for such characters. Only the first 64 characters
/// of the nickname are used, so that the name stays within what file systems take.
Text bill_log_file_name(const Text& nick_name, const Text& date_text);

/// The UTF-8 path of the bill log in `data_folder` (UTF-8). A character of the name that has
/// no Unicode form becomes "_" as well.
std::string bill_log_path(const std::string& data_folder, const Text& nick_name,
                          const Text& date_text);

/// Appends one record to the bill log at `path` (created when missing) in one write and waits
/// until it is on the disk. A record that would otherwise continue a torn last line (one that
/// a crash cut short) starts on a line of its own. False when the file cannot be opened,
/// written or flushed.
bool append_bill_record(const std::string& path, std::string_view record);

/// The whole bill log at `path`; empty when there is none or it cannot be read.
Text read_bill_log(const std::string& path);

/// What tells one logged payment from another: its amount and key, and its counter (-1 when
/// the line starts with no usable number).
struct LoggedBill {
    Text amount;
    Text key;
    int counter = -1;

    bool operator==(const LoggedBill&) const = default;
};

/// The record in one log line (without its CR LF); nothing for a line that is no record.
std::optional<LoggedBill> read_bill_line(std::string_view line);

/// The records of a bill log's bytes, in order: every whole line (ending in CR LF) that is a
/// record. A torn last line without CR LF is left out.
std::vector<LoggedBill> logged_bills(std::string_view log);

} // namespace qinghe
