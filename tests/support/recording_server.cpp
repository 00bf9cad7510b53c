/*
 * Runs an HTTP test server on loopback, plain or TLS, that records every request and answers each
 * with a scripted reply. The constructor binds and listens, then an acceptor thread starts one
 * worker thread per connection; each worker reads requests in turn, records them under mutex_,
 * asks a copy of the current script for a ScriptedReply and writes it whole, as a generated stream
 * or in paced drips. mutex_ guards the requests, byte counts, open sockets, script, rush count and
 * stop flag, and changed_ wakes waiters on new requests, rushes and stopping. The destructor sets
 * stopping_, shuts every socket to wake blocked threads and joins them all. ClosedPort holds a
 * socket that is bound but never listens, so connections to it are refused.
 */
#include "support/recording_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qinghe::test {

namespace {

// Largest piece a streamed body is made and written in.
constexpr std::size_t kStreamPiece = 16 * 1024;

// Lowers ASCII letters only, leaving every other byte alone, so header names compare
// case-insensitively whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// A socket bound to 127.0.0.1 and `port`, or to a free port when it is 0; `port` is set to
// the port bound.
int bound_socket(int& port) {
    // SOCK_CLOEXEC keeps the socket out of programs the tests start with exec.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // SO_REUSEADDR lets a fixed port be bound again right after an earlier server on it closed.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, which getsockname then reports.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Returns null on any failure after freeing the context, so the caller needs only the null check;
// SSL_CTX_check_private_key confirms the key belongs to the certificate.
SSL_CTX* make_tls_context(const ServerCertificate& certificate) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(context, certificate.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// One accepted socket, plain or TLS. Used by its connection's thread only.
class Connection {
public:
    // Plain when `context` is null.
    Connection(int fd, SSL_CTX* context)
        : fd_(fd), tls_(context != nullptr), ssl_(tls_ ? SSL_new(context) : nullptr) {}
    // SSL_free accepts null, so plain connections need no check; the descriptor is closed by
    // serve, not here.
    ~Connection() { SSL_free(ssl_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Completes the TLS handshake; false when it failed (or the context was unusable).
    bool start() {
        if (!tls_) {
            return true;
        }
        // A null ssl_ means SSL_new failed. Setting broken_ makes finish skip the shutdown alert.
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
            broken_ = true;
            return false;
        }
        return true;
    }

    // Reads more bytes into `buffer`; false when the peer closed or the socket failed.
    bool read_more(std::string& buffer) {
        char chunk[4096];
        std::size_t got = 0;
        if (ssl_ != nullptr) {
            if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) != 1) {
                broken_ = true;
                return false;
            }
        } else {
            const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value an error; both end reading.
            if (received <= 0) {
                return false;
            }
            got = static_cast<std::size_t>(received);
        }
        buffer.append(chunk, got);
        return true;
    }

    // Writes `data`; how many of its bytes went out, fewer than all when the peer went away or
    // the server stopped.
    std::size_t write(std::string_view data) {
        std::size_t total = 0;
        // Both send and SSL_write_ex may take only part, so it loops; MSG_NOSIGNAL makes a
        // vanished peer fail a plain send instead of raising SIGPIPE.
        while (total < data.size()) {
            std::size_t sent = 0;
            if (ssl_ != nullptr) {
                if (SSL_write_ex(ssl_, data.data() + total, data.size() - total, &sent) != 1) {
                    broken_ = true;
                    break;
                }
            } else {
                const ssize_t result =
                    ::send(fd_, data.data() + total, data.size() - total, MSG_NOSIGNAL);
                if (result <= 0) {
                    break;
                }
                sent = static_cast<std::size_t>(result);
            }
            total += sent;
        }
        return total;
    }

    // Ends the TLS session politely when it is still whole (an alert after a failure is
    // neither possible nor useful).
    void finish() {
        if (ssl_ != nullptr && !broken_) {
            SSL_shutdown(ssl_);
        }
    }

private:
    int fd_;
    bool tls_;
    SSL* ssl_;
    bool broken_ = false;
};

// Parses one request head and reads its body; false when the connection ended first.
bool read_request(Connection& connection, std::string& buffer, RecordedRequest& request) {
    std::size_t head_end;
    // Reads until the blank line that ends the head; bytes past it stay in buffer as the start of
    // the body or of a pipelined request.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!connection.read_more(buffer)) {
            return false;
        }
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);

    std::size_t line_start = 0;
    bool first = true;
    std::size_t content_length = 0;
    // `<=` also parses the last line, which has no CRLF left in head. For "GET / HTTP/1.1\r\nHost:
    // a" (23 bytes) the first line ends at 14, the next starts at 16, finds no CRLF, ends at 23,
    // and line_start 25 stops the loop.
    while (line_start <= head.size()) {
        std::size_t line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos) {
            line_end = head.size();
        }
        const std::string line = head.substr(line_start, line_end - line_start);
        if (first) {
            // For "GET /x HTTP/1.1", space1 = 3 and space2 = 6, giving target "/x" and version
            // "HTTP/1.1"; without a second space the target runs to the end and version is empty.
            const std::size_t space1 = line.find(' ');
            const std::size_t space2 = line.find(' ', space1 + 1);
            request.method = line.substr(0, space1);
            request.target = line.substr(space1 + 1, space2 - space1 - 1);
            request.version = space2 == std::string::npos ? "" : line.substr(space2 + 1);
            first = false;
        } else {
            request.header_lines.push_back(line);
            if (lower(line).rfind("content-length:", 0) == 0) {
                // 15 is the length of "content-length:"; strtoul skips spaces and yields 0 for a
                // non-number, which means no body. A later Content-Length line overrides an
                // earlier one.
                content_length = std::strtoul(line.c_str() + 15, nullptr, 10);
            }
        }
        line_start = line_end + 2;
    }
    // Body bytes already buffered count; any surplus stays in buffer for the next request.
    while (buffer.size() < content_length) {
        if (!connection.read_more(buffer)) {
            return false;
        }
    }
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    return true;
}

// Writes `data`, counted through `wrote` before it goes out (so a client that has read a byte
// always finds it counted) and taken back as far as the write failed.
bool write_counted(Connection& connection, std::string_view data,
                   const std::function<void(std::int64_t)>& wrote) {
    // When fewer bytes go out, the negative correction keeps the count exact: 100 counted and 60
    // sent adds -40, leaving 60.
    const auto size = static_cast<std::int64_t>(data.size());
    wrote(size);
    const auto sent = static_cast<std::int64_t>(connection.write(data));
    if (sent < size) {
        wrote(sent - size);
        return false;
    }
    return true;
}

// Writes `reply` up to the point where the connection stays, stalls or closes. `wrote` counts
// what goes out; `wait` sleeps between drips and says false when the server stops.
bool send_reply(Connection& connection, const ScriptedReply& reply,
                const std::function<void(std::int64_t)>& wrote,
                const std::function<bool(std::chrono::milliseconds)>& wait) {
    // The head and any fixed body go first; a stream_size of 0 means that is all.
    if (!write_counted(connection, reply.raw, wrote)) {
        return false;
    }
    // drip_bytes sets the piece size, capped at 16 KiB: 3 gives 3-byte pieces, while 0 (no
    // dripping) gives 16 KiB pieces.
    const std::size_t piece =
        reply.drip_bytes > 0 ? std::min(reply.drip_bytes, kStreamPiece) : kStreamPiece;
    std::vector<char> buffer(piece);
    for (std::uint64_t offset = 0; offset < reply.stream_size;) {
        // The last piece is shorter: a stream_size of 40000 goes out as 16384, 16384 and 7232
        // bytes.
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, reply.stream_size - offset));
        const std::span<char> out(buffer.data(), size);
        if (reply.source) {
            reply.source(offset, out);
        } else {
            // Without a source the stream is filled with 'x'.
            std::fill(out.begin(), out.end(), 'x');
        }
        if (!write_counted(connection, std::string_view(out.data(), out.size()), wrote)) {
            return false;
        }
        offset += size;
        // No pause follows the last piece; a false from wait means the server is stopping.
        if (reply.drip_bytes > 0 && offset < reply.stream_size && !wait(reply.drip_pause)) {
            return false;
        }
    }
    return true;
}

std::string head_of(std::string_view status_line, const std::vector<std::string>& header_lines,
                    std::uint64_t content_length) {
    std::string head = std::string(status_line) + "\r\n";
    for (const std::string& line : header_lines) {
        head += line + "\r\n";
    }
    // Content-Length is always added after the given lines, from the size passed in.
    head += "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
    return head;
}

} // namespace

// Matches "name:" at the start of a line without regard to case and drops the spaces after the
// colon, so "Set-Cookie:  a=b" asked for as "set-cookie" gives "a=b". Every matching line counts,
// in order; lowering keeps lengths, so prefix.size() indexes the original line.
std::vector<std::string> RecordedRequest::values(std::string_view name) const {
    std::vector<std::string> out;
    const std::string prefix = lower(name) + ":";
    for (const std::string& line : header_lines) {
        if (lower(line).rfind(prefix, 0) == 0) {
            const std::size_t start = line.find_first_not_of(' ', prefix.size());
            out.push_back(start == std::string::npos ? std::string() : line.substr(start));
        }
    }
    return out;
}

ScriptedReply make_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::string_view body) {
    ScriptedReply reply;
    reply.raw = head_of(status_line, header_lines, body.size());
    reply.raw += body;
    return reply;
}

ScriptedReply black_hole() {
    ScriptedReply reply;
    reply.stall = true;
    return reply;
}

ScriptedReply hang_up() {
    ScriptedReply reply;
    reply.close = true;
    return reply;
}

ScriptedReply huge_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::uint64_t size, ByteSource source) {
    ScriptedReply reply;
    reply.raw = head_of(status_line, header_lines, size);
    reply.stream_size = size;
    reply.source = std::move(source);
    return reply;
}

ScriptedReply drip_reply(std::string_view status_line, const std::vector<std::string>& header_lines,
                         std::string body, std::size_t bytes, std::chrono::milliseconds pause) {
    ScriptedReply reply;
    reply.raw = head_of(status_line, header_lines, body.size());
    reply.stream_size = body.size();
    // At least 1, so the reply is always dripped even for a byte count of 0.
    reply.drip_bytes = std::max<std::size_t>(bytes, 1);
    reply.drip_pause = pause;
    // The body moves into the source; send_reply only asks for ranges inside stream_size, which
    // equals the body's size.
    reply.source = [body = std::move(body)](std::uint64_t offset, std::span<char> out) {
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    };
    return reply;
}

ScriptedReply header_flood(std::size_t count, std::string_view body) {
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each cookie has its own name, so the reply holds `count` distinct headers.
        lines.push_back("Set-Cookie: c" + std::to_string(i) + "=v");
    }
    return make_reply("HTTP/1.1 200 OK", lines, body);
}

ByteSource repeating(std::string text) {
    return [text = std::move(text)](std::uint64_t offset, std::span<char> out) {
        for (char& c : out) {
            // offset advances per byte, so each piece continues the pattern where the last ended:
            // "abc" from offset 4 gives "bca".
            c = text[offset++ % text.size()];
        }
    };
}

RecordingServer::RecordingServer(Script script, Transport transport, ServerCertificate certificate,
                                 int port)
    : script_(std::move(script)), transport_(transport), port_(port) {
    if (transport_ == Transport::tls) {
        // An empty certificate falls back to the shared loopback one.
        certificate_ = certificate.empty() ? shared_server_certificate() : std::move(certificate);
        if (certificate_.empty()) {
            throw std::runtime_error("no loopback certificate could be made");
        }
        SSL_CTX* context = make_tls_context(certificate_);
        if (context == nullptr) {
            throw std::runtime_error("the certificate or key in " + certificate_.cert_file +
                                     " was not accepted");
        }
        // The deleter frees the context when the last owner goes; workers read it through get().
        tls_context_ = std::shared_ptr<void>(
            context, [](void* pointer) { SSL_CTX_free(static_cast<SSL_CTX*>(pointer)); });
    }
    // With port 0, port_ becomes the port actually bound.
    listen_fd_ = bound_socket(port_);
    if (::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen failed");
    }
    // The acceptor starts last, once everything it reads is set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The flag and socket shutdowns happen under the lock, so the acceptor either sees stopping_ or
// has already registered its fd here. Shutting the listening socket unblocks accept4, and joining
// the acceptor before the workers means workers_ no longer grows while it is walked.
RecordingServer::~RecordingServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting a socket down wakes a thread blocked on it in any call (accept, handshake,
        // read or a write into a full buffer); the condition wakes the drips' pauses.
        for (int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

std::string RecordingServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string RecordingServer::url(std::string_view path) const {
    return (transport_ == Transport::tls ? "https://" : "http://") + host() + std::string(path);
}

// Requests already being answered keep the copy they took; only later ones use this script.
void RecordingServer::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

// pause ends early once rushes_ differs from the value the worker took when it recorded its
// request, so every reply dripping at this moment sends its remaining pieces without pauses.
void RecordingServer::finish_drips() {
    {
        std::lock_guard lock(mutex_);
        ++rushes_;
    }
    changed_.notify_all();
}

std::vector<RecordedRequest> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RecordingServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Woken on each recorded request; false when the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::size_t RecordingServer::accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::vector<std::uint64_t> RecordingServer::bytes_written() const {
    std::lock_guard lock(mutex_);
    return bytes_written_;
}

void RecordingServer::count_written(std::size_t index, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    // bytes may be negative; adding it through the unsigned conversion wraps around to the right
    // sum.
    bytes_written_[index] += static_cast<std::uint64_t>(bytes);
}

bool RecordingServer::pause(std::chrono::milliseconds length, std::uint64_t rushes_before) {
    std::unique_lock lock(mutex_);
    // False only when the server is stopping; a timeout or a rush both give true.
    changed_.wait_for(lock, length, [&] { return stopping_ || rushes_ != rushes_before; });
    return !stopping_;
}

void RecordingServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The lock is taken before stopping_ is read and the fd registered, which orders this
        // against the destructor's shutdown pass.
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        // Drips and small pieces go out at once instead of waiting for the peer's ACK.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++accepted_;
        connections_.push_back(fd);
        // The worker starts while the lock is held; it takes mutex_ itself only later.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void RecordingServer::serve(int fd) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone away must
    // fail the write (EPIPE), not kill the test with SIGPIPE. The signal is thread-directed, so
    // blocking it here is enough.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // A null context from a plain server gives a plain connection.
    Connection connection(fd, static_cast<SSL_CTX*>(tls_context_.get()));
    if (connection.start()) {
        std::string buffer;
        for (;;) {
            RecordedRequest request;
            if (!read_request(connection, buffer, request)) {
                break;
            }
            std::size_t index = 0;
            std::uint64_t rushes = 0;
            Script script;
            {
                std::lock_guard lock(mutex_);
                rushes = rushes_;
                index = requests_.size();
                requests_.push_back(request);
                bytes_written_.push_back(0);
                // The script is copied under the lock and called outside it, so a slow script
                // blocks no other connection.
                script = script_;
            }
            changed_.notify_all();
            const ScriptedReply reply = script(request);
            const bool sent = send_reply(
                connection, reply, [&](std::int64_t bytes) { count_written(index, bytes); },
                [&](std::chrono::milliseconds length) { return pause(length, rushes); });
            // A failed or interrupted write, or a reply meant to hang up, ends the connection.
            if (!sent || reply.close) {
                break;
            }
            if (reply.stall) {
                // Wait for the client to give up (or the server to stop).
                std::string ignored;
                while (connection.read_more(ignored)) {
                    ignored.clear();
                }
                break;
            }
        }
    }
    connection.finish();
    // Shutting, unregistering and closing under the lock keeps the destructor from shutting a
    // descriptor already closed or reused.
    std::lock_guard lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
    ::close(fd);
}

// Bound but never listening, so the kernel refuses connections to the port while this object holds
// it.
ClosedPort::ClosedPort() : fd_(bound_socket(port_)) {}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}

std::string ClosedPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

} // namespace qinghe::test
