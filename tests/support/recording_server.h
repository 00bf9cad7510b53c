#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qinghe::test {

/// One request as it arrived on the wire.
struct RecordedRequest {
    std::string method;
    /// Path and query as sent in the request line.
    std::string target;
    /// Every header line in arrival order, letter case kept, without CR LF.
    std::vector<std::string> header_lines;
    std::string body;

    /// Values of every header line of that name (any letter case), in arrival order.
    std::vector<std::string> values(std::string_view name) const;
};

/// What the server writes back for one request.
struct ScriptedReply {
    /// Bytes written as they are: status line, header lines, blank line, body.
    std::string raw;
    /// After writing, hold the connection open until the client gives up.
    bool stall = false;
    /// After writing, close the connection.
    bool close = false;
};

/// A complete response with a Content-Length matching `body`. `header_lines` are written in
/// order, each followed by CR LF.
ScriptedReply make_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::string_view body);

/// A plain HTTP/1.1 server on 127.0.0.1 and an ephemeral port that records every request and
/// answers each from a script. Connections are kept alive until the client closes them.
class RecordingServer {
public:
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit RecordingServer(Script script);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;
    /// Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;

private:
    void accept_loop();
    void serve(int fd);

    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

/// A port on 127.0.0.1 that is bound but never listens, so connections to it are refused, for
/// as long as the object lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace qinghe::test
