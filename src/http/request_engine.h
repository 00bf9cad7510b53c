#pragma once

#include "util/text.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace qinghe {

/// Limits of one request; 0 leaves a limit off.
struct RequestTimeouts {
    /// Name resolution, TCP connect and TLS handshake together, for each connection.
    long connect_ms = 0;
    /// Longest stretch without a byte moving either way once connected.
    long idle_seconds = 0;
    /// The whole request, redirects followed included.
    long total_ms = 0;
};

/// One HTTP(S) request as the request functions describe it to the engine.
struct EngineRequest {
    std::string url;
    /// "GET", "POST", "HEAD", "PUT", ...
    std::string method = "GET";
    /// Whether `body` goes out (with a Content-Length, even when empty).
    bool send_body = false;
    Bytes body;
    /// Header lines "Name: value", sent in this order; a line naming a header the engine would
    /// add itself (Accept, User-Agent, Content-Type...) replaces it.
    std::vector<std::string> header_lines;
    /// User agent when no header line names one; empty sends none.
    std::string user_agent;
    /// Whether redirects are followed. A redirect from HTTPS to plain HTTP (or to any other
    /// scheme) never is: that reply is the answer, as if redirects were off.
    bool follow_redirects = true;
    /// Proxy as host:port; empty means a direct connection, whatever the environment says.
    std::string proxy;
    std::string proxy_user;
    std::string proxy_password;
    /// Basic authentication for the server, used when both are given.
    std::string user;
    std::string password;
    RequestTimeouts timeouts;
    /// Abandons the transfer as soon as it reads true.
    const std::atomic<bool>* cancel = nullptr;
    /// An extra CA bundle (PEM) trusted besides the system's certificates; empty for none.
    std::string ca_file;
    /// Speaks HTTP/1.0 instead of HTTP/1.1.
    bool http_1_0 = false;
    /// Largest body taken; 0 keeps kMaxReplyBodyBytes. A longer body (or a Content-Length
    /// announcing one) ends the request as too large.
    std::size_t max_body_bytes = 0;
};

/// The step at which a request failed.
enum class EngineStep {
    none,              ///< no failure
    session,           ///< the transfer handle could not be made
    url,               ///< the URL was not understood or names another protocol
    timeouts,          ///< the time-outs could not be set
    credentials,       ///< the server credentials could not be set
    proxy_credentials, ///< the proxy or its credentials could not be set
    redirect,          ///< the redirect switch could not be set
    headers,           ///< the request headers could not be set
    connect,           ///< resolving, connecting, the TLS handshake or sending the request
    response,          ///< no (complete) response head arrived
    read,              ///< the body broke off after the response head arrived
};

/// What came back from one request.
struct EngineResult {
    EngineStep failed_step = EngineStep::none;
    /// curl's result code and message (empty on success).
    int curl_code = 0;
    std::string error;
    bool cancelled = false;
    /// True when the reply was given up for a head or body above the size limits; reading
    /// stopped there.
    bool too_large = false;
    /// Whether the final response's head arrived in full.
    bool headers_complete = false;
    /// The final response's head as received: status line first, CR LF after every line, and
    /// the empty line that ends it.
    std::string header_block;
    /// HTTP status of the final response, 0 when none arrived.
    int status = 0;
    /// The final response's body, as far as it arrived.
    Bytes body;

    bool ok() const { return failed_step == EngineStep::none; }
};

/// Performs one request, redirects included, on its own curl handle; never follows curl's
/// cookie engine. Replies above the size limits of http_request.h are given up.
EngineResult perform_request(const EngineRequest& request);

} // namespace qinghe
