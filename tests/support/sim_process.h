#pragma once

#include "http/endpoint_settings.h"
#include "support/child_process.h"
#include "util/text.h"

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qinghe::test {

/// How a test starts qinghe-sim; hold times are short so that idle polls end quickly.
struct SimOptions {
    double login_hold = 1.0;             ///< seconds a login poll is held when nothing happens
    double sync_hold = 1.0;              ///< seconds a sync check is held when nothing waits
    bool secondary_web_host = false;     ///< the login redirect names the secondary web host
    bool verbose = false;                ///< the simulator prints one line per request on stderr
    std::vector<std::string> extra_args; ///< further `serve` options (UTF-8)
};

/// Options of a payment notice; texts are GBK.
struct SimPayment {
    Text layout = "personal"; ///< "personal" or "merchant"
    Text summary;             ///< empty: the simulator's running summary
    long long timestamp = 0;  ///< 0: now
    Text trade_no;            ///< merchant layout; empty: a random one
    bool twice = false;       ///< the same notice twice (same content, new MsgId)
};

/// A running qinghe-sim in a fresh temporary directory. The constructor waits for its "ready"
/// line; the destructor asks it to shut down, reaps it (killing it when it does not stop) and
/// removes the directory. JSON values in and out are UTF-8.
class SimProcess {
public:
    explicit SimProcess(const SimOptions& options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// True when the simulator came up and wrote its endpoint settings.
    bool started() const { return started_; }
    const std::string& dir() const { return dir_; }
    const std::string& endpoints_ini() const { return endpoints_ini_; }
    const std::string& ca_file() const { return ca_file_; }
    const std::string& control_url() const { return control_url_; }
    /// Port of an endpoint role, by its key in endpoints.ini ("primary_web_host", "login_host",
    /// "qr_host", "primary_push_host", "secondary_push_host", "secondary_web_host",
    /// "tts_token_host", "tts_host", "bulletin_host"); 0 if unknown.
    int port(const std::string& role) const;
    /// "127.0.0.1:PORT" of a role.
    std::string host(const std::string& role) const;
    /// The endpoint settings the simulator wrote, read as the program reads them (its CA in
    /// `ca_file`).
    EndpointSettings endpoint_settings() const;

    /// Sends a control command; the reply, or {"ok": false, "error": ...} without an answer.
    nlohmann::json command(const std::string& name,
                           const nlohmann::json& args = nlohmann::json::object()) const;
    bool scan() const;
    bool confirm() const;
    bool expire() const;
    bool refuse_login() const;
    bool drop() const;
    /// Makes a server misbehave (`args` as the "fault" command takes them); `clear_faults` ends
    /// every misbehaviour.
    bool fault(const nlohmann::json& args) const;
    bool clear_faults() const;
    /// Changes settings: {"login_hold", "sync_hold", "code_lifetime", "delay_ms", "web_host",
    /// "nick", "tts_token_lifetime", "tts_key", "tts_secret", "tts_error", "tts_delay_ms"}.
    bool set(const nlohmann::json& settings) const;
    /// Serves `bytes` as they are as the bulletin file; `set_bulletin_empty` serves an empty
    /// reply, `set_bulletin_default` the default bulletin again.
    bool set_bulletin(const std::string& bytes) const;
    bool set_bulletin_empty() const;
    bool set_bulletin_default() const;
    /// Queues a payment notice of `amount`; the queued message objects (empty on failure).
    nlohmann::json pay(const Text& amount, const SimPayment& payment = {}) const;
    /// Queues a message of `type` with GBK `content` (image type 3 and friend request type 37
    /// build their own content when `content` is empty); the queued message objects.
    nlohmann::json message(int type, const Text& content = {}) const;
    /// The simulator's state (phase, uuid, session credentials, waiting messages).
    nlohmann::json state() const;
    /// The request log from entry `since` + 1 on: role, method, target, headers, body, status,
    /// outcome.
    std::vector<nlohmann::json> requests(std::uint64_t since = 0) const;
    /// How many requests of the log from entry `since` + 1 on have a target holding `path` and
    /// an outcome starting with `outcome`.
    int count_requests(const std::string& path, const std::string& outcome = {},
                       std::uint64_t since = 0) const;

    /// Path of the built qinghe-sim program.
    static std::string program();

private:
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
    std::string dir_;
    std::string endpoints_ini_;
    std::string ca_file_;
    std::string control_url_;
    std::map<std::string, int> ports_;
};

} // namespace qinghe::test
