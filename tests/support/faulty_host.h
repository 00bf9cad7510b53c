#pragma once

#include "support/recording_server.h"
#include "support/sim_process.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qinghe::test {

/// What the real host answered to a request passed on to it.
struct PassedOnReply {
    int status = 0;
    std::string content_type;
    std::string body;
};

/// A TLS server in front of one of the simulator's hosts: every request goes on to the simulator
/// (method, body and cookies) and its answer comes back (status, Content-Type and body; its
/// cookies stay behind), except the requests it is told to spoil. It can also go away for a
/// while, so that connections to its port are refused, and come back on the same port.
class FaultyHost {
public:
    using Fault = std::function<ScriptedReply(const RecordedRequest&)>;
    /// A count of faults that never runs out: every matching request is spoiled until `behave`.
    static constexpr int every = -1;

    /// Stands in front of `role` ("primary_push_host", "login_host", ...) of `sim`.
    FaultyHost(const SimProcess& sim, const std::string& role);
    ~FaultyHost();
    FaultyHost(const FaultyHost&) = delete;
    FaultyHost& operator=(const FaultyHost&) = delete;

    /// The next `count` requests (all of them with `every`) whose path ends with `path_suffix`
    /// get `fault`; the others are passed on.
    void misbehave(Fault fault, int count = every, std::string path_suffix = {});
    /// From now on every request is passed on, and the replies being dripped write the rest of
    /// their bytes at once.
    void behave();
    /// Goes away: the connections it holds are closed and new ones are refused until
    /// `listen_again`.
    void refuse();
    /// Listens again on the port it had.
    void listen_again();

    /// Passes `request` on to the simulator; nothing when no answer came (or the server went
    /// away meanwhile). For faults that spoil the real answer.
    std::optional<PassedOnReply> pass_on(const RecordedRequest& request) const;

    /// Requests received so far, spoiled or passed on, across `refuse` and `listen_again`.
    std::size_t requests() const;
    /// Waits until every fault set has been played (false after 30 s, and always with `every`).
    bool faults_played();
    /// "127.0.0.1:<port>", the same for as long as the object lives.
    std::string host() const;
    /// The authority of its certificate, which a client must trust besides the simulator's.
    const std::string& ca_file() const;

private:
    ScriptedReply answer(const RecordedRequest& request);

    std::string target_;
    std::string sim_ca_;
    std::string ca_file_;
    int port_ = 0;
    /// Raised while the server goes away, so that the requests it is passing on give up and
    /// its threads can end.
    std::atomic<bool> going_away_{false};
    mutable std::mutex mutex_;
    std::condition_variable played_;
    Fault fault_;
    int faults_left_ = 0;
    std::string fault_path_;
    std::size_t requests_before_ = 0; ///< received by the servers that went away
    std::unique_ptr<HostileServer> server_;
};

} // namespace qinghe::test
