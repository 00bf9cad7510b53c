#include "payments/payment_notice.h"

#include "payments/money_words.h"
#include "payments/timestamps.h"

#include <string>

namespace qinghe {

namespace {

// A field as it may stand inside one record line: a line break that a server put into a field
// would split the record in two, in the list and in the log, and the log is read back line by
// line. CR and LF are never trail bytes of a GBK character, so this cannot break one.
Text one_line(const Text& field) {
    Text line = field;
    for (char& c : line) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return line;
}

} // namespace

std::optional<PaymentNotice> recognise_payment(const WebMessage& message) {
    if (message.msg_type != "49") {
        return std::nullopt;
    }
    const Text& content = message.content;
    PaymentNotice notice;
    notice.amount = text_between(content, "收款金额：￥", "<br/");
    if (notice.amount.empty()) {
        return std::nullopt;
    }
    const Text timestamp = text_between(content, "timestamp=", "&amp");
    if (!timestamp.empty()) {
        notice.summary = text_between(content, ">汇总：", "<br/");
        notice.time_text = bill_time_text(timestamp);
        notice.key = timestamp;
    } else {
        notice.summary = text_between(content, "截止该单，", "，可点击查看详情");
        notice.time_text = text_between(content, "买单时间：", "<br/");
        notice.key = text_between(content, "交易单号：", "<br/");
        notice.merchant_layout = true;
    }
    return notice;
}

Text display_record(int counter, const PaymentNotice& notice) {
    return "序号：" + std::to_string(counter) + "  时间：" + one_line(notice.time_text) +
           "  金额：" + one_line(notice.amount) + "  交易单号：" + one_line(notice.key) + "\r\n";
}

Text file_record(int counter, const PaymentNotice& notice) {
    return std::to_string(counter) + "  时间" + one_line(notice.time_text) + "  金额" +
           one_line(notice.amount) + "  交易单号" + one_line(notice.key) + "\r\n";
}

constexpr std::string_view announcement_opening = "微信收款到账、";
constexpr std::string_view announcement_closing = "，欢迎再次光临！";

Text announcement_text(const Text& amount) {
    return Text(announcement_opening) + amount_to_speech(amount) + Text(announcement_closing);
}

} // namespace qinghe
