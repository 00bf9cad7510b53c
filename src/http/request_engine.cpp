#include "http/request_engine.h"

#include "http/http_request.h"
#include "http/tls_settings.h"

#include <curl/curl.h>
#include <memory>
#include <optional>

namespace qinghe {

namespace {

constexpr int kMaxRedirects = 10;

void init_curl_once() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

/// A URL taken apart by curl's parser.
struct ParsedUrl {
    std::string full;
    /// Lower-case scheme.
    std::string scheme;
    /// Lower-case scheme, host and port ("https://host:443"): what decides whether a redirect
    /// stays with the same server.
    std::string origin;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string out = text;
    curl_free(text);
    return out;
}

// `target` read on its own, or relative to `base` when that is given. Nothing when curl cannot
// make a URL of it.
std::optional<ParsedUrl> parse_url(const std::string& target, const std::string* base = nullptr) {
    UrlHandle url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    unsigned int flags = 0;
    if (base != nullptr) {
        if (curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
        // As curl reads a Location header: spaces and other bytes are encoded, any scheme is
        // read (the caller decides whether to go there).
        flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
    }
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    ParsedUrl parsed;
    parsed.full = url_part(url.get(), CURLUPART_URL);
    parsed.scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
    parsed.origin = parsed.scheme + "://" + ascii_lower(url_part(url.get(), CURLUPART_HOST)) + ":" +
                    url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (parsed.full.empty() || parsed.scheme.empty()) {
        return std::nullopt;
    }
    return parsed;
}

bool is_http_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// Whether a redirect from a page of `from` to `to` may be followed: only to HTTP(S), and never
// from HTTPS down to plain HTTP, which would undo the certificate check.
bool may_redirect(const ParsedUrl& from, const ParsedUrl& to) {
    return is_http_scheme(to.scheme) && !(from.scheme == "https" && to.scheme == "http");
}

/// One request on the way: the first, or one that follows a redirect.
struct Hop {
    ParsedUrl url;
    std::string method;
    bool send_body = false;
    Bytes body;
};

// The request that follows a redirect with `status` to `target`. As browsers do: 303 turns
// every method but HEAD into GET, 301 and 302 turn POST into GET, and a request turned into GET
// drops its body; 307 and 308 repeat the request as it was.
Hop next_hop(const Hop& hop, int status, ParsedUrl target) {
    Hop next = hop;
    next.url = std::move(target);
    const bool to_get = (status == 303 && hop.method != "HEAD") ||
                        ((status == 301 || status == 302) && hop.method == "POST");
    if (to_get) {
        next.method = "GET";
    }
    if (to_get || (status == 303 && hop.method == "HEAD")) {
        next.send_body = false;
        next.body.clear();
    }
    return next;
}

// The status code of a head's status line ("HTTP/1.1 302 Found"), 0 when it has none.
int status_of(std::string_view block) {
    const std::size_t space = block.find(' ');
    if (space == std::string_view::npos) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < block.size() && i < space + 4; ++i) {
        if (block[i] < '0' || block[i] > '9') {
            return 0;
        }
        status = status * 10 + (block[i] - '0');
    }
    return status;
}

// The trimmed value of the first header line of that name (any letter case); nothing when the
// head has no such line. The block's lines end in CR LF.
std::optional<std::string> header_value(std::string_view block, std::string_view name) {
    std::size_t at = block.find("\r\n");
    while (at != std::string_view::npos) {
        const std::size_t start = at + 2;
        const std::size_t end = block.find("\r\n", start);
        std::string_view line = block.substr(start, end - start);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            starts_with(line, name, true)) {
            line.remove_prefix(name.size() + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                line.remove_suffix(1);
            }
            return std::string(line);
        }
        at = end;
    }
    return std::nullopt;
}

/// What the callbacks of one hop keep.
struct Transfer {
    const Hop* hop = nullptr;
    bool follow_redirects = true;
    const std::atomic<bool>* cancel = nullptr;
    std::size_t max_body = kMaxReplyBodyBytes;

    std::string header_block;
    bool headers_complete = false;
    /// Bytes of every head of this hop, interim ones included.
    std::size_t head_bytes = 0;
    Bytes body;
    /// Set when the head asks for a redirect that is to be followed; reading stops there.
    std::optional<ParsedUrl> redirect_to;
    int redirect_status = 0;
    /// A HEAD request that carries a body has to be ended by hand once the final head is in:
    /// curl would otherwise wait for the body that the Content-Length announces.
    bool stopped_after_head = false;
    bool too_large = false;

    void start(const Hop& next) {
        hop = &next;
        header_block.clear();
        headers_complete = false;
        head_bytes = 0;
        body.clear();
        redirect_to.reset();
        redirect_status = 0;
        stopped_after_head = false;
        too_large = false;
    }
};

// Decides, once a final (not interim) head is in, whether to read on. False stops the hop.
bool read_on_after_head(Transfer& transfer) {
    const int status = status_of(transfer.header_block);
    if (transfer.follow_redirects && status >= 300 && status < 400) {
        const std::optional<std::string> location = header_value(transfer.header_block, "Location");
        if (location && !location->empty()) {
            std::optional<ParsedUrl> target = parse_url(*location, &transfer.hop->url.full);
            if (target && may_redirect(transfer.hop->url, *target)) {
                transfer.redirect_to = std::move(target);
                transfer.redirect_status = status;
                return false;
            }
        }
    }
    if (transfer.hop->method == "HEAD") {
        // A HEAD answer has no body, whatever its Content-Length says.
        transfer.stopped_after_head = transfer.hop->send_body;
        return !transfer.stopped_after_head;
    }
    // A body announced above the limit is refused before a byte of it is read.
    const std::optional<std::string> length = header_value(transfer.header_block, "Content-Length");
    if (length && status != 204 && status != 304 &&
        leading_integer(*length) > static_cast<long long>(transfer.max_body)) {
        transfer.too_large = true;
        return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->head_bytes += length;
    if (transfer->head_bytes > kMaxReplyHeadBytes) {
        transfer->too_large = true;
        return 0;
    }
    std::string_view line(data, length);
    // A new status line starts the head of the next response (an interim one): only the final
    // response is kept, its body included.
    const bool status_line = line.substr(0, 5) == "HTTP/";
    if (status_line) {
        transfer->header_block.clear();
        transfer->headers_complete = false;
        transfer->body.clear();
    } else if (transfer->headers_complete) {
        return length; // trailers after a chunked body are not part of the head
    }
    // Every line ends in CR LF, whatever the server used: the block is split at CR LF later.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    transfer->header_block.append(line).append("\r\n");
    if (line.empty()) {
        transfer->headers_complete = true;
        const int status = status_of(transfer->header_block);
        if ((status < 100 || status >= 200) && !read_on_after_head(*transfer)) {
            return 0;
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->body.size() + length > transfer->max_body) {
        transfer->too_large = true;
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    transfer->body.insert(transfer->body.end(), bytes, bytes + length);
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

// curl drops a header given as "Name:" with nothing after the colon; "Name;" sends it empty.
std::string header_for_curl(std::string line) {
    // A line break inside a header line would end the head early or smuggle in another header:
    // whatever the caller's text held, one line goes out as one line.
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos ||
        line.find_first_not_of(" \t", colon + 1) != std::string::npos) {
        return line;
    }
    return line.substr(0, colon) + ";";
}

// Whether a header line carries the caller's identity (cookies, credentials), which goes to
// the server first asked and to no other that it redirects to.
bool is_private_header(std::string_view line) {
    return starts_with(line, "Cookie:", true) || starts_with(line, "Authorization:", true);
}

// Which step a failed transfer broke off in, judged by curl's code and how far it got.
EngineStep failed_step(CURLcode code, bool request_sent, bool headers_complete) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return EngineStep::url;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SEND_ERROR:
    case CURLE_PROXY:
        return EngineStep::connect;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
        return EngineStep::response;
    default:
        break;
    }
    // Time-outs, receive errors and cancellation: by the point the transfer had reached.
    if (!request_sent) {
        return EngineStep::connect;
    }
    return headers_complete ? EngineStep::read : EngineStep::response;
}

// Runs setopt calls and remembers the first that failed.
class Options {
public:
    explicit Options(CURL* curl) : curl_(curl) {}
    template <typename Value> Options& set(CURLoption option, Value value) {
        if (code_ == CURLE_OK) {
            code_ = curl_easy_setopt(curl_, option, value);
        }
        return *this;
    }
    CURLcode code() const { return code_; }

private:
    CURL* curl_;
    CURLcode code_ = CURLE_OK;
};

EngineResult fail(EngineStep step, CURLcode code, std::string error = {}) {
    EngineResult result;
    result.failed_step = step;
    result.curl_code = code;
    result.error = error.empty() ? curl_easy_strerror(code) : std::move(error);
    return result;
}

// The method, URL and body of one hop. Every hop starts from a plain GET, since the handle
// keeps what the hop before it set.
CURLcode set_hop(CURL* curl, const Hop& hop) {
    Options options(curl);
    options.set(CURLOPT_URL, hop.url.full.c_str())
        .set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr))
        .set(CURLOPT_HTTPGET, 1L);
    if (hop.method == "HEAD" && !hop.send_body) {
        options.set(CURLOPT_NOBODY, 1L);
    } else if (hop.send_body) {
        const auto* body = reinterpret_cast<const char*>(hop.body.data());
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()))
            .set(CURLOPT_POSTFIELDS, hop.body.empty() ? "" : body);
        if (hop.method != "POST") {
            options.set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
    } else if (hop.method != "GET") {
        options.set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    return options.code();
}

// The header list of one hop: the caller's identity only for the server first asked.
bool make_header_list(const EngineRequest& request, const Hop& hop, bool first_origin,
                      HeaderList& out) {
    curl_slist* list = nullptr;
    const auto append = [&](const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(list);
            list = nullptr;
            return false;
        }
        list = longer;
        return true;
    };
    for (const std::string& line : request.header_lines) {
        if ((first_origin || !is_private_header(line)) && !append(header_for_curl(line))) {
            return false;
        }
    }
    // No "Expect: 100-continue" round trip before a body.
    if (hop.send_body && !append("Expect:")) {
        return false;
    }
    out.reset(list);
    return true;
}

std::string too_large_message(bool head, std::size_t max_body) {
    return head ? "response head larger than " + std::to_string(kMaxReplyHeadBytes) + " bytes"
                : "reply body larger than " + std::to_string(max_body) + " bytes";
}

} // namespace

EngineResult perform_request(const EngineRequest& request) {
    init_curl_once();
    const std::optional<ParsedUrl> first_url = parse_url(request.url);
    if (!first_url || !is_http_scheme(first_url->scheme)) {
        return fail(EngineStep::url, CURLE_URL_MALFORMAT);
    }
    // Declared before the handle, so that it outlives the handle's cleanup, which still uses
    // the shared TLS sessions.
    std::shared_ptr<const void> tls_keep_alive;
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return fail(EngineStep::session, CURLE_FAILED_INIT);
    }
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.cancel = request.cancel;
    transfer.follow_redirects = request.follow_redirects;
    if (request.max_body_bytes > 0) {
        transfer.max_body = request.max_body_bytes;
    }
    char error_text[CURL_ERROR_SIZE] = {};

    Options basic(curl);
    basic.set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_HTTP_VERSION,
             static_cast<long>(request.http_1_0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_ERRORBUFFER, error_text)
        .set(CURLOPT_HEADERFUNCTION, on_header)
        .set(CURLOPT_HEADERDATA, &transfer)
        .set(CURLOPT_WRITEFUNCTION, on_body)
        .set(CURLOPT_WRITEDATA, &transfer)
        .set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_XFERINFOFUNCTION, on_progress)
        .set(CURLOPT_XFERINFODATA, &transfer)
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        // Every request asks the server afresh: no cached answer, no reused connection.
        .set(CURLOPT_FRESH_CONNECT, 1L)
        .set(CURLOPT_FORBID_REUSE, 1L);
    if (!request.user_agent.empty()) {
        basic.set(CURLOPT_USERAGENT, request.user_agent.c_str());
    }
    CURLcode code = basic.code();
    if (code == CURLE_OK) {
        code = apply_tls_settings(curl, request.ca_file, tls_keep_alive);
    }
    if (code != CURLE_OK) {
        return fail(EngineStep::session, code);
    }

    Options timeouts(curl);
    timeouts.set(CURLOPT_CONNECTTIMEOUT_MS, request.timeouts.connect_ms);
    if (request.timeouts.idle_seconds > 0) {
        timeouts.set(CURLOPT_LOW_SPEED_LIMIT, 1L)
            .set(CURLOPT_LOW_SPEED_TIME, request.timeouts.idle_seconds);
    }
    if (timeouts.code() != CURLE_OK) {
        return fail(EngineStep::timeouts, timeouts.code());
    }

    // An empty proxy text also keeps curl from taking one from the environment.
    Options proxy(curl);
    proxy.set(CURLOPT_PROXY, request.proxy.c_str());
    if (!request.proxy.empty() && !request.proxy_user.empty()) {
        proxy.set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC))
            .set(CURLOPT_PROXYUSERNAME, request.proxy_user.c_str())
            .set(CURLOPT_PROXYPASSWORD, request.proxy_password.c_str());
    }
    if (proxy.code() != CURLE_OK) {
        return fail(EngineStep::proxy_credentials, proxy.code());
    }

    // Redirects are followed here, one hop at a time, so that each can be judged first.
    code = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (code != CURLE_OK) {
        return fail(EngineStep::redirect, code);
    }

    Hop hop{*first_url, request.method, request.send_body, request.body};
    // The first request goes to the URL exactly as the caller wrote it.
    hop.url.full = request.url;
    const bool with_credentials = !request.user.empty() && !request.password.empty();
    HeaderList headers;
    // Time the hops before this one took, as curl measured them.
    long spent_ms = 0;
    for (int redirects = 0;; ++redirects) {
        const bool first_origin = hop.url.origin == first_url->origin;
        if (with_credentials) {
            // The server's credentials go to the server first asked and to no other.
            Options credentials(curl);
            if (first_origin) {
                credentials.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC))
                    .set(CURLOPT_USERNAME, request.user.c_str())
                    .set(CURLOPT_PASSWORD, request.password.c_str());
            } else {
                credentials.set(CURLOPT_USERNAME, static_cast<const char*>(nullptr))
                    .set(CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
            }
            if (credentials.code() != CURLE_OK) {
                return fail(EngineStep::credentials, credentials.code());
            }
        }
        if (!make_header_list(request, hop, first_origin, headers)) {
            return fail(EngineStep::headers, CURLE_OUT_OF_MEMORY);
        }
        code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        if (code != CURLE_OK) {
            return fail(EngineStep::headers, code);
        }
        code = set_hop(curl, hop);
        if (code != CURLE_OK) {
            return fail(EngineStep::session, code);
        }
        // The total limit covers every hop: each gets what the ones before it left.
        if (request.timeouts.total_ms > 0) {
            if (spent_ms >= request.timeouts.total_ms) {
                return fail(EngineStep::response, CURLE_OPERATION_TIMEDOUT);
            }
            code = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeouts.total_ms - spent_ms);
            if (code != CURLE_OK) {
                return fail(EngineStep::timeouts, code);
            }
        }
        if (request.cancel != nullptr && request.cancel->load()) {
            EngineResult cancelled = fail(EngineStep::connect, CURLE_ABORTED_BY_CALLBACK);
            cancelled.cancelled = true;
            return cancelled;
        }

        transfer.start(hop);
        error_text[0] = '\0';
        code = curl_easy_perform(curl);
        if (code != CURLE_WRITE_ERROR || !transfer.redirect_to) {
            break;
        }
        curl_off_t hop_us = 0;
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &hop_us);
        spent_ms += static_cast<long>(hop_us / 1000);
        if (redirects == kMaxRedirects) {
            return fail(EngineStep::response, CURLE_TOO_MANY_REDIRECTS,
                        "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
        }
        hop = next_hop(hop, transfer.redirect_status, std::move(*transfer.redirect_to));
    }
    if (code == CURLE_WRITE_ERROR && transfer.stopped_after_head) {
        code = CURLE_OK;
    }

    EngineResult result;
    result.curl_code = code;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.headers_complete = transfer.headers_complete;
    result.header_block = std::move(transfer.header_block);
    if (code != CURLE_OK) {
        long request_size = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
        result.failed_step = failed_step(code, request_size > 0, result.headers_complete);
        result.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
        result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
    if (transfer.too_large) {
        // Nothing of a reply given up for its size is handed on.
        result.too_large = true;
        result.error = too_large_message(!result.headers_complete, transfer.max_body);
        result.body.clear();
    } else {
        result.body = std::move(transfer.body);
    }
    return result;
}

} // namespace qinghe
