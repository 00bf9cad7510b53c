#include "support/recording_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qinghe::test {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

int bound_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads more bytes into `buffer`; false when the peer closed or the socket failed.
bool read_more(int fd, std::string& buffer) {
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Parses one request head and reads its body; false when the connection ended first.
bool read_request(int fd, std::string& buffer, RecordedRequest& request) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(fd, buffer)) {
            return false;
        }
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);

    std::size_t line_start = 0;
    bool first = true;
    std::size_t content_length = 0;
    while (line_start <= head.size()) {
        std::size_t line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos) {
            line_end = head.size();
        }
        const std::string line = head.substr(line_start, line_end - line_start);
        if (first) {
            const std::size_t space1 = line.find(' ');
            const std::size_t space2 = line.find(' ', space1 + 1);
            request.method = line.substr(0, space1);
            request.target = line.substr(space1 + 1, space2 - space1 - 1);
            first = false;
        } else {
            request.header_lines.push_back(line);
            if (lower(line).rfind("content-length:", 0) == 0) {
                content_length = std::strtoul(line.c_str() + 15, nullptr, 10);
            }
        }
        line_start = line_end + 2;
    }
    while (buffer.size() < content_length) {
        if (!read_more(fd, buffer)) {
            return false;
        }
    }
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    return true;
}

} // namespace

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
    reply.raw = std::string(status_line) + "\r\n";
    for (const std::string& line : header_lines) {
        reply.raw += line + "\r\n";
    }
    reply.raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    reply.raw += body;
    return reply;
}

RecordingServer::RecordingServer(Script script) : script_(std::move(script)) {
    listen_fd_ = bound_socket(port_);
    if (::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen failed");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

RecordingServer::~RecordingServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

std::string RecordingServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void RecordingServer::serve(int fd) {
    std::string buffer;
    for (;;) {
        RecordedRequest request;
        if (!read_request(fd, buffer, request)) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const ScriptedReply reply = script_(request);
        if (!write_all(fd, reply.raw) || reply.close) {
            break;
        }
        if (reply.stall) {
            // Wait for the client to give up (or the server to stop).
            std::string ignored;
            while (read_more(fd, ignored)) {
            }
            break;
        }
    }
    std::lock_guard lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
    ::close(fd);
}

ClosedPort::ClosedPort() : fd_(bound_socket(port_)) {}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}

std::string ClosedPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

} // namespace qinghe::test
