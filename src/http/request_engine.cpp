#include "http/request_engine.h"

#include "http/tls_settings.h"

#include <curl/curl.h>
#include <memory>

namespace qinghe {

namespace {

constexpr long kMaxRedirects = 10;

void init_curl_once() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;
}

struct Transfer {
    std::string header_block;
    bool headers_complete = false;
    /// A HEAD request that carries a body has to be ended by hand once the final head is in:
    /// curl would otherwise wait for the body that the Content-Length announces.
    bool stop_after_final_head = false;
    bool follow_redirects = true;
    bool stopped_after_head = false;
    Bytes body;
    const std::atomic<bool>* cancel = nullptr;
};

// Whether the complete head in `transfer` is the last one of the transfer: neither an interim
// answer nor a redirect that is going to be followed.
bool is_final_head(const Transfer& transfer) {
    const std::string_view block = transfer.header_block;
    const std::size_t space = block.find(' ');
    const char kind =
        space == std::string_view::npos || space + 1 >= block.size() ? '0' : block[space + 1];
    if (kind == '1') {
        return false;
    }
    const bool has_location = find_text(block, "\nLocation:", 0, true) != Text::npos;
    return !(kind == '3' && transfer.follow_redirects && has_location);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    // A new status line starts the head of the next response (interim or redirect): only the
    // final response is kept, its body included.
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
        if (transfer->stop_after_final_head && is_final_head(*transfer)) {
            transfer->stopped_after_head = true;
            return 0;
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    transfer->body.insert(transfer->body.end(), bytes, bytes + size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

// Whether curl understands the URL and it names HTTP or HTTPS.
bool url_understood(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return false;
    }
    const std::string name = ascii_lower(scheme);
    curl_free(scheme);
    return name == "http" || name == "https";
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

EngineResult fail(EngineStep step, CURLcode code) {
    EngineResult result;
    result.failed_step = step;
    result.curl_code = code;
    result.error = curl_easy_strerror(code);
    return result;
}

} // namespace

EngineResult perform_request(const EngineRequest& request) {
    init_curl_once();
    if (!url_understood(request.url)) {
        return fail(EngineStep::url, CURLE_URL_MALFORMAT);
    }
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return fail(EngineStep::session, CURLE_FAILED_INIT);
    }
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.cancel = request.cancel;
    char error_text[CURL_ERROR_SIZE] = {};
    std::shared_ptr<const void> tls_keep_alive;

    Options basic(curl);
    basic.set(CURLOPT_URL, request.url.c_str())
        .set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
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
    // The method and body. HEAD answers carry no body, whatever their Content-Length says.
    const auto* body = reinterpret_cast<const char*>(request.body.data());
    if (request.method == "HEAD" && !request.send_body) {
        basic.set(CURLOPT_NOBODY, 1L);
    }
    transfer.stop_after_final_head = request.method == "HEAD" && request.send_body;
    transfer.follow_redirects = request.follow_redirects;
    if (request.send_body) {
        basic.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))
            .set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : body);
        if (request.method != "POST") {
            basic.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method == "GET") {
        basic.set(CURLOPT_HTTPGET, 1L);
    } else if (request.method != "HEAD") {
        basic.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    CURLcode code = basic.code();
    if (code == CURLE_OK) {
        code = apply_tls_settings(curl, request.ca_file, tls_keep_alive);
    }
    if (code != CURLE_OK) {
        return fail(EngineStep::session, code);
    }

    Options timeouts(curl);
    timeouts.set(CURLOPT_CONNECTTIMEOUT_MS, request.timeouts.connect_ms)
        .set(CURLOPT_TIMEOUT_MS, request.timeouts.total_ms);
    if (request.timeouts.idle_seconds > 0) {
        timeouts.set(CURLOPT_LOW_SPEED_LIMIT, 1L)
            .set(CURLOPT_LOW_SPEED_TIME, request.timeouts.idle_seconds);
    }
    if (timeouts.code() != CURLE_OK) {
        return fail(EngineStep::timeouts, timeouts.code());
    }

    if (!request.user.empty() && !request.password.empty()) {
        Options credentials(curl);
        credentials.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC))
            .set(CURLOPT_USERNAME, request.user.c_str())
            .set(CURLOPT_PASSWORD, request.password.c_str());
        if (credentials.code() != CURLE_OK) {
            return fail(EngineStep::credentials, credentials.code());
        }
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

    Options redirect(curl);
    redirect.set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L)
        .set(CURLOPT_MAXREDIRS, kMaxRedirects);
    if (redirect.code() != CURLE_OK) {
        return fail(EngineStep::redirect, redirect.code());
    }

    std::vector<std::string> lines;
    lines.reserve(request.header_lines.size() + 1);
    for (const std::string& line : request.header_lines) {
        lines.push_back(header_for_curl(line));
    }
    // No "Expect: 100-continue" round trip before a body.
    if (request.send_body) {
        lines.emplace_back("Expect:");
    }
    curl_slist* list = nullptr;
    bool headers_ok = true;
    for (const std::string& line : lines) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            headers_ok = false;
            break;
        }
        list = longer;
    }
    const HeaderList headers(list);
    if (!headers_ok) {
        return fail(EngineStep::headers, CURLE_OUT_OF_MEMORY);
    }
    code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (code != CURLE_OK) {
        return fail(EngineStep::headers, code);
    }

    code = curl_easy_perform(curl);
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
    result.body = std::move(transfer.body);
    if (code != CURLE_OK) {
        long request_size = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
        result.failed_step = failed_step(code, request_size > 0, result.headers_complete);
        result.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
        result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
    return result;
}

void add_header_unless_present(Text& headers, std::string_view name, std::string_view line) {
    if (headers.empty()) {
        headers = line;
    } else if (!contains(headers, name)) {
        headers.append("\r\n").append(line);
    }
}

} // namespace qinghe
