#pragma once

#include "support/recording_server.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace qinghe::test {

/// An HTTPS server on 127.0.0.1 and an ephemeral port whose certificate comes from a throwaway
/// authority (so no client trusts it unless told to). Every path answers 200: by default with
/// the body "secure page" and the header "Set-Cookie: s=1; Path=/; Secure", or with the body
/// that `reply` makes for the request.
class HttpsServer {
public:
    using Reply = std::function<std::string(const RecordedRequest&)>;

    explicit HttpsServer(Reply reply = {});
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    /// False when the certificates or the server could not be set up (`error` says why).
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    /// "127.0.0.1:<port>".
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    /// "https://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;
    /// PEM file of the authority that signed the server's certificate.
    const std::string& ca_file() const { return ca_file_; }
    /// Requests received so far (header names as the server library reports them).
    std::vector<RecordedRequest> requests() const;

private:
    Reply reply_;
    std::string dir_;
    std::string ca_file_;
    std::string error_;
    bool ready_ = false;
    int port_ = 0;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

} // namespace qinghe::test
