#include "http/cookie_text.h"
#include "http/http_request.h"
#include "http/request_engine.h"
#include "util/codec.h"
#include "util/regex_matcher.h"

namespace qinghe {

namespace {

constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "PUT"};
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

// The caller's header lines followed by every default line whose header they lack.
Text completed_headers(const Text& caller_headers, const Text* cookies) {
    Text headers = caller_headers.empty() ? Text() : caller_headers + "\r\n";
    struct Default {
        const char* name;
        bool ignore_case;
        const char* line;
    };
    static constexpr Default defaults[] = {
        {"User-Agent: ", true,
         "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"},
        {"Accept: ", true, "Accept: text/html, application/xhtml+xml, */*\r\n"},
        {"Accept-Encoding: ", true, "Accept-Encoding: gbk, GB2312\r\n"},
        {"Accept-Language: ", true, "Accept-Language: zh-cn\r\n"},
        {"Content-Type:", false, "Content-Type: application/x-www-form-urlencoded\r\n"},
        {"Cache-Control: ", true, "Cache-Control: no-cache\r\n"},
    };
    // Every search looks at the header text as it stands after the lines added before it.
    for (const Default& line : defaults) {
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

// The page decoded from the charset its HTML declares; undeclared, GBK and unknown charsets
// leave the bytes as they are.
Text page_text(const Bytes& body) {
    Text page = to_text(body);
    RegexMatcher matcher;
    matcher.search(kCharsetPattern, std::string_view(page).substr(0, kCharsetSearchLength));
    const Text charset = matcher.submatch_text(1, 1);
    if (charset.empty() || charset == "gbk" || charset == "gb2312") {
        return page;
    }
    const Text name = ascii_lower(charset);
    if (name == "utf-8" || name == "utf8") {
        return utf8_to_gbk(page);
    }
    std::optional<Text> converted = charset_to_gbk(page, charset);
    return converted ? std::move(*converted) : page;
}

} // namespace

Text http_visit_winhttp(const Text& url, const WinHttpOptions& options, HttpReply* reply) {
    const int method = options.method >= 0 && options.method <= 3 ? options.method : 0;
    const long timeout =
        options.timeout_seconds > 0 ? options.timeout_seconds : kWinHttpDefaultTimeoutSeconds;

    EngineRequest request;
    request.url = url;
    request.method = kMethods[method];
    request.timeouts = {timeout * 1000, timeout, 0};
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
    for (Text& line : split_text(completed_headers(options.headers, options.cookies), "\r\n")) {
        if (!line.empty()) {
            request.header_lines.push_back(std::move(line));
        }
    }
    request.body = to_bytes(options.body);
    request.send_body = method == 1 || method == 3 || !request.body.empty();
    request.cancel = options.cancel;
    request.ca_file = options.ca_file;

    EngineResult result = perform_request(request);

    if (reply != nullptr) {
        *reply = HttpReply{};
        reply->error = result.error;
    }
    if (!result.ok() && options.message != nullptr) {
        *options.message = message_for(result.failed_step);
    }
    if (!result.headers_complete) {
        return Text();
    }

    Text block = result.header_block;
    if (options.message != nullptr) {
        *options.message = status_text(block);
    }
    Text fresh = options.new_cookies != nullptr ? *options.new_cookies : Text();
    fresh += collect_set_cookies(block);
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
