/*
 * Puts a TLS server in front of a simulator host. Each request reaches answer, which either plays
 * the fault set by misbehave or forwards the request with pass_on and rebuilds a reply from the
 * status, Content-Type and body. The fault, its remaining count and its path suffix are shared
 * with the server's threads under mutex_, and played_ wakes faults_played when a fault is used.
 * refuse drops the server and adds its request count to requests_before_; listen_again builds a
 * new server on the port the first one reported.
 */
#include "support/faulty_host.h"

#include "http/http_request.h"
#include "util/codec.h"

#include <algorithm>

namespace qinghe::test {

namespace {

// Folds only ASCII A to Z, so the result has the input's length and its offsets match the original
// head.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// The value of the Content-Type line of a raw response head; empty when it has none.
std::string content_type_of(const std::string& head) {
    // The leading line break makes the match a header line rather than part of the status line.
    const std::string name = "\ncontent-type:";
    const std::size_t at = lower(head).find(name);
    if (at == std::string::npos) {
        return {};
    }
    // Skips spaces only: for "...\r\nContent-Type: text/html\r\n" the value is "text/html".
    const std::size_t from = head.find_first_not_of(' ', at + name.size());
    const std::size_t end = head.find_first_of("\r\n", from);
    return from == std::string::npos ? std::string() : head.substr(from, end - from);
}

bool path_ends_with(const std::string& target, const std::string& suffix) {
    // The query is dropped before matching, so "/api/login?x=1" ends with "login"; an empty suffix
    // matches every path.
    const std::string path = target.substr(0, target.find('?'));
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

FaultyHost::FaultyHost(const SimProcess& sim, const std::string& role)
    : target_("https://" + sim.host(role)), sim_ca_(sim.ca_file()) {
    // port_ is still zero here; the port the server then reports is kept, so every later
    // listen_again uses the same one.
    listen_again();
    port_ = server_->port();
    ca_file_ = server_->ca_file();
}

FaultyHost::~FaultyHost() {
    refuse();
}

void FaultyHost::misbehave(Fault fault, int count, std::string path_suffix) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
    faults_left_ = count;
    fault_path_ = std::move(path_suffix);
}

void FaultyHost::behave() {
    misbehave({}, 0);
    if (server_) {
        server_->finish_drips();
    }
}

void FaultyHost::refuse() {
    if (!server_) {
        return;
    }
    // Raised before the server is destroyed, so requests it is passing on stop waiting and its
    // threads can end; the count is taken first because it goes away with the server.
    going_away_.store(true);
    const std::size_t received = server_->requests().size();
    server_.reset();
    std::lock_guard lock(mutex_);
    requests_before_ += received;
    going_away_.store(false);
}

void FaultyHost::listen_again() {
    if (!server_) {
        server_ = std::make_unique<HostileServer>(
            [this](const RecordedRequest& request) { return answer(request); }, Transport::tls,
            ServerCertificate{}, port_);
    }
}

std::optional<PassedOnReply> FaultyHost::pass_on(const RecordedRequest& request) const {
    HttpVisitOptions options;
    options.method = request.method == "POST" ? 1 : 0;
    options.body = request.body;
    options.ca_file = sim_ca_;
    // refuse raises this flag to cut a forwarded request short.
    options.cancel = &going_away_;
    // Redirect answers go back to the client as they are, not followed here.
    options.no_redirect = true;
    Text cookies;
    // Several Cookie header values are joined with "; " into one cookie string.
    for (const std::string& value : request.values("Cookie")) {
        cookies += (cookies.empty() ? "" : "; ") + value;
    }
    options.cookies = &cookies;
    Text head;
    options.response_headers = &head;
    const HttpReply reply = http_visit(target_ + request.target, options);
    if (!reply.complete()) {
        return std::nullopt;
    }
    return PassedOnReply{reply.status, content_type_of(head), to_text(reply.body)};
}

std::size_t FaultyHost::requests() const {
    std::lock_guard lock(mutex_);
    return requests_before_ + (server_ ? server_->requests().size() : 0);
}

bool FaultyHost::faults_played() {
    std::unique_lock lock(mutex_);
    return played_.wait_for(lock, std::chrono::seconds(30), [&] { return faults_left_ == 0; });
}

std::string FaultyHost::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

const std::string& FaultyHost::ca_file() const {
    return ca_file_;
}

ScriptedReply FaultyHost::answer(const RecordedRequest& request) {
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        if (faults_left_ != 0 && path_ends_with(request.target, fault_path_)) {
            // With every (-1) the count is never decremented, so the fault keeps playing.
            if (faults_left_ > 0) {
                --faults_left_;
            }
            // Copied under the lock, so misbehave may replace fault_ while this copy runs.
            fault = fault_;
        }
    }
    if (fault) {
        played_.notify_all();
        // Outside the lock: a fault may pass the request on first and take its time.
        return fault(request);
    }
    const std::optional<PassedOnReply> reply = pass_on(request);
    if (!reply) {
        // When the simulator gave no complete answer, the client's connection is hung up.
        return hang_up();
    }
    std::vector<std::string> lines;
    if (!reply->content_type.empty()) {
        lines.push_back("Content-Type: " + reply->content_type);
    }
    // The status line carries the simulator's status with the reason "Passed On"; only
    // Content-Type is copied among the headers.
    return make_reply("HTTP/1.1 " + std::to_string(reply->status) + " Passed On", lines,
                      reply->body);
}

} // namespace qinghe::test
