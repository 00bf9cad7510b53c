#pragma once

#include "util/text.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace qinghe {

/// What came back from one request. `body` is what the program reads; the rest tells a caller
/// that needs to know whether the server answered at all.
struct HttpReply {
    Bytes body;
    /// True when a response head (of any status) arrived and was taken; false on a transport
    /// failure and for a reply given up for its size.
    bool received = false;
    /// HTTP status of the final response, 0 when none arrived or it was given up.
    int status = 0;
    /// What went wrong at the transport (curl's message, or the size limit that was passed),
    /// empty when the whole response arrived. A body that broke off after the head leaves
    /// `received` true and sets this.
    std::string error;
    /// True when the reply was given up for a head or body larger than the limits below:
    /// reading stopped there, the body is empty, `received` is false and none of its cookies
    /// were taken.
    bool too_large = false;

    /// Whether the whole response arrived.
    bool complete() const { return received && error.empty(); }
};

/// Largest response body any request takes: far above what the WeChat service (JSON, a QR
/// code, a message picture) or the speech service (an mp3 of one sentence) sends. A longer body,
/// or a Content-Length announcing one, ends the request as too large.
inline constexpr std::size_t kMaxReplyBodyBytes = 4 * 1024 * 1024;
/// Largest response head (status line and header lines, interim heads of the same request
/// included). It leaves room for a flood of thousands of short Set-Cookie lines, which the
/// cookie bounds of cookie_text.h then keep out of the cookie text.
inline constexpr std::size_t kMaxReplyHeadBytes = 256 * 1024;

/// Limits of `http_visit`: connecting (name resolution and TLS handshake included) may take
/// 15 s and the whole request 60 s, which leaves room for the server's long polls (it holds a
/// login poll or a sync check for up to about 35 s) yet never lets a dead connection hang.
inline constexpr long kHttpVisitConnectTimeoutMs = 15000;
inline constexpr long kHttpVisitTotalTimeoutMs = 60000;
/// Time-out of `http_visit_object` for connecting and for each wait for data, when the caller
/// gives none.
inline constexpr long kObjectDefaultTimeoutSeconds = 15;
/// Limits of `http_visit_object` when the caller keeps the engine's own (time-out -1).
inline constexpr long kObjectEngineConnectTimeoutMs = 60000;
inline constexpr long kObjectEngineIdleTimeoutSeconds = 30;
/// Time-out of `http_visit_winhttp` for connecting and for each wait for data, by default.
inline constexpr long kWinHttpDefaultTimeoutSeconds = 30;
/// The time-outs of `http_visit_object` and `http_visit_winhttp` bound each wait; the whole
/// request (redirects included) may take this many times the time-out, so that a server that
/// keeps sending a byte now and then cannot hold it for ever.
inline constexpr long kTotalLimitPerTimeout = 2;
/// The whole request of `http_visit_object` when it keeps the engine's own time-outs.
inline constexpr long kObjectEngineTotalTimeoutMs =
    kTotalLimitPerTimeout * kObjectEngineConnectTimeoutMs;

/// Optional inputs and outputs of `http_visit`. Pointers name the caller's variables: null
/// means "not supplied", which for `cookies` also means the caller keeps no cookies.
struct HttpVisitOptions {
    /// 0 GET, 1 POST, 2 HEAD; any other value is GET.
    int method = 0;
    /// Request body, used when `byte_body` is empty.
    Text body;
    /// In/out: the caller's cookie text; sent as a Cookie header and merged with the reply's.
    Text* cookies = nullptr;
    /// Out: the cookie text of this response's Set-Cookie headers.
    Text* new_cookies = nullptr;
    /// In/out: extra request header lines (CR LF separated); defaults are appended in place.
    Text* headers = nullptr;
    /// Out: the final response's raw header block, "Set-Cookie" case normalised; 5000 spaces
    /// when no response head arrived or the reply was given up for its size.
    Text* response_headers = nullptr;
    /// True stops redirects from being followed (one from HTTPS to HTTP never is).
    bool no_redirect = false;
    /// In/out: request body bytes; filled from `body` for POST and HEAD when empty.
    Bytes* byte_body = nullptr;
    /// Proxy as host:port; empty means a direct connection.
    Text proxy;
    /// When set and raised, the request is abandoned as soon as possible.
    const std::atomic<bool>* cancel = nullptr;
    /// An extra CA bundle (PEM) trusted besides the system's certificates; empty for none.
    std::string ca_file;
    /// Milliseconds the whole request may take; 0 keeps the usual limit (60 s).
    long time_limit_ms = 0;
};

/// One HTTP(S) request with the session's own cookie handling; the body of the reply. Default
/// headers (Accept, Referer, Accept-Language, Content-Type, Cookie) are appended to the
/// caller's header text. Certificates are always verified (see tls_settings.h), and a redirect
/// from HTTPS to plain HTTP is not followed: that redirect is the reply. The reply's cookies
/// are folded in within the bounds of cookie_text.h.
HttpReply http_visit(const Text& url, const HttpVisitOptions& options = {});

/// Optional inputs and outputs of `http_visit_object`.
struct HttpObjectOptions {
    /// 0 GET, 1 POST, 2 HEAD; any other value is GET.
    int method = 0;
    Text body;
    /// In/out: the caller's cookie text; always merged with the reply's cookies.
    Text* cookies = nullptr;
    Text* new_cookies = nullptr;
    /// In/out: extra request header lines; defaults are appended in place.
    Text* headers = nullptr;
    Text* response_headers = nullptr;
    bool no_redirect = false;
    /// Request body bytes; wins over `body` when not empty.
    Bytes byte_body;
    Text proxy;
    /// Seconds for connecting and for each wait for data; below 1 means 15 s; exactly -1 keeps
    /// the engine's defaults. The whole request may take kTotalLimitPerTimeout times as long.
    int timeout_seconds = 0;
    Text proxy_user;
    Text proxy_password;
    /// Which credentials the proxy user and password are for (1: the proxy).
    int credentials_target = 1;
    const std::atomic<bool>* cancel = nullptr;
    /// An extra CA bundle (PEM) trusted besides the system's certificates; empty for none.
    std::string ca_file;
};

/// One HTTP(S) request with time-outs and the reply's status; the body of the reply. The
/// response headers come without the status line. Certificates are always verified; redirects,
/// size limits and cookie bounds as for `http_visit`.
HttpReply http_visit_object(const Text& url, const HttpObjectOptions& options = {});

/// Optional inputs and outputs of `http_visit_winhttp`.
struct WinHttpOptions {
    /// 0 GET, 1 POST, 2 HEAD, 3 PUT; any other value is GET.
    int method = 0;
    Text body;
    /// In/out: the caller's cookie text; sent and merged with the reply's cookies.
    Text* cookies = nullptr;
    /// Out: the reply's cookie text, appended to what the variable held on entry.
    Text* new_cookies = nullptr;
    /// Extra request header lines; the caller's text is not changed.
    Text headers;
    Text* response_headers = nullptr;
    bool no_redirect = false;
    Text user;
    Text password;
    Text proxy;
    Text proxy_user;
    Text proxy_password;
    /// Seconds for connecting and for each wait for data; 0 or less means 30 s. The whole
    /// request may take kTotalLimitPerTimeout times as long.
    int timeout_seconds = 0;
    /// Out: the value of the reply's "Location: " header (left alone when there is none).
    Text* location = nullptr;
    /// Out: a numbered failure message ("711 发送请求失败!") or the reply's status text.
    Text* message = nullptr;
    /// Out: the raw body bytes.
    Bytes* body_bytes = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    /// An extra CA bundle (PEM) trusted besides the system's certificates; empty for none.
    std::string ca_file;
};

/// One HTTP(S) request that reports setup failures as numbered messages; the page as GBK text,
/// converted from the charset that the page declares (GBK, GB2312 and CP936 pages are taken as
/// they are). `reply`, when given, receives the body, status and transport error as well.
/// Certificates are always verified; redirects, size limits and cookie bounds as for
/// `http_visit`. A reply given up for its size counts as a read failure (713).
Text http_visit_winhttp(const Text& url, const WinHttpOptions& options = {},
                        HttpReply* reply = nullptr);

} // namespace qinghe
