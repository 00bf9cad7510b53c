#pragma once

#include "support/server_certificate.h"

#include <condition_variable> // also brings the std::chrono durations; <chrono> itself cannot be
                              // compiled with GBK literals (its unit suffixes hold a micro sign)
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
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
    /// Protocol version as sent in the request line ("HTTP/1.1").
    std::string version;
    /// Every header line in arrival order, letter case kept, without CR LF.
    std::vector<std::string> header_lines;
    std::string body;
    /// Whether the request came on a TLS connection that resumed the session of an earlier
    /// one (HttpsServer only).
    bool tls_resumed = false;

    /// Values of every header line of that name (any letter case), in arrival order.
    std::vector<std::string> values(std::string_view name) const;
};

/// Makes the bytes of a streamed reply piece by piece: fills `out` with the bytes that start at
/// `offset`. Called in order (each offset follows the last piece) on the connection's thread.
using ByteSource = std::function<void(std::uint64_t offset, std::span<char> out)>;

/// What the server writes back for one request: `raw` at once, then `stream_size` bytes from
/// `source`, then it keeps the connection for the next request unless `stall` or `close` says
/// otherwise. Nothing written at all and `stall` is a black hole; nothing written and `close`
/// hangs up without an answer.
struct ScriptedReply {
    /// Bytes written as they are: status line, header lines, blank line, body.
    std::string raw;
    /// After writing, hold the connection open (reading and ignoring whatever comes) until the
    /// client gives up or the server stops.
    bool stall = false;
    /// After writing, close the connection.
    bool close = false;
    /// Bytes written after `raw`, made on the fly and never held whole (a body of 200 MB costs
    /// no memory). The writing ends early when the client goes away.
    std::uint64_t stream_size = 0;
    /// Where the streamed bytes come from; empty means a run of 'x'.
    ByteSource source{};
    /// When above 0, the streamed bytes go out this many at a time with `drip_pause` after each
    /// piece.
    std::size_t drip_bytes = 0;
    std::chrono::milliseconds drip_pause{0};
};

/// A complete response with a Content-Length matching `body`. `header_lines` are written in
/// order, each followed by CR LF.
ScriptedReply make_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::string_view body);

/// Accepts (and, over TLS, completes the handshake), reads the request, then never answers.
ScriptedReply black_hole();

/// Closes the connection at once without writing a byte.
ScriptedReply hang_up();

/// A response whose `size`-byte body is streamed from `source` (a run of 'x' when empty), with
/// a Content-Length of `size` after `header_lines`.
ScriptedReply huge_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::uint64_t size, ByteSource source = {});

/// A response whose head (with a Content-Length matching `body`) goes out at once and whose
/// body then goes out `bytes` at a time with `pause` after each piece: at 2 bytes a second, a
/// client without a limit on the whole transfer waits for a long time.
ScriptedReply drip_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::string body, std::size_t bytes, std::chrono::milliseconds pause);

/// A 200 response with `count` lines "Set-Cookie: c<N>=v" (N from 0) before `body`.
ScriptedReply header_flood(std::size_t count, std::string_view body);

/// A byte source that repeats `text` (which must not be empty).
ByteSource repeating(std::string text);

/// How a server speaks on its port.
enum class Transport { plain, tls };

/// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port, plain or over TLS, that records every
/// request and answers each from a script. Connections are kept alive until the client closes
/// them or a reply ends them. The destructor stops every connection at once, however it is
/// misbehaving (dripping, streaming, black-holed), and joins every thread.
class RecordingServer {
public:
    /// Called once per request, on that connection's thread: several connections may call it
    /// at the same time.
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;

    /// Over TLS the server presents `certificate`, or the process's shared one
    /// (`shared_server_certificate`) when it is empty. It listens on `port`, or on a free one
    /// when that is 0 (a server that comes back after going away takes its old port again).
    /// Throws std::runtime_error when the port or the certificate cannot be set up.
    explicit RecordingServer(Script script, Transport transport = Transport::plain,
                             ServerCertificate certificate = {}, int port = 0);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return port_; }
    /// "127.0.0.1:<port>".
    std::string host() const;
    /// "http://127.0.0.1:<port>" (or https:// over TLS) followed by `path`.
    std::string url(std::string_view path) const;
    /// PEM file of the authority that signed the server's certificate; empty for plain HTTP.
    const std::string& ca_file() const { return certificate_.ca_file; }

    /// Replaces the script for the requests that arrive from now on.
    void set_script(Script script);
    /// Every reply being dripped now writes the rest of its bytes without further pauses, as a
    /// server that behaves again would; replies that start dripping later drip as scripted.
    void finish_drips();

    /// Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;
    /// Waits until at least `count` requests have arrived or `limit` has passed; whether they
    /// arrived.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
    /// Connections accepted so far (TLS handshakes that failed included).
    std::size_t accepted() const;
    /// Bytes of each reply written so far (the HTTP bytes, not the TLS records around them),
    /// one entry per request in the order of `requests()`; an entry grows while its reply is
    /// being written and stops growing when the client goes away. A piece is counted as it is
    /// handed to the socket, so bytes a client has read are always counted; a piece whose write
    /// fails is taken back.
    std::vector<std::uint64_t> bytes_written() const;

private:
    void accept_loop();
    void serve(int fd);
    /// Adds `bytes` (negative to take bytes back) to the count of reply `index`.
    void count_written(std::size_t index, std::int64_t bytes);
    /// Sleeps for `length` unless the server stops first or `finish_drips` is called after
    /// the reply started (`rushes_before` is the count of those calls it started with); false
    /// when the server stops.
    bool pause(std::chrono::milliseconds length, std::uint64_t rushes_before);

    Script script_;
    Transport transport_;
    ServerCertificate certificate_;
    std::shared_ptr<void> tls_context_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t accepted_ = 0;
    std::uint64_t rushes_ = 0; ///< calls of finish_drips so far
    std::vector<RecordedRequest> requests_;
    std::vector<std::uint64_t> bytes_written_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

/// A recording server that speaks TLS unless told otherwise: the one to point a client at when
/// it should meet a misbehaving server over https as it would in the field.
class HostileServer : public RecordingServer {
public:
    explicit HostileServer(Script script, Transport transport = Transport::tls,
                           ServerCertificate certificate = {}, int port = 0)
        : RecordingServer(std::move(script), transport, std::move(certificate), port) {}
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
