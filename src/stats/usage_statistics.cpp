#include "stats/usage_statistics.h"

#include "http/endpoint_settings.h"
#include "util/host_port.h"

#include <memory>
#include <mutex>
#include <mysql.h>

namespace qinghe {

namespace {

// The counter in `column` as a number: an optional minus and 1 to 18 digits, taken as 0 when
// negative; any other text (empty, blank, letters, NULL) is 0. Built in the statement so that the
// server changes the counter under the row's lock, and so that strict SQL modes have no text to
// refuse.
std::string counter(const std::string& column) {
    return "(CASE WHEN " + column + " REGEXP '^-?[0-9]{1,18}$' THEN GREATEST(CAST(" + column +
           " AS SIGNED), 0) ELSE 0 END)";
}

struct ConnectionCloser {
    void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using Connection = std::unique_ptr<MYSQL, ConnectionCloser>;

void initialise_library() {
    // mysql_library_init is not thread-safe; every later mysql_init is.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string client_error(MYSQL* mysql, const char* step) {
    return std::string(step) + ": " + mysql_error(mysql) + " (" +
           std::to_string(mysql_errno(mysql)) + ")";
}

/// Connects with the time-outs set; null with `error` when the server cannot be reached.
Connection connect(const StatsAccount& account, std::string& error) {
    initialise_library();
    Connection mysql(mysql_init(nullptr));
    if (!mysql) {
        error = "the client library could not start a connection";
        return {};
    }
    const unsigned timeout = account.timeout_seconds;
    mysql_optionsv(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    // A connection lost midway is a failed count, never one sent twice.
    const my_bool off = 0;
    mysql_optionsv(mysql.get(), MYSQL_OPT_RECONNECT, &off);
    // "localhost" would mean the Unix socket to the client library; the server is on the network.
    const std::string host = account.host == "localhost" ? "127.0.0.1" : account.host;
    if (mysql_real_connect(mysql.get(), host.c_str(), account.user.c_str(),
                           account.password.c_str(), account.database.c_str(),
                           static_cast<unsigned>(account.port), nullptr, 0) == nullptr) {
        error = client_error(mysql.get(), "connect");
        return {};
    }
    return mysql;
}

bool run(MYSQL* mysql, const std::string& statement, std::string& error) {
    if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) {
        error = client_error(mysql, "statement");
        return false;
    }
    // A statement that returns rows is read by the caller; any other leaves nothing to free.
    return true;
}

/// The number in a counter the server wrote back; the statement's own form keeps it decimal.
long long counter_value(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    long long value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 999'999'999'999'999'999LL) {
            return 0;
        }
    }
    return value;
}

struct Counters {
    bool row = false;
    long long online = 0;
    long long total = 0;
};

/// Runs `update` on row '1' and reads the counters back in one transaction.
bool change_counters(MYSQL* mysql, const std::string& update, Counters& counters,
                     std::string& error) {
    // Every use of the connection first sets the character set the table's text is in.
    if (!run(mysql, "SET NAMES 'GBK' ", error) || !run(mysql, "START TRANSACTION", error) ||
        !run(mysql, update, error) ||
        !run(mysql, "SELECT mm, mm1 FROM wjjkzxrs WHERE id='1'", error)) {
        return false;
    }
    MYSQL_RES* result = mysql_store_result(mysql);
    if (result == nullptr) {
        error = client_error(mysql, "read");
        return false;
    }
    if (MYSQL_ROW row = mysql_fetch_row(result); row != nullptr && mysql_num_fields(result) == 2) {
        counters.row = true;
        counters.online = counter_value(row[0]);
        counters.total = counter_value(row[1]);
    }
    mysql_free_result(result);
    return run(mysql, "COMMIT", error);
}

} // namespace

StatsAccount stats_account(const EndpointSettings& endpoints) {
    StatsAccount account;
    account.host = endpoints.stats_host;
    if (const auto parsed = parse_host_port(endpoints.stats_host)) {
        account.host = parsed->host;
        account.port = parsed->port != 0 ? parsed->port : 3306;
    }
    account.user = endpoints.stats_user;
    account.password = endpoints.stats_password;
    account.database = endpoints.stats_database;
    return account;
}

Text usage_label(const Text& version_text, long long online, long long total) {
    return "版本号：" + version_text + "‖当前在线人数：" + std::to_string(online) +
           "人‖总使用次数：" + std::to_string(total) + "人";
}

UsageResult record_start_usage(const StatsAccount& account, const Text& version_text) {
    UsageResult result;
    Connection mysql = connect(account, result.error);
    if (!mysql) {
        return result;
    }
    result.reached = true;
    const std::string update = "UPDATE wjjkzxrs SET mm=CAST(" + counter("mm") +
                               " + 1 AS CHAR), mm1=CAST(" + counter("mm1") +
                               " + 1 AS CHAR) WHERE id='1'";
    Counters counters;
    if (!change_counters(mysql.get(), update, counters, result.error)) {
        // Nothing was counted (the transaction went with the failed statement); the label reads
        // as it does without the table's row.
        result.online = 1;
        result.total = 1;
        result.label = usage_label(version_text, 1, 1);
        return result;
    }
    result.ok = true;
    // Without row '1' there is nothing the account may write to (it cannot insert rows): the
    // counts start from 0.
    result.online = counters.row ? counters.online : 1;
    result.total = counters.row ? counters.total : 1;
    result.label = usage_label(version_text, result.online, result.total);
    return result;
}

UsageResult record_exit_usage(const StatsAccount& account) {
    UsageResult result;
    Connection mysql = connect(account, result.error);
    if (!mysql) {
        return result;
    }
    result.reached = true;
    const std::string update =
        "UPDATE wjjkzxrs SET mm=CAST(GREATEST(" + counter("mm") + " - 1, 0) AS CHAR) WHERE id='1'";
    Counters counters;
    if (!change_counters(mysql.get(), update, counters, result.error)) {
        return result;
    }
    result.ok = true;
    result.online = counters.online;
    result.total = counters.total;
    return result;
}

} // namespace qinghe
