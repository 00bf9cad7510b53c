#pragma once

#include "stats/usage_statistics.h"
#include "support/child_process.h"
#include "support/sim_process.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qinghe::test {

/// A throwaway MariaDB server on 127.0.0.1 and a free port, with the server kit's statistics
/// script applied: database qinghe_stats, table wjjkzxrs holding ('1', '0', '0'), and the
/// program's account. Its data folder is a copy of one prepared once per build tree, so a start
/// takes a fraction of a second. The destructor kills the server and removes the folder.
class MariadbServer {
public:
    MariadbServer();
    ~MariadbServer();
    MariadbServer(const MariadbServer&) = delete;
    MariadbServer& operator=(const MariadbServer&) = delete;

    /// True when the server answers and the kit's script was applied; otherwise `error` says
    /// why.
    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    /// "127.0.0.1:<port>".
    std::string host() const;
    /// The kit's account on this server.
    StatsAccount account() const;
    /// `options` with the qinghe-sim options that write this server and the kit's account into
    /// its endpoints.ini, for a program started with that file.
    SimOptions sim_options(SimOptions options = {}) const;

    /// Runs statements (several, separated by ";") as root over the server's socket; false with
    /// `error` when one fails.
    bool execute(const std::string& statements, std::string* error = nullptr) const;
    /// The rows a query returns as root, NULL as nothing; empty when it fails.
    std::vector<std::vector<std::optional<std::string>>> query(const std::string& statement) const;
    /// Sets row '1' of the counters table to these texts, creating it when it is missing.
    bool set_counters(const std::string& mm, const std::string& mm1) const;
    /// mm and mm1 of row '1'; empty texts when the row is missing.
    std::pair<std::string, std::string> counters() const;

    /// The kit's statistics script.
    static std::string kit_script();

private:
    std::string dir_;
    std::string socket_;
    int port_ = 0;
    bool started_ = false;
    std::string error_;
    std::unique_ptr<ChildProcess> process_;
};

/// One server for the whole test program, started at the first call and stopped when the
/// program ends. Tests that share it set the counters they need first.
MariadbServer& shared_mariadb();

} // namespace qinghe::test
