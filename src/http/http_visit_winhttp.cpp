#include "http/cookie_text.h"
#include "http/http_request.h"
#include "http/request_engine.h"
#include "http/request_headers.h"
#include "util/codec.h"
#include "util/regex_matcher.h"

#include <algorithm>
#include <iterator>

namespace qinghe {

namespace {

constexpr const char* kCharsetPattern = R"(<meta.+?charset=[^\w]?([-\w]+))";
constexpr std::size_t kCharsetSearchLength = 1024;
/// The status text starts at the 10th character of the status line ("HTTP/1.1 200 OK").
constexpr std::size_t kStatusTextOffset = 9;

// Numbered messages of the steps that can fail.
constexpr const char* kMessageBadUrl = "701 解析URL地址失败!";
constexpr const char* kMessageNoSession = "702 创建WinHttp会话失败!";
constexpr const char* kMessageTimeouts = "705 设置超时时间失败!";
constexpr const char* kMessageCredentials = "706 设置服务器凭证失败!";
constexpr const char* kMessageProxyCredentials = "707 设置代理凭证失败!";
constexpr const char* kMessageRedirect = "709 重定向设置失败!";
constexpr const char* kMessageHeaders = "710 设置协议头失败!";
constexpr const char* kMessageSendFailed = "711 发送请求失败!";
constexpr const char* kMessageNoResponse = "712 服务器未响应!";
constexpr const char* kMessageReadFailed = "713 读取数据失败!";

const char* message_for(EngineStep step) {
    switch (step) {
    case EngineStep::none:
        return "";
    case EngineStep::session:
        return kMessageNoSession;
    case EngineStep::url:
        return kMessageBadUrl;
    case EngineStep::timeouts:
        return kMessageTimeouts;
    case EngineStep::credentials:
        return kMessageCredentials;
    case EngineStep::proxy_credentials:
        return kMessageProxyCredentials;
    case EngineStep::redirect:
        return kMessageRedirect;
    case EngineStep::headers:
        return kMessageHeaders;
    case EngineStep::connect:
        return kMessageSendFailed;
    case EngineStep::response:
        return kMessageNoResponse;
    case EngineStep::read:
        return kMessageReadFailed;
    }
    return "";
}

/// A default header line and how the caller's text is searched for its header.
struct DefaultLine {
    /// What is searched, the space after the colon included where it belongs.
    std::string_view name;
    bool ignore_case;
    std::string line;
};

// The default lines, in the order they are added; each ends in CR LF.
const std::vector<DefaultLine>& default_lines() {
    static const std::vector<DefaultLine> lines = [] {
        const auto line = [](std::string_view name, std::string_view value) {
            return std::string(name) + ": " + std::string(value) + "\r\n";
        };
        return std::vector<DefaultLine>{
            {"User-Agent: ", true, line("User-Agent", kTridentUserAgent)},
            {"Accept: ", true, line("Accept", kAcceptPages)},
            {"Accept-Encoding: ", true, line("Accept-Encoding", "gbk, GB2312")},
            {"Accept-Language: ", true, line("Accept-Language", kAcceptLanguage)},
            {"Content-Type:", false, line("Content-Type", kFormContentType)},
            {"Cache-Control: ", true, line("Cache-Control", "no-cache")},
        };
    }();
    return lines;
}

// The caller's header lines followed by every default line whose header they lack.
Text completed_headers(const Text& caller_headers, const Text* cookies) {
    Text headers = caller_headers.empty() ? Text() : caller_headers + "\r\n";
    // Every search looks at the header text as it stands after the lines added before it.
    for (const DefaultLine& line : default_lines()) {
        if (!contains(headers, line.name, line.ignore_case)) {
            headers += line.line;
        }
    }
    if (!contains(headers, "Cookie: ", true) && cookies != nullptr && !cookies->empty()) {
        headers += "Cookie: " + *cookies + "\r\n";
    }
    return headers;
}

Text status_text(const Text& block) {
    const std::size_t end = find_text(block, "\r\n");
    const std::size_t line_end = end == Text::npos ? block.size() : end;
    return line_end > kStatusTextOffset
               ? block.substr(kStatusTextOffset, line_end - kStatusTextOffset)
               : Text();
}

// Names under which pages declare code page 936, the program's own text: GB2312 pages are
// written in it too, so a character only GBK has stays as it is instead of becoming "?".
bool is_code_page_936(const Text& lower_name) {
    static constexpr std::string_view names[] = {
        "gbk",     "gb2312",     "cp936",    "ms936",           "windows-936", "x-gbk",
        "gb_2312", "gb_2312-80", "csgb2312", "csiso58gb231280", "chinese",     "iso-ir-58",
    };
    return std::find(std::begin(names), std::end(names), lower_name) != std::end(names);
}

// The page decoded from the charset its HTML declares; undeclared, GBK and unknown charsets
// leave the bytes as they are.
Text page_text(const Bytes& body) {
    Text page = to_text(body);
    RegexMatcher matcher;
    matcher.search(kCharsetPattern, std::string_view(page).substr(0, kCharsetSearchLength));
    const Text charset = matcher.submatch_text(1, 1);
    const Text name = ascii_lower(charset);
    if (charset.empty() || is_code_page_936(name)) {
        return page;
    }
    if (name == "utf-8" || name == "utf8") {
        return utf8_to_gbk(page);
    }
    std::optional<Text> converted = charset_to_gbk(page, charset);
    return converted ? std::move(*converted) : page;
}

} // namespace

Text http_visit_winhttp(const Text& url, const WinHttpOptions& options, HttpReply* reply) {
    const int method = method_number(options.method, kMethodPut);
    const long timeout =
        options.timeout_seconds > 0 ? options.timeout_seconds : kWinHttpDefaultTimeoutSeconds;

    EngineRequest request;
    request.url = url;
    request.method = method_name(method);
    request.timeouts = {timeout * 1000, timeout, kTotalLimitPerTimeout * timeout * 1000};
    if (!options.user.empty() && !options.password.empty()) {
        request.user = options.user;
        request.password = options.password;
    }
    request.proxy = options.proxy;
    if (!options.proxy_user.empty() && !options.proxy_password.empty()) {
        request.proxy_user = options.proxy_user;
        request.proxy_password = options.proxy_password;
    }
    request.follow_redirects = !options.no_redirect;
    request.header_lines = header_lines(completed_headers(options.headers, options.cookies));
    request.body = to_bytes(options.body);
    request.send_body = method == kMethodPost || method == kMethodPut || !request.body.empty();
    request.cancel = options.cancel;
    request.ca_file = options.ca_file;

    EngineResult result = perform_request(request);

    if (reply != nullptr) {
        *reply = HttpReply{};
        reply->error = result.error;
        reply->too_large = result.too_large;
    }
    if (!result.ok() && options.message != nullptr) {
        // Reading stopped at the size limit, wherever it was.
        *options.message = result.too_large ? kMessageReadFailed : message_for(result.failed_step);
    }
    // A reply given up for its size is not taken: nothing else is written.
    if (!result.headers_complete || result.too_large) {
        return Text();
    }

    Text block = result.header_block;
    if (options.message != nullptr) {
        *options.message = status_text(block);
    }
    Text fresh = options.new_cookies != nullptr ? *options.new_cookies : Text();
    fresh += fit_new_cookies(options.cookies, collect_set_cookies(block));
    if (options.response_headers != nullptr) {
        *options.response_headers = block;
    }
    for (const Text& line : split_text(block, "\r\n")) {
        if (options.location != nullptr && starts_with(line, "Location: ", true)) {
            *options.location = line.substr(10);
        }
    }
    if (options.cookies != nullptr) {
        cookie_merge(*options.cookies, fresh);
    }
    if (options.new_cookies != nullptr) {
        *options.new_cookies = fresh;
    }
    if (options.body_bytes != nullptr) {
        *options.body_bytes = result.body;
    }
    if (reply != nullptr) {
        reply->received = true;
        reply->status = result.status;
        reply->body = result.body;
    }
    return page_text(result.body);
}

} // namespace qinghe
