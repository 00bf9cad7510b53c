/*
 * Runs one http_visit request: the URL is rebuilt from its parts, and the caller's header text
 * gets the defaults and a Cookie line. After perform_request, the completed headers, the body
 * sent, the response head and the bounded cookies go back through the caller's pointers.
 */
#include "http/cookie_text.h"
#include "http/http_request.h"
#include "http/request_engine.h"
#include "http/request_headers.h"
#include "http/url_parts.h"

namespace qinghe {

namespace {

/// What the header text holds when no response head could be read.
constexpr std::size_t kHeaderBufferSize = 5000;

// The agent named by the caller's header text, or the default one.
Text user_agent_of(const Text& headers) {
    // Without any "User-Agent:" in the caller's text the default agent is sent.
    if (!contains(headers, "User-Agent:", true)) {
        return Text(kIeUserAgent);
    }
    // Otherwise the agent is the text from there to the next CR LF, spaces trimmed; when that is
    // empty, it is all that follows the first colon of the whole header text.
    Text agent = trim_spaces(text_between(headers, "User-Agent:", "\r\n"));
    if (agent.empty()) {
        const std::size_t colon = find_text(headers, ":");
        agent = trim_spaces(std::string_view(headers).substr(colon + 1));
    }
    return agent;
}

Text completed_headers(const Text& headers, const Text& url, const Text* cookies) {
    Text completed = with_default_headers(headers, url, false);
    if (cookies != nullptr && !cookies->empty()) {
        completed += "\r\nCookie: " + *cookies;
    }
    return completed;
}

// A failure at any step but connect, response or read counts as one before sending: the reply then
// holds only the error, and no caller variable is written.
bool failed_before_sending(EngineStep step) {
    return step != EngineStep::none && step != EngineStep::connect &&
           step != EngineStep::response && step != EngineStep::read;
}

} // namespace

HttpReply http_visit(const Text& url, const HttpVisitOptions& options) {
    const int method = method_number(options.method, kMethodHead);
    Text no_headers;
    const Text& caller_headers = options.headers != nullptr ? *options.headers : no_headers;

    EngineRequest request;
    request.url = (url_is_https(url) ? "https://" : "http://") + url_host(url) + ":" +
                  std::to_string(url_port(url)) + url_path(url);
    request.method = method_name(method);
    request.user_agent = user_agent_of(caller_headers);
    const Text headers = completed_headers(caller_headers, url, options.cookies);
    request.header_lines = header_lines(headers);
    Bytes body = options.byte_body != nullptr ? *options.byte_body : Bytes{};
    // GET sends no body; otherwise an empty byte body falls back to the text. POST always sends
    // one, even when empty; HEAD only when it has bytes.
    if (method != kMethodGet) {
        if (body.empty()) {
            body = to_bytes(options.body);
        }
        request.send_body = method == kMethodPost || !body.empty();
        request.body = body;
    }
    request.follow_redirects = !options.no_redirect;
    request.proxy = options.proxy;
    request.timeouts.connect_ms = kHttpVisitConnectTimeoutMs;
    request.timeouts.total_ms =
        options.time_limit_ms > 0 ? options.time_limit_ms : kHttpVisitTotalTimeoutMs;
    request.cancel = options.cancel;
    request.ca_file = options.ca_file;

    EngineResult result = perform_request(request);

    HttpReply reply;
    reply.error = result.error;
    if (failed_before_sending(result.failed_step)) {
        return reply;
    }
    if (options.headers != nullptr) {
        *options.headers = headers;
    }
    if (method != kMethodGet && options.byte_body != nullptr) {
        *options.byte_body = body;
    }

    // A reply given up for its size is handled as one whose head never came.
    const bool taken = result.headers_complete && !result.too_large;
    // Without a taken head, 5000 spaces take its place: they hold no Set-Cookie line, and they are
    // what response_headers receives.
    Text block = taken ? std::move(result.header_block) : Text(kHeaderBufferSize, ' ');
    Text fresh = fit_new_cookies(options.cookies, collect_set_cookies(block));
    if (options.response_headers != nullptr) {
        *options.response_headers = block;
    }
    if (options.cookies != nullptr) {
        cookie_merge(*options.cookies, fresh);
    }
    if (options.new_cookies != nullptr) {
        *options.new_cookies = fresh;
    }

    reply.too_large = result.too_large;
    reply.received = taken;
    reply.status = taken ? result.status : 0;
    if (taken) {
        reply.body = std::move(result.body);
    }
    return reply;
}

} // namespace qinghe
