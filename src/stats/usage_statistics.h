#pragma once

#include "util/text.h"

#include <string>

namespace qinghe {

struct EndpointSettings;

/// The account the program counts its users with on the statistics server (MariaDB or MySQL).
struct StatsAccount {
    std::string host;
    int port = 3306;
    std::string user;
    std::string password;
    std::string database;
    /// Bound on the connect, on each read and on each write, in seconds: a server that accepts
    /// and never answers is given up within a few of these.
    unsigned timeout_seconds = 5;
};

/// What a count on the statistics server came to.
struct UsageResult {
    /// The server was reached and the statements ran.
    bool ok = false;
    /// The server accepted the connection (true whenever `ok` is). A reached server whose
    /// statements failed (no such table, a statement held up past the time-out) counted nothing.
    bool reached = false;
    /// Copies running now and starts so far, as the server holds them after this count (1 and 1
    /// when the table has no row '1' to count in).
    long long online = 0;
    long long total = 0;
    /// The caption of 版本号的 (GBK), after a start that was counted, and after a start the
    /// reached server could not count (then with 1 and 1, as for a missing row).
    Text label;
    /// Why it failed, one line of ASCII or UTF-8 from the client library; never the password.
    std::string error;
};

/// Counts a start: adds one to the copies running now (mm) and to the starts so far (mm1) of row
/// '1' of table wjjkzxrs, in the server and in one transaction with the read-back, so that two
/// copies starting at once count two. An empty or non-numeric counter counts as 0.
/// `version_text` (GBK) goes into the label only.
UsageResult record_start_usage(const StatsAccount& account, const Text& version_text);

/// Counts an exit: takes one from the copies running now, never going below zero.
UsageResult record_exit_usage(const StatsAccount& account);

/// The statistics server and account of the endpoint settings; the port is 3306 unless the host
/// names one. An unusable host is kept as written, so that connecting to it fails.
StatsAccount stats_account(const EndpointSettings& endpoints);

/// "版本号：" + version + "‖当前在线人数：" + online + "人‖总使用次数：" + total + "人" (GBK).
Text usage_label(const Text& version_text, long long online, long long total);

} // namespace qinghe
