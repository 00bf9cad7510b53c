/*
 * Runs one http_visit_object request: the time-out in seconds becomes engine limits, and proxy
 * credentials go to the proxy or to the server. The header text is rebuilt as a set of named
 * headers with the Cookie first. Afterwards the head without its status line is reported, and the
 * reply's cookies are merged into the caller's text or a local one.
 */
#include "http/cookie_text.h"
#include "http/http_request.h"
#include "http/request_engine.h"
#include "http/request_headers.h"

#include <algorithm>

namespace qinghe {

namespace {

constexpr int kKeepEngineTimeouts = -1;
constexpr int kCredentialsForServer = 0;

// E.g. 0 gives 15 s: connect 15000 ms, 15 s per wait and 30000 ms in all; 20 gives 20000, 20 and
// 40000. -1 is tested first, since it is also below 1.
RequestTimeouts timeouts_for(int seconds) {
    if (seconds == kKeepEngineTimeouts) {
        return {kObjectEngineConnectTimeoutMs, kObjectEngineIdleTimeoutSeconds,
                kObjectEngineTotalTimeoutMs};
    }
    const long each = seconds < 1 ? kObjectDefaultTimeoutSeconds : seconds;
    return {each * 1000, each, kTotalLimitPerTimeout * each * 1000};
}

/// Request headers set one by one: a name set again replaces the earlier value in its place,
/// an empty value removes the header.
class HeaderSet {
public:
    void set(const Text& name, const Text& value) {
        if (name.empty()) {
            return;
        }
        // Names match ignoring ASCII case, so a later "cookie" replaces "Cookie" in its place and
        // keeps the first spelling.
        const auto same = [&](const auto& entry) {
            return ascii_lower(entry.first) == ascii_lower(name);
        };
        const auto found = std::find_if(entries_.begin(), entries_.end(), same);
        if (value.empty()) {
            if (found != entries_.end()) {
                entries_.erase(found);
            }
        } else if (found != entries_.end()) {
            found->second = value;
        } else {
            entries_.emplace_back(name, value);
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& [name, value] : entries_) {
            out.push_back(name + ": " + value);
        }
        return out;
    }

private:
    std::vector<std::pair<Text, Text>> entries_;
};

// The header lines of a response head without its status line.
Text without_status_line(const Text& block) {
    const std::size_t end = block.find("\r\n");
    return end == Text::npos ? Text() : block.substr(end + 2);
}

} // namespace

HttpReply http_visit_object(const Text& url, const HttpObjectOptions& options) {
    const int method = method_number(options.method, kMethodHead);

    EngineRequest request;
    request.url = url;
    request.method = method_name(method);
    request.timeouts = timeouts_for(options.timeout_seconds);
    if (!options.proxy.empty()) {
        request.proxy = options.proxy;
        if (!options.proxy_user.empty()) {
            // Credentials are used only with a proxy and a proxy user; target 0 sends them as the
            // server's, and any other value as the proxy's.
            if (options.credentials_target == kCredentialsForServer) {
                request.user = options.proxy_user;
                request.password = options.proxy_password;
            } else {
                request.proxy_user = options.proxy_user;
                request.proxy_password = options.proxy_password;
            }
        }
    }
    request.follow_redirects = !options.no_redirect;

    Text caller_headers = options.headers != nullptr ? *options.headers : Text();
    const Text headers = with_default_headers(std::move(caller_headers), url, true);
    HeaderSet header_set;
    // Cookie goes in first, so a Cookie line in the caller's headers replaces it in place, and one
    // with an empty value drops it; lines without a colon are skipped.
    if (options.cookies != nullptr && !options.cookies->empty()) {
        header_set.set("Cookie", *options.cookies);
    }
    for (const Text& line : header_lines(headers)) {
        const std::size_t colon = find_text(line, ":");
        if (colon != Text::npos) {
            header_set.set(trim_spaces(std::string_view(line).substr(0, colon)),
                           trim_spaces(std::string_view(line).substr(colon + 1)));
        }
    }
    request.header_lines = header_set.lines();

    request.body = options.byte_body.empty() ? to_bytes(options.body) : options.byte_body;
    // Unlike http_visit, a GET with a body sends it; POST sends one even when empty.
    request.send_body = method == kMethodPost || !request.body.empty();
    request.cancel = options.cancel;
    request.ca_file = options.ca_file;

    EngineResult result = perform_request(request);

    HttpReply reply;
    reply.error = result.error;
    // Only a session failure returns early. After any other failure the block is empty, so no
    // cookie is taken, but the caller's headers and cookie outputs are still written.
    if (result.failed_step == EngineStep::session) {
        return reply;
    }
    if (options.headers != nullptr) {
        *options.headers = headers;
    }
    Text block = result.ok() ? without_status_line(result.header_block) : Text();
    Text own_cookies;
    // When the caller holds no cookies, a local text lets the merge always run, and new_cookies
    // still gets the bounded text.
    Text& cookies = options.cookies != nullptr ? *options.cookies : own_cookies;
    Text fresh = fit_new_cookies(&cookies, collect_set_cookies(block));
    if (options.response_headers != nullptr) {
        *options.response_headers = block;
    }
    cookie_merge(cookies, fresh);
    if (options.new_cookies != nullptr) {
        *options.new_cookies = fresh;
    }
    reply.too_large = result.too_large;
    if (result.ok()) {
        reply.received = true;
        reply.status = result.status;
        reply.body = std::move(result.body);
    }
    return reply;
}

} // namespace qinghe
