/*
 * Implements the bare client. Each request gets a fresh libcurl easy handle that verifies only
 * against the simulator's CA. log_in walks the login protocol on the calling thread, then a
 * watching thread alternates sync checks and syncs. The session strings that log_in fills are only
 * read by the watcher once it starts, and the watcher replaces sync_key_ after each reply that
 * carries pairs. Amounts found in sync replies travel through a pipe to a reader thread, which
 * marks them on the board. stop joins the watcher before closing the pipe's write end, so no
 * report is written to a closed descriptor.
 */
#include "bare_client.h"

#include "cpu_clock.h"
#include "line_reader.h"

#include <cerrno>
#include <charconv>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

namespace qinghe::bench {

namespace {

using Json = nlohmann::json;

// Path prefix shared by the login poll, init, sync and sync-check URLs.
const std::string mm = "/cgi-bin/mmwebwx-bin/";
// Sent unchanged in every BaseRequest and every sync check.
const std::string device_id = "e123456789012345";

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// returns the full byte count, since returning less makes libcurl abort the transfer.
std::size_t append_to(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Hands every handle's TLS context the one store that holds the simulator's CA.
CURLcode share_trust_store(CURL*, void* ssl_ctx, void* store) {
    // The set1 variant adds a reference to the store, so each TLS context holds its own and the
    // destructor's free drops only the client's.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Progress callback: a nonzero return makes libcurl abort the transfer, so raising stopping_ cuts
// short a sync check that the server is holding.
int abort_when_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Percent-encodes text for a query string; a null result from curl gives an empty string.
std::string escape(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return result;
}

// Text between the first `first` and the next `last` after it, empty when either is missing; with
// first "<skey>" and last "</skey>", "<skey>ab</skey>" gives "ab".
std::string between(const std::string& text, const std::string& first, const std::string& last) {
    const auto start = text.find(first);
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + first.size();
    const auto end = text.find(last, from);
    return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

// "1_100|2_200" for the sync check, from the {Count, List: [{Key, Val}]} object.
std::string sync_key_text(const Json& key) {
    std::string text;
    for (const Json& pair : key.value("List", Json::array())) {
        if (pair.is_object() && pair.value("Key", Json()).is_number_integer() &&
            pair.value("Val", Json()).is_number_integer()) {
            // The bar goes only between pairs, so one pair gives "1_100" with none.
            text += (text.empty() ? "" : "|") + std::to_string(pair["Key"].get<long long>()) + "_" +
                    std::to_string(pair["Val"].get<long long>());
        }
    }
    return text;
}

// A key counts only when List is a non-empty array: log_in refuses a key without pairs, and watch
// keeps its old key instead of taking one.
bool has_pairs(const Json& key) {
    return key.is_object() && key.contains("List") && key["List"].is_array() &&
           !key["List"].empty();
}

} // namespace

BareClient::BareClient(SimAddress sim, bool ca_per_connection)
    : sim_(std::move(sim)), ca_per_connection_(ca_per_connection) {
    // Read once: parsing PEM costs OpenSSL 3 about a quarter of a millisecond per certificate,
    // which a client that reads its bundle for every handle pays twice per notice.
    trust_store_ = X509_STORE_new();
    // A missing or unreadable CA file leaves trust_store_ null, which start reports before any
    // request is made.
    if (trust_store_ != nullptr && X509_STORE_load_file(trust_store_, sim_.ca_file.c_str()) != 1) {
        X509_STORE_free(trust_store_);
        trust_store_ = nullptr;
    }
}

// stop joins only joinable threads and closes only descriptors still at or above zero, so running
// it again after an explicit stop does nothing more.
BareClient::~BareClient() {
    stop();
    X509_STORE_free(trust_store_);
}

// Each call makes and destroys its own handle, so no connection is reused. received is false when
// no handle could be made or the transfer failed, including an abort through stopping_. An HTTP
// error status still counts as received, since only the transfer result is checked.
BareClient::Reply BareClient::request(const std::string& url, const std::string* body) const {
    Reply reply;
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return reply;
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, as needed when several threads make
    // requests.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The simulator's CA and nothing else: no system bundle, no certificate directory, and the
    // CA read once (without a store, nothing verifies and every request fails) unless asked to
    // read it for every connection.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    if (ca_per_connection_) {
        curl_easy_setopt(c, CURLOPT_CAINFO, sim_.ca_file.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, share_trust_store);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, trust_store_);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    // The progress callback runs only with NOPROGRESS off; without it, stopping_ would not end a
    // held request before the 60 s timeout.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stopping_);
    if (!cookie_.empty()) {
        // Empty until log_in has a session, so the login requests go without a cookie.
        curl_easy_setopt(c, CURLOPT_COOKIE, cookie_.c_str());
    }
    curl_slist* headers = nullptr;
    if (body != nullptr) {
        headers = curl_slist_append(headers, "Content-Type: application/json;charset=UTF-8");
        // An empty Expect header keeps libcurl from asking for 100-continue and waiting before it
        // sends the body.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
        // POSTFIELDS points at the caller's string, which must stay alive until perform returns;
        // it does, since the caller owns it across this call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    reply.received = curl_easy_perform(c) == CURLE_OK;
    curl_slist_free_all(headers);
    return reply;
}

// log_in fills every session string before either thread starts, so the watcher reads them without
// a lock; the reader starts first so it is running before any report.
bool BareClient::start(std::string& error) {
    if (trust_store_ == nullptr) {
        error = "cannot read the simulator's CA " + sim_.ca_file;
        return false;
    }
    if (!log_in(error)) {
        return false;
    }
    int fds[2];
    // O_CLOEXEC keeps an exec'd child from inheriting the write end, which would stop the reader
    // from ever seeing end of file after stop closes it.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    report_read_ = fds[0];
    report_write_ = fds[1];
    reader_ = std::thread([this] { read_reports(); });
    thread_ = std::thread([this] { watch(); });
    // Kept so cpu_seconds can read this thread's CPU clock; stop clears it after the join, when
    // the handle may no longer be read.
    watcher_ = thread_.native_handle();
    return true;
}

// Each step parses the previous reply's text; the first missing piece ends the login, setting
// error with the reply that lacked it.
bool BareClient::log_in(std::string& error) {
    const std::string login = "https://" + sim_.hosts.at("login_host");
    const std::string primary_web = sim_.hosts.at("primary_web_host");
    const Reply id =
        request(login + "/jslogin?appid=wx782c26e4c19acffb&fun=new&lang=zh_CN&redirect_uri=" +
                    escape("https://" + primary_web + mm + "webwxnewloginpage"),
                nullptr);
    const std::string uuid = between(id.body, "uuid = \"", "\"");
    if (uuid.empty()) {
        error = "no login id from /jslogin: " + id.body;
        return false;
    }
    // The simulator's control endpoint acts for the phone: scan, then confirm, both before the
    // first poll.
    for (const char* command : {"scan", "confirm"}) {
        const Json reply = sim_command(sim_.control_url, command, Json{{"uuid", uuid}});
        if (!command_succeeded(reply)) {
            error = std::string("the simulator refused ") + command + ": " + reply.dump();
            return false;
        }
    }
    // The first poll reports the scan (201), the next the confirmation (200).
    std::string redirect;
    // At most five polls; the loop stops at the first reply that holds a redirect.
    for (int poll = 0; poll < 5 && redirect.empty(); ++poll) {
        const Reply answer = request(login + mm + "login?uuid=" + uuid + "&tip=0", nullptr);
        redirect = between(answer.body, "window.redirect_uri=\"", "\"");
    }
    if (redirect.empty()) {
        error = "no redirect from the login poll";
        return false;
    }
    // The redirect's host becomes the web host and picks the push host: the primary push host when
    // it equals the primary web host, else the secondary.
    web_host_ = between(redirect, "https://", "/");
    push_host_ =
        sim_.hosts.at(web_host_ == primary_web ? "primary_push_host" : "secondary_push_host");

    const Reply ticket = request(redirect, nullptr);
    skey_ = between(ticket.body, "<skey>", "</skey>");
    sid_ = between(ticket.body, "<wxsid>", "</wxsid>");
    uin_ = between(ticket.body, "<wxuin>", "</wxuin>");
    pass_ticket_ = between(ticket.body, "<pass_ticket>", "</pass_ticket>");
    // The uin must parse whole as a long long, because the sync body sends it as a number; "123x"
    // parses up to x, fails the end check and ends the login.
    const auto [end, parsed] = std::from_chars(uin_.data(), uin_.data() + uin_.size(), uin_number_);
    if (skey_.empty() || sid_.empty() || parsed != std::errc() ||
        end != uin_.data() + uin_.size()) {
        error = "the ticket page gave no session: " + ticket.body;
        return false;
    }
    cookie_ = "wxuin=" + uin_ + "; wxsid=" + sid_;

    // The pass ticket comes percent-encoded and goes back as it came.
    const Json init_body = {
        {"BaseRequest", {{"Uin", uin_}, {"Sid", sid_}, {"Skey", skey_}, {"DeviceID", device_id}}}};
    const std::string init_text = init_body.dump();
    const Reply init = request(
        "https://" + web_host_ + mm + "webwxinit?r=-1&pass_ticket=" + pass_ticket_, &init_text);
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object and
    // so takes the error path.
    const Json answer = Json::parse(init.body, nullptr, false);
    if (!answer.is_object() || !has_pairs(answer.value("SyncKey", Json()))) {
        error = "webwxinit gave no sync key: " + init.body.substr(0, 200);
        return false;
    }
    sync_key_ = answer["SyncKey"];
    return true;
}

// Uin goes as a number here, but as text in the init body and the sync check.
std::string BareClient::sync_body() const {
    const Json body = {
        {"BaseRequest",
         {{"Uin", uin_number_}, {"Sid", sid_}, {"Skey", skey_}, {"DeviceID", device_id}}},
        {"SyncKey", sync_key_},
        {"rr", -1}};
    return body.dump();
}

// Runs on the watching thread until stopping_ is raised or the first failure; after a failure,
// failure() returns why and no more notices are read.
void BareClient::watch() {
    auto fail = [this](const std::string& why) {
        std::lock_guard lock(failure_mutex_);
        failure_ = why;
    };
    while (!stopping_.load()) {
        const Reply check =
            request("https://" + push_host_ + mm + "synccheck?skey=" + escape(skey_) +
                        "&sid=" + escape(sid_) + "&uin=" + uin_ + "&deviceid=" + device_id +
                        "&synckey=" + escape(sync_key_text(sync_key_)),
                    nullptr);
        if (!check.received) {
            // A request aborted by stop also comes back unreceived, so no failure is recorded
            // while stopping.
            if (!stopping_.load()) {
                fail("a sync check got no reply");
            }
            return;
        }
        const std::string retcode = between(check.body, "retcode:\"", "\"");
        // A missing retcode gives "" and ends the watching like any other nonzero code.
        if (retcode != "0") {
            fail("the sync check answered " + check.body);
            return;
        }
        // Selector "0" means nothing new, so the next check starts at once; any other selector, a
        // missing one included, leads to a sync.
        if (between(check.body, "selector:\"", "\"") == "0") {
            continue;
        }
        const std::string body = sync_body();
        const Reply sync = request("https://" + web_host_ + mm + "webwxsync?sid=" + escape(sid_) +
                                       "&skey=" + escape(skey_) + "&pass_ticket=" + pass_ticket_,
                                   &body);
        const Json answer = Json::parse(sync.body, nullptr, false);
        if (!sync.received || !answer.is_object()) {
            if (!stopping_.load()) {
                fail("a sync got no JSON reply");
            }
            return;
        }
        // Defaults to an empty array, so a reply without AddMsgList adds nothing; each message
        // without a readable amount counts as unexpected.
        for (const Json& message : answer.value("AddMsgList", Json::array())) {
            const Json content = message.is_object() ? message.value("Content", Json()) : Json();
            const std::string amount =
                content.is_string() ? notice_amount(content.get<std::string>()) : std::string();
            if (amount.empty()) {
                board().mark_unexpected();
            } else {
                report(amount);
            }
        }
        // A reply without pairs keeps the old key, so the next check asks from the same point.
        if (has_pairs(answer.value("SyncKey", Json()))) {
            sync_key_ = answer["SyncKey"];
        }
    }
}

// -1 before start and after stop, when no thread handle may be read.
double BareClient::cpu_seconds() const {
    return watcher_ ? thread_cpu_seconds(*watcher_) : -1;
}

// Raising the flag first ends the loop and aborts any held request through the progress callback,
// so the join need not wait out the server's hold.
void BareClient::stop() {
    stopping_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    watcher_.reset();
    // The reader ends once it has read everything written before the write end closed.
    if (report_write_ >= 0) {
        close(report_write_);
        report_write_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (report_read_ >= 0) {
        close(report_read_);
        report_read_ = -1;
    }
}

void BareClient::report(const std::string& amount) {
    // One short line is one write, whole, on a pipe.
    const std::string line = amount + "\n";
    ssize_t written = -1;
    // Retried when a signal interrupts the write before any byte has gone.
    do {
        written = write(report_write_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

void BareClient::read_reports() {
    // The stamp is the time the reader got the line, so the pipe hop and the thread wake-up count
    // in the latency.
    read_lines(report_read_, [this](const std::string& amount, Clock::time_point at) {
        board().mark(amount, "message read", at);
    });
}

std::string BareClient::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

} // namespace qinghe::bench
