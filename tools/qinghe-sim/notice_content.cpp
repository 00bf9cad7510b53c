/*
 * Builds the text bodies the simulator puts into messages: two kinds of payment notice from fixed
 * templates with placeholders, the running daily summary line each notice carries, image and
 * friend-request message contents, and the conversions between amount text, integer cents and
 * local time text. The bodies are escaped XML with "<br/>" where lines break, so callers insert
 * the results into messages without further encoding. Callers first turn an amount into cents with
 * amount_cents, add cents up, and format totals back with cents_text before passing them to a
 * summary function and on into a notice.
 */
#include "notice_content.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace qinghe::sim {

namespace {

// The next search starts after the inserted text, so a replacement containing the placeholder
// itself is not expanded again. An empty `from` would never advance, but every caller here passes
// a non-empty placeholder.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The personal-code notice as the web client delivers it; {AMOUNT}, {SUMMARY}, {TIMESTAMP} and
// {OPENID} are filled in.
const char* const personal_template =
    "&lt;msg&gt;<br/>&lt;appmsg appid=\"\" sdkver=\"0\"&gt;<br/>"
    "&lt;title&gt;&lt;![CDATA[微信支付收款{AMOUNT}元]]&gt;&lt;/title&gt;<br/>"
    "&lt;des&gt;&lt;![CDATA[收款金额：￥{AMOUNT}<br/>汇总：{SUMMARY}<br/>"
    "备注：收款成功，已存入零钱。点击可查看详情]]&gt;&lt;/des&gt;<br/>"
    "&lt;action&gt;&lt;/action&gt;<br/>&lt;type&gt;5&lt;/type&gt;<br/>"
    "&lt;showtype&gt;1&lt;/showtype&gt;<br/>&lt;soundtype&gt;0&lt;/soundtype&gt;<br/>"
    "&lt;content&gt;&lt;![CDATA[]]&gt;&lt;/content&gt;<br/>"
    "&lt;contentattr&gt;0&lt;/contentattr&gt;<br/>"
    "&lt;url&gt;&lt;![CDATA[https://payapp.weixin.qq.com/payf2f/"
    "jumpf2fbill?timestamp={TIMESTAMP}&amp;openid={OPENID}]]&gt;&lt;/url&gt;<br/>"
    "&lt;lowurl&gt;&lt;![CDATA[]]&gt;&lt;/lowurl&gt;<br/>&lt;appattach&gt;<br/>"
    "&lt;totallen&gt;0&lt;/totallen&gt;<br/>&lt;attachid&gt;&lt;/attachid&gt;<br/>"
    "&lt;fileext&gt;&lt;/fileext&gt;<br/>&lt;/appattach&gt;<br/>&lt;extinfo&gt;&lt;/extinfo&gt;<br/"
    ">"
    "&lt;sourceusername&gt;&lt;![CDATA[]]&gt;&lt;/sourceusername&gt;<br/>"
    "&lt;sourcedisplayname&gt;&lt;![CDATA[]]&gt;&lt;/sourcedisplayname&gt;<br/>"
    "&lt;mmreader&gt;<br/>&lt;category type=\"0\" count=\"1\"&gt;<br/>"
    "&lt;name&gt;&lt;![CDATA[微信支付]]&gt;&lt;/name&gt;<br/>&lt;topnew&gt;<br/>"
    "&lt;cover&gt;&lt;![CDATA[]]&gt;&lt;/cover&gt;<br/>&lt;width&gt;0&lt;/width&gt;<br/>"
    "&lt;height&gt;0&lt;/height&gt;<br/>"
    "&lt;digest&gt;&lt;![CDATA[收款金额：￥{AMOUNT}<br/>汇总：{SUMMARY}<br/>"
    "备注：收款成功，已存入零钱。点击可查看详情]]&gt;&lt;/digest&gt;<br/>"
    "&lt;/topnew&gt;<br/>&lt;/category&gt;<br/>&lt;publisher&gt;<br/>"
    "&lt;username&gt;&lt;![CDATA[wxzhifu]]&gt;&lt;/username&gt;<br/>"
    "&lt;nickname&gt;&lt;![CDATA[微信支付]]&gt;&lt;/nickname&gt;<br/>"
    "&lt;/publisher&gt;<br/>&lt;/mmreader&gt;<br/>&lt;/appmsg&gt;<br/>"
    "&lt;fromusername&gt;&lt;![CDATA[gh_3dfda90e39d6]]&gt;&lt;/fromusername&gt;<br/>"
    "&lt;appinfo&gt;<br/>&lt;version&gt;0&lt;/version&gt;<br/>"
    "&lt;appname&gt;&lt;![CDATA[微信支付]]&gt;&lt;/appname&gt;<br/>&lt;/appinfo&gt;<br/>"
    "&lt;/msg&gt;";

// The merchant-code notice; {AMOUNT}, {TRADENO}, {PAYTIME}, {SUMMARY} and {TRANSID} are filled in.
const char* const merchant_template =
    "&lt;msg&gt;<br/>&lt;appmsg appid=\"\" sdkver=\"0\"&gt;<br/>"
    "&lt;title&gt;&lt;![CDATA[收款到账通知]]&gt;&lt;/title&gt;<br/>"
    "&lt;des&gt;&lt;![CDATA[收款金额：￥{AMOUNT}<br/>交易单号：{TRADENO}<br/>"
    "买单时间：{PAYTIME}<br/>截止该单，{SUMMARY}，可点击查看详情]]&gt;&lt;/des&gt;<br/>"
    "&lt;action&gt;&lt;/action&gt;<br/>&lt;type&gt;5&lt;/type&gt;<br/>"
    "&lt;showtype&gt;1&lt;/showtype&gt;<br/>&lt;content&gt;&lt;![CDATA[]]&gt;&lt;/content&gt;<br/>"
    "&lt;url&gt;&lt;![CDATA[https://wx.tenpay.com/cgi-bin/mmpayweb-bin/"
    "jumpuserroll?trans_id={TRANSID}&amp;accid=085e9858e9583af57dffdb56d]]&gt;&lt;/url&gt;<br/>"
    "&lt;lowurl&gt;&lt;![CDATA[]]&gt;&lt;/lowurl&gt;<br/>&lt;/appmsg&gt;<br/>"
    "&lt;fromusername&gt;&lt;![CDATA[gh_f0a92aa7146c]]&gt;&lt;/fromusername&gt;<br/>"
    "&lt;/msg&gt;";

} // namespace

// The amount appears three times and the summary twice in the template, and every occurrence is
// replaced. Values go in as given, with no escaping, and the timestamp is written as a plain
// decimal integer.
std::string personal_notice_content(const std::string& amount, const std::string& summary,
                                    long long timestamp, const std::string& open_id) {
    std::string text = personal_template;
    replace_all(text, "{AMOUNT}", amount);
    replace_all(text, "{SUMMARY}", summary);
    replace_all(text, "{TIMESTAMP}", std::to_string(timestamp));
    replace_all(text, "{OPENID}", open_id);
    return text;
}

std::string merchant_notice_content(const std::string& amount, const std::string& trade_no,
                                    const std::string& pay_time, const std::string& summary) {
    std::string text = merchant_template;
    replace_all(text, "{AMOUNT}", amount);
    replace_all(text, "{TRADENO}", trade_no);
    replace_all(text, "{PAYTIME}", pay_time);
    replace_all(text, "{SUMMARY}", summary);
    // The transaction id is "1000" followed by the trade number minus its first four characters.
    // "4200001234" gives "1000001234". A number of four or fewer characters is kept whole, so
    // "1234" gives "10001234".
    replace_all(text, "{TRANSID}", "1000" + trade_no.substr(trade_no.size() > 4 ? 4 : 0));
    return text;
}

// Fills the count and the total text into fixed wording. The total is expected already formatted,
// as cents_text gives it, and follows a currency sign.
std::string personal_summary(int count, const std::string& total) {
    return "今日第" + std::to_string(count) + "笔收款，共计￥" + total;
}

std::string merchant_summary(int count, const std::string& total) {
    return "今日已收款" + std::to_string(count) + "笔，共计￥" + total;
}

// `length` fills both the length and the thumbnail length, and the thumbnail size is fixed at 64
// by 48. md5 is inserted as given.
std::string image_message_content(std::size_t length, const std::string& md5) {
    return "&lt;?xml version=\"1.0\"?&gt;<br/>&lt;msg&gt;<br/>&lt;img length=\"" +
           std::to_string(length) + "\" hdlength=\"0\" md5=\"" + md5 + "\" cdnthumblength=\"" +
           std::to_string(length) +
           "\" cdnthumbheight=\"48\" cdnthumbwidth=\"64\" encryver=\"1\" /&gt;<br/>"
           "&lt;/msg&gt;<br/>";
}

// The encrypted user name is "v1_" plus the ticket without its first three characters, so "v2_abc"
// gives "v1_abc@stranger". A ticket shorter than three characters makes substr throw
// std::out_of_range.
std::string friend_request_content(const std::string& user_name, const std::string& nick_name,
                                   const std::string& greeting, const std::string& ticket) {
    return "&lt;msg fromusername=\"" + user_name + "\" encryptusername=\"v1_" + ticket.substr(3) +
           "@stranger\" fromnickname=\"" + nick_name + "\" content=\"" + greeting +
           "\" fullpy=\"\" shortpy=\"\" imagestatus=\"3\" scene=\"30\" country=\"CN\" "
           "province=\"\" city=\"\" sign=\"\" percard=\"1\" sex=\"0\" alias=\"\" "
           "weibo=\"\" albumflag=\"0\" albumstyle=\"0\" albumbgimgid=\"\" snsflag=\"1\" "
           "bigheadimgurl=\"\" smallheadimgurl=\"\" ticket=\"" +
           ticket +
           "\" opcode=\"2\" googlecontact=\"\" qrticket=\"\" chatroomusername=\"\" "
           "sourceusername=\"\" sourcenickname=\"\"&gt;&lt;brandlist count=\"0\" "
           "ver=\"0\"&gt;&lt;/brandlist&gt;&lt;/msg&gt;";
}

// Accepts digits with at most one dot and at most two digits after it, and returns -1 for empty
// text, any other character, a second dot or a third decimal digit. "12.5" gives 1250 through the
// one-decimal scaling, "12." gives 1200, ".05" gives 5 and "1.234" gives -1. Checking after each
// digit caps units at 100000000000, so units * 100 cannot overflow.
long long amount_cents(const std::string& amount) {
    long long units = 0;
    long long cents = 0;
    int decimals = -1;
    if (amount.empty()) {
        return -1;
    }
    for (const char c : amount) {
        if (c == '.' && decimals < 0) {
            decimals = 0;
        } else if (std::isdigit(static_cast<unsigned char>(c)) && decimals < 2) {
            if (decimals < 0) {
                units = units * 10 + (c - '0');
                if (units > 100000000000LL) {
                    return -1;
                }
            } else {
                cents = cents * 10 + (c - '0');
                ++decimals;
            }
        } else {
            return -1;
        }
    }
    // A single decimal digit means tenths, so it is scaled to cents.
    if (decimals == 1) {
        cents *= 10;
    }
    return units * 100 + cents;
}

// For the non-negative cents amount_cents produces, writes two decimals: 1250 gives "12.50" and 5
// gives "0.05".
std::string cents_text(long long cents) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
    return buffer;
}

// Uses the process's local time zone via POSIX localtime_r. The 19-character "year-month-day
// hours:minutes:seconds" text fits the 32-byte buffer.
std::string local_time_text(long long unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

} // namespace qinghe::sim
