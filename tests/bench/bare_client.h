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
/// a store that every connection shares; keeps the session's keys in plain strings; reads
/// replies with nlohmann::json and marks "sync reply" once it has read a notice out of a sync
/// reply. It logs in through the protocol (login id, the simulator's scan and confirm, login
/// poll, ticket page, init), then loops: sync check, held by the server until something
/// waits, then sync.
class BareClient : public BenchClient {
public:
    explicit BareClient(SimAddress sim);
    ~BareClient() override;

    std::string name() const override { return "bare client"; }
    std::vector<std::string> milestones() const override { return {"sync reply"}; }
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
    std::string sync_body() const;

    SimAddress sim_;
    X509_STORE* trust_store_ = nullptr;
    std::string web_host_, push_host_;
    std::string skey_, sid_, uin_, pass_ticket_, cookie_;
    long long uin_number_ = 0;
    nlohmann::json sync_key_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::optional<pthread_t> watcher_; ///< the watching thread, while it may be read
    mutable std::mutex failure_mutex_;
    std::string failure_;
};

} // namespace qinghe::bench
