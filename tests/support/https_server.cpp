/*
 * Runs an HTTPS server on a loopback port with a certificate made for it in a temporary folder,
 * answering every GET and POST path on a background thread. Each request is recorded into
 * requests_ under mutex_ after its reply is made. The constructor sets error_ and leaves ready_
 * false at the first step that fails. The destructor stops the server, joins the thread and
 * deletes the folder.
 */
#include "support/https_server.h"

#include "local_tls.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <httplib.h>
#include <openssl/ssl.h>

namespace qinghe::test {

HttpsServer::HttpsServer(Reply reply) : reply_(std::move(reply)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qinghe-tls-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the folder's real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = pattern;
    tools::LocalTlsFiles files;
    if (!tools::make_local_tls(dir_, files, error_)) {
        return;
    }
    ca_file_ = files.ca_cert;
    server_ =
        std::make_unique<httplib::SSLServer>(files.server_cert.c_str(), files.server_key.c_str());
    if (!server_->is_valid()) {
        error_ = "server certificate not accepted";
        return;
    }
    // Runs on the server's threads; the reply is made before the lock is taken, so a slow reply
    // does not hold up requests().
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        record.target = request.target;
        for (const auto& [name, value] : request.headers) {
            record.header_lines.push_back(name + ": " + value);
        }
        record.body = request.body;
        // True only for a TLS connection whose session was resumed.
        record.tls_resumed = request.ssl != nullptr && SSL_session_reused(request.ssl) == 1;
        if (reply_) {
            response.set_content(reply_(record), "text/plain");
        } else {
            response.set_header("Set-Cookie", "s=1; Path=/; Secure");
            response.set_content("secure page", "text/plain");
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(record));
    };
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    // Binding before listening yields the port before the thread starts.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        error_ = "no port";
        return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect on a running server.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ready_ = true;
}

HttpsServer::~HttpsServer() {
    if (server_) {
        // stop makes listen_after_bind return, which lets the join below finish.
        server_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (!dir_.empty()) {
        // Removal errors are ignored; the folder holds the generated certificate and key files.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace qinghe::test
