/*
 * Tests recognise_payment, which accepts only web messages of type "49" and takes the amount,
 * summary, time text and key from their content, and the functions that turn a counter and a
 * notice into a display line, a file line or spoken text. Sample notices are read as GBK text from
 * the test data, and variants are made by replace_all edits on them, so each case breaks one
 * marker and shows which field depends on it.
 */
#include "payments/payment_notice.h"
#include "support/scoped_env.h"
#include "support/test_paths.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <optional>

namespace qinghe {
namespace {

Text notice_content(const char* name) {
    // An expectation rather than an assertion: a missing data file is reported but the test goes
    // on with empty content.
    const Text content = test::read_data_gbk(std::string("notices/") + name);
    EXPECT_FALSE(content.empty()) << name;
    return content;
}

// Only the type and the content are set, the two fields these cases vary.
WebMessage message_of(const Text& type, const Text& content) {
    WebMessage message;
    message.msg_type = type;
    message.content = content;
    return message;
}

struct NoticeCase {
    const char* what;
    Text type;
    Text content;
    // Empty when the message must not be taken as a payment.
    std::optional<PaymentNotice> expected;
};

TEST(PaymentNotice, RecognisesPaymentsInRealNoticesAndNothingElse) {
    // Ten-digit timestamps give the hour on the locale's clock; "C" has the 24-hour one.
    test::ScopedEnv locale("LC_ALL", "C");
    const Text personal = notice_content("personal-0.01.txt");
    const Text merchant = notice_content("merchant-12.50.txt");
    // A type other than exactly "49", an amount marker without its end, or an empty amount rejects
    // the message. A missing summary, time or key only leaves that field empty. A timestamp
    // without its end marker turns the notice to the merchant layout, whose fields are then
    // absent. Entities and full-width digits are kept as written.
    const NoticeCase cases[] = {
        {"personal code", "49", personal,
         PaymentNotice{"0.01", "今日第1笔收款，共计￥0.01", "2018-5-23 14:05:09", "1527055509",
                       false}},
        {"personal code, another", "49", notice_content("personal-128.50.txt"),
         PaymentNotice{"128.50", "今日第7笔收款，共计￥356.30", "2018-5-23 18:45:45", "1527072345",
                       false}},
        {"merchant code", "49", merchant,
         PaymentNotice{"12.50", "今日已收款3笔，共计￥36.50", "2018-05-23 14:05:09",
                       "4200000123201805231234567890", true}},
        {"a link to a guide", "49", notice_content("not-payment-link.txt"), std::nullopt},
        {"a transfer", "49", notice_content("not-payment-transfer.txt"), std::nullopt},
        {"payment text in a text message", "1", personal, std::nullopt},
        {"payment text in a picture message", "3", merchant, std::nullopt},
        {"a type that only starts with 49", "490", personal, std::nullopt},
        {"no type", "", personal, std::nullopt},
        {"amount marker without an end", "49", "收款金额：￥0.01 汇总：今日第1笔", std::nullopt},
        {"empty amount", "49", replace_all(personal, "金额：￥0.01<br/", "金额：￥<br/"),
         std::nullopt},
        // The timestamp has no end marker, so the merchant fields are asked for and are absent.
        {"timestamp without its end", "49", replace_all(personal, "&amp;openid", ";openid"),
         PaymentNotice{"0.01", "", "", "", true}},
        {"merchant code without transaction number", "49",
         replace_all(merchant, "交易单号：", "交易号："),
         PaymentNotice{"12.50", "今日已收款3笔，共计￥36.50", "2018-05-23 14:05:09", "", true}},
        {"merchant code without pay time", "49", replace_all(merchant, "买单时间：", ""),
         PaymentNotice{"12.50", "今日已收款3笔，共计￥36.50", "", "4200000123201805231234567890",
                       true}},
        {"personal code without summary", "49", replace_all(personal, ">汇总：", ">合计："),
         PaymentNotice{"0.01", "", "2018-5-23 14:05:09", "1527055509", false}},
        {"entities stay", "49",
         replace_all(merchant, "今日已收款3笔", "今日已收款3笔&lt;b&gt;&amp;"),
         PaymentNotice{"12.50", "今日已收款3笔&lt;b&gt;&amp;，共计￥36.50", "2018-05-23 14:05:09",
                       "4200000123201805231234567890", true}},
        {"full-width amount stays as written", "49",
         replace_all(personal, "金额：￥0.01", "金额：￥１２.３０"),
         PaymentNotice{"１２.３０", "今日第1笔收款，共计￥0.01", "2018-5-23 14:05:09", "1527055509",
                       false}},
    };
    for (const NoticeCase& c : cases) {
        const auto notice = recognise_payment(message_of(c.type, c.content));
        // The assertion stops before expected is dereferenced when only one side has a value.
        ASSERT_EQ(notice.has_value(), c.expected.has_value()) << c.what;
        if (!notice) {
            continue;
        }
        EXPECT_EQ(notice->amount, c.expected->amount) << c.what;
        EXPECT_EQ(notice->summary, c.expected->summary) << c.what;
        EXPECT_EQ(notice->time_text, c.expected->time_text) << c.what;
        EXPECT_EQ(notice->key, c.expected->key) << c.what;
        EXPECT_EQ(notice->merchant_layout, c.expected->merchant_layout) << c.what;
    }
}

struct RecordCase {
    const char* what;
    int counter;
    PaymentNotice notice;
    Text display;
    Text file;
};

TEST(PaymentNotice, RecordsHaveTheirExactBytes) {
    // Records give counter, time, amount and key in that order and leave the summary out. Each \r
    // or \n inside a field becomes a space, so amount "2\r\n" turns into "2" plus two spaces,
    // followed by the usual two-space gap.
    const RecordCase cases[] = {
        {"personal code", 0,
         PaymentNotice{"0.01", "今日第1笔收款，共计￥0.01", "2018-5-23 14:05:09", "1527055509"},
         "序号：0  时间：2018-5-23 14:05:09  金额：0.01  交易单号：1527055509\r\n",
         "0  时间2018-5-23 14:05:09  金额0.01  交易单号1527055509\r\n"},
        {"merchant code", 17,
         PaymentNotice{"12.50", "", "2018-05-23 14:05:09", "4200000123201805231234567890", true},
         "序号：17  时间：2018-05-23 14:05:09  金额：12.50  "
         "交易单号：4200000123201805231234567890\r\n",
         "17  时间2018-05-23 14:05:09  金额12.50  交易单号4200000123201805231234567890\r\n"},
        {"empty fields", 3, PaymentNotice{"1", "", "", ""},
         "序号：3  时间：  金额：1  交易单号：\r\n", "3  时间  金额1  交易单号\r\n"},
        // A line break inside a field would split the record; the summary is not part of it.
        {"line breaks in fields", 5, PaymentNotice{"2\r\n", "a\nb", "x\ry", "k\n1"},
         "序号：5  时间：x y  金额：2    交易单号：k 1\r\n",
         "5  时间x y  金额2    交易单号k 1\r\n"},
    };
    for (const RecordCase& c : cases) {
        EXPECT_EQ(display_record(c.counter, c.notice), c.display) << c.what;
        EXPECT_EQ(file_record(c.counter, c.notice), c.file) << c.what;
    }
}

TEST(PaymentNotice, AnnouncementSpeaksTheAmountBetweenItsFixedWords) {
    // Digits after the point are spoken one by one and trailing zeros are dropped: 128.50 becomes
    // 一百二十八点五. An empty amount still gives 零点零.
    EXPECT_EQ(announcement_text("0.01"), "微信收款到账、零点零一，欢迎再次光临！");
    EXPECT_EQ(announcement_text("128.50"), "微信收款到账、一百二十八点五，欢迎再次光临！");
    EXPECT_EQ(announcement_text(""), "微信收款到账、零点零，欢迎再次光临！");
}

} // namespace
} // namespace qinghe
