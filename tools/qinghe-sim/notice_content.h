#pragma once

#include <cstddef>
#include <string>

namespace qinghe::sim {

/// Content of a WeChat Pay notice for a personal payment code, in the web client's encoding
/// (HTML-escaped XML, line breaks as "<br/>"). `summary` is the text after "汇总：".
std::string personal_notice_content(const std::string& amount, const std::string& summary,
                                    long long timestamp, const std::string& open_id);

/// Content of a WeChat Pay notice for a merchant payment code: amount, transaction number,
/// payment time ("2018-05-23 14:05:09") and the summary between "截止该单，" and
/// "，可点击查看详情".
std::string merchant_notice_content(const std::string& amount, const std::string& trade_no,
                                    const std::string& pay_time, const std::string& summary);

/// The usual summary texts of the two layouts after `count` payments totalling `total` ("36.50").
std::string personal_summary(int count, const std::string& total);
std::string merchant_summary(int count, const std::string& total);

/// Content of an image message whose picture is `length` bytes long.
std::string image_message_content(std::size_t length, const std::string& md5);

/// Content of a friend request from `nick_name` with the greeting `greeting`.
std::string friend_request_content(const std::string& user_name, const std::string& nick_name,
                                   const std::string& greeting, const std::string& ticket);

/// Amount text in cents ("12.5" and "12.50" give 1250); -1 when it is not an amount.
long long amount_cents(const std::string& amount);
/// Cents as an amount text with two decimals.
std::string cents_text(long long cents);
/// Local time of a unix time as "2018-05-23 14:05:09".
std::string local_time_text(long long unix_seconds);

} // namespace qinghe::sim
