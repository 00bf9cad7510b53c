#pragma once

#include "bench_client.h"
#include "sim_control.h"

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/types.h>
#include <optional>
#include <pthread.h>
#include <thread>

namespace qinghe::bench {

/// The floor the program is measured against: the fewest steps that get a payment notice out of
/// the simulator, with the program's transport (libcurl, a new easy handle and so a new TLS
/// connection per request) and nothing more. It trusts only the simulator's CA, read once into
/// a store that every connection shares (or, on request, read for every connection); keeps the
/// session's keys in plain strings; reads replies with nlohmann::json. It logs in through the
/// protocol (login id, the simulator's scan and confirm, login poll, ticket page, init), then
/// loops: sync check, held by the server until something waits, then sync. Each notice read out of
/// a sync reply is written as a line to a pipe, which a reader thread stamps as "message read": the
/// same path, and the same wake-up of a reading thread, as the program's line on its standard
/// output.
class BareClient : public BenchClient {
public:
    /// `ca_per_connection`: read the CA file for every connection (curl's CURLOPT_CAINFO), as
    /// a client without a shared store does; it costs OpenSSL 3 about 1 ms of CPU a request.
    explicit BareClient(SimAddress sim, bool ca_per_connection = false);
    ~BareClient() override;

    std::string name() const override { return "bare client"; }
    std::vector<std::string> milestones() const override { return {"message read"}; }
    /// Logs in on the calling thread, then starts the watching thread.
    bool start(std::string& error) override;
    /// The CPU time of the watching thread.
    double cpu_seconds() const override;
    void stop() override;
    /// Why the watching ended before `stop`, if it did.
    std::string failure() const;

private:
    struct Reply {
        bool received = false;
        std::string body;
    };

    Reply request(const std::string& url, const std::string* body) const;
    bool log_in(std::string& error);
    void watch();
    /// Passes the amount of a notice read to the reader thread (from the watching thread).
    void report(const std::string& amount);
    void read_reports();
    std::string sync_body() const;

    SimAddress sim_;
    bool ca_per_connection_;
    X509_STORE* trust_store_ = nullptr;
    std::string web_host_, push_host_;
    std::string skey_, sid_, uin_, pass_ticket_, cookie_;
    long long uin_number_ = 0;
    nlohmann::json sync_key_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::optional<pthread_t> watcher_; ///< the watching thread, while it may be read
    std::thread reader_;
    int report_read_ = -1;
    int report_write_ = -1;
    mutable std::mutex failure_mutex_;
    std::string failure_;
};

} // namespace qinghe::bench
