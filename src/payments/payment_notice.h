#pragma once

#include "util/text.h"
#include "wechat/web_message.h"

#include <optional>

namespace qinghe {

/// The fields of one WeChat Pay notice of a received payment, as cut out of the message.
struct PaymentNotice {
    /// The amount exactly as the notice writes it ("0.01", "128.50").
    Text amount;
    /// The running total of the day as the notice words it; may be empty.
    Text summary;
    /// When the payment was made, "2018-5-23 14:05:09" (personal code) or as the notice writes
    /// it (merchant code); may be empty.
    Text time_text;
    /// What tells this payment from others: the timestamp of a personal-code notice, the
    /// transaction number of a merchant-code one; may be empty.
    Text key;
    /// Whether the notice has the merchant-code layout (transaction number, no timestamp).
    bool merchant_layout = false;
};

/// The payment a message announces; nothing for another type than "49" or an empty amount.
/// The fields are cut out of the content as it came (HTML entities left as they are).
std::optional<PaymentNotice> recognise_payment(const WebMessage& message);

/// The line of the window's bill list for a payment:
/// "序号：<counter>  时间：<time>  金额：<amount>  交易单号：<key>\r\n".
Text display_record(int counter, const PaymentNotice& notice);
/// The line of the bill log for a payment: "<counter>  时间<time>  金额<amount> 交易单号<key>\r\n".
Text file_record(int counter, const PaymentNotice& notice);

/// The words spoken for a payment of `amount`: `announcement_opening`, the amount in words
/// (`amount_to_speech`), `announcement_closing`.
Text announcement_text(const Text& amount);

/// "微信收款到账、" and "，欢迎再次光临！" in GBK (defined where GBK literals are compiled).
extern const std::string_view announcement_opening;
extern const std::string_view announcement_closing;

} // namespace qinghe
