/*
 * Starts a throwaway MariaDB server for tests. A data folder is prepared once per build tree by
 * mariadb-install-db under a file lock, copied into a fresh /tmp folder, and mariadbd is started
 * on that copy with a free loopback port and a private socket, after which the kit's SQL script is
 * applied as root. Each database call opens its own root connection over the Unix socket through
 * connect_root, held in a Root so it closes when the call returns. execute drains multi-statement
 * runs, query returns rows as optional texts, the counter helpers build on both, and
 * shared_mariadb keeps one instance per process.
 */
#include "support/mariadb_server.h"

#include "shell/restart_script.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <mysql.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qinghe::test {

namespace {

namespace fs = std::filesystem;

// Small log and buffer pool: a test server holds one table of one row. Native asynchronous I/O
// draws on a limit shared by the whole host (fs.aio-max-nr), which other machines on a busy
// host can use up; a test server has no need of it.
const std::vector<std::string> server_options = {
    "--innodb-log-file-size=4M", "--innodb-buffer-pool-size=16M", "--innodb-use-native-aio=0"};

/// A port on 127.0.0.1 that nothing listens on right now.
int free_port() {
    // Binding to port 0 lets the kernel choose an unused port, which getsockname reads back; the
    // socket is closed before returning, so the port is free only at the moment of the look.
    // Returns 0 when bind or getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

/// The server program: on the search path, or where Debian puts it (/usr/sbin is not always on
/// a user's path).
std::string server_program() {
    // The extra folders come after PATH, so a mariadbd on the user's own path is found first; the
    // bare name is returned when no folder holds an executable one.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin";
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty pieces, from "::" or an empty PATH, are skipped, since they would test
        // "/mariadbd".
        if (!folder.empty() && access((folder + "/mariadbd").c_str(), X_OK) == 0) {
            return folder + "/mariadbd";
        }
    }
    return "mariadbd";
}

/// The last lines of a log file, for a failure message that tells why without a second look.
std::string log_tail(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const std::size_t first = lines.size() > 12 ? lines.size() - 12 : 0;
    std::string tail;
    for (std::size_t i = first; i < lines.size(); ++i) {
        tail += "\n  " + lines[i];
    }
    return tail;
}

/// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
public:
    // flock blocks until no other process holds the lock; when the file cannot be opened fd_ stays
    // negative and no lock is taken.
    explicit FileLock(const std::string& file) : fd_(open(file.c_str(), O_CREAT | O_RDWR, 0644)) {
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            close(fd_); // closing releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

/// The prepared data folder of this build tree, made once by mariadb-install-db. Test programs
/// running side by side take turns on a lock, so only the first one prepares it and the others
/// find it ready; a failed preparation is tried again before it counts.
bool prepared_data_folder(std::string& path, std::string& error) {
    // The mysql subfolder marks a finished preparation. This check before the lock is a fast path;
    // the loop checks again under the lock, because another program may have finished while this
    // one waited.
    path = QINGHE_MARIADB_TEMPLATE_DIR;
    if (fs::exists(path + "/mysql")) {
        return true;
    }
    std::error_code ignored;
    // The parent must exist before the lock file beside the folder can be created in it.
    fs::create_directories(fs::path(path).parent_path(), ignored);
    const FileLock lock(path + ".lock");
    // Each process installs into its own pid-named folder and renames it into place only after
    // success, so `path` never shows a half-written install.
    const std::string mine = path + ".tmp." + std::to_string(getpid());
    // At most three attempts, and none once the folder exists.
    for (int attempt = 0; attempt < 3 && !fs::exists(path + "/mysql"); ++attempt) {
        fs::remove_all(mine, ignored);
        std::string command = "mariadb-install-db --no-defaults --user=root "
                              "--auth-root-authentication-method=normal --skip-test-db --datadir=" +
                              shell_quoted(mine);
        for (const std::string& option : server_options) {
            command += " " + option;
        }
        // Both output streams go to a log beside the temporary folder, which log_tail reads on
        // failure.
        command += " >" + shell_quoted(mine + ".log") + " 2>&1";
        if (std::system(command.c_str()) != 0) {
            error = "mariadb-install-db failed; its log ends:" + log_tail(mine + ".log");
            continue;
        }
        // A failed rename is not reported here; the loop condition then sees whether the folder
        // arrived, and another attempt follows if it did not.
        fs::rename(mine, path, ignored);
    }
    // Clears what a failed last attempt left; after a successful rename `mine` no longer exists.
    fs::remove_all(mine, ignored);
    fs::remove(mine + ".log", ignored);
    if (!fs::exists(path + "/mysql")) {
        if (error.empty()) {
            error = "no prepared data folder at " + path;
        }
        return false;
    }
    // An error from an earlier failed attempt is dropped once a later one succeeded.
    error.clear();
    return true;
}

// Owns one client handle and closes it when it goes out of scope, so every connection ends with
// the call that made it, early returns included.
struct Root {
    MYSQL* mysql = nullptr;
    ~Root() {
        if (mysql != nullptr) {
            mysql_close(mysql);
        }
    }
};

bool connect_root(const std::string& socket, Root& root, std::string& error) {
    static std::once_flag once;
    // mysql_library_init must run before the first mysql_init; call_once keeps it to one call even
    // when threads connect together.
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
    root.mysql = mysql_init(nullptr);
    const unsigned timeout = 10;
    // The same 10 seconds limits both connecting and each read.
    mysql_optionsv(root.mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(root.mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    // Host "localhost" with a socket path makes the client use the Unix socket rather than TCP;
    // root connects with an empty password. CLIENT_MULTI_STATEMENTS lets execute send several
    // ";"-separated statements in one query.
    if (mysql_real_connect(root.mysql, "localhost", "root", "", nullptr, 0, socket.c_str(),
                           CLIENT_MULTI_STATEMENTS) == nullptr) {
        error = std::string("root connect: ") + mysql_error(root.mysql);
        return false;
    }
    return true;
}

} // namespace

// Each failing step sets error_ and returns with started_ false; the destructor still removes
// whatever dir_ and process_ hold by then.
MariadbServer::MariadbServer() {
    std::string prepared;
    if (!prepared_data_folder(prepared, error_)) {
        return;
    }
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the created folder's name.
    char pattern[] = "/tmp/qinghe-mariadb-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = pattern;
    std::error_code code;
    // A copy per server keeps the tables of each test program apart.
    fs::copy(prepared, dir_ + "/data", fs::copy_options::recursive, code);
    if (code) {
        error_ = "copying the prepared data folder: " + code.message();
        return;
    }
    // The socket lives in the private folder, so it is removed with the folder.
    socket_ = dir_ + "/sock";
    // Another program may take the free port between the look and the start: try again.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        port_ = free_port();
        std::vector<std::string> arguments = {server_program(),
                                              "--no-defaults",
                                              "--user=root",
                                              "--datadir=" + dir_ + "/data",
                                              "--socket=" + socket_,
                                              "--port=" + std::to_string(port_),
                                              "--bind-address=127.0.0.1",
                                              "--skip-name-resolve",
                                              "--skip-log-bin",
                                              "--pid-file=" + dir_ + "/pid",
                                              "--log-error=" + dir_ + "/err.log",
                                              "--open-files-limit=1024"};
        arguments.insert(arguments.end(), server_options.begin(), server_options.end());
        process_ = std::make_unique<ChildProcess>(arguments, std::vector<std::string>{},
                                                  dir_ + "/stderr.txt", true);
        // Readiness is polled every 30 ms for up to 20 seconds; the loop also stops once
        // process_->wait(0) returns true, which it treats as the server having exited.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !process_->wait(0)) {
            Root root;
            std::string ignored;
            // A successful root connection is the readiness test; the Root closes it again at
            // once.
            if (connect_root(socket_, root, ignored)) {
                started_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (!started_) {
            // The failed server is ended and error_ quotes its own log; a next attempt gets a new
            // port and replaces process_.
            process_->end(1000);
            error_ = "mariadbd did not start; its log ends:" + log_tail(dir_ + "/err.log");
        }
    }
    // The kit's script is applied only after a start; when it fails, started_ goes back to false
    // and error_ holds the failing statement's message.
    if (started_ && !execute(kit_script(), &error_)) {
        started_ = false;
    }
}

// The server is ended before its folder is removed, since it keeps files open there.
MariadbServer::~MariadbServer() {
    if (process_) {
        process_->end(0);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::string MariadbServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// These are the account values the kit's script is expected to create; only the port comes from
// this server.
StatsAccount MariadbServer::account() const {
    StatsAccount account;
    account.host = "127.0.0.1";
    account.port = port_;
    account.user = "qinghe";
    account.password = "qmbt40826";
    account.database = "qinghe_stats";
    return account;
}

SimOptions MariadbServer::sim_options(SimOptions options) const {
    const StatsAccount kit = account();
    // The options are appended, so anything the caller already put in extra_args stays in front.
    options.extra_args.insert(options.extra_args.end(),
                              {"--stats-host", host(), "--stats-user", kit.user, "--stats-password",
                               kit.password, "--stats-database", kit.database});
    return options;
}

bool MariadbServer::execute(const std::string& statements, std::string* error) const {
    Root root;
    std::string why;
    bool ok = connect_root(socket_, root, why);
    if (ok && mysql_real_query(root.mysql, statements.data(), statements.size()) != 0) {
        why = mysql_error(root.mysql);
        ok = false;
    }
    // Every result of a multi-statement run is read, and the first failure stops it.
    while (ok) {
        // mysql_store_result gives null for statements that return no rows, so only real result
        // sets are freed.
        if (MYSQL_RES* result = mysql_store_result(root.mysql)) {
            mysql_free_result(result);
        }
        // mysql_next_result returns 0 when another result follows, -1 when none remain and above 0
        // on an error; anything other than 0 ends the loop.
        const int next = mysql_next_result(root.mysql);
        if (next > 0) {
            why = mysql_error(root.mysql);
            ok = false;
        }
        if (next != 0) {
            break;
        }
    }
    // `error` is written only on failure and may be null.
    if (!ok && error != nullptr) {
        *error = why;
    }
    return ok;
}

std::vector<std::vector<std::optional<std::string>>>
MariadbServer::query(const std::string& statement) const {
    // Only the first result set is read. A failed connection or query, or a statement without a
    // result set, yields no rows.
    std::vector<std::vector<std::optional<std::string>>> rows;
    Root root;
    std::string ignored;
    if (!connect_root(socket_, root, ignored) ||
        mysql_real_query(root.mysql, statement.data(), statement.size()) != 0) {
        return rows;
    }
    MYSQL_RES* result = mysql_store_result(root.mysql);
    if (result == nullptr) {
        return rows;
    }
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // The lengths keep values that contain zero bytes whole; optional tells NULL apart from an
        // empty text.
        const unsigned long* lengths = mysql_fetch_lengths(result);
        std::vector<std::optional<std::string>> values;
        for (unsigned i = 0; i < fields; ++i) {
            values.push_back(row[i] == nullptr
                                 ? std::nullopt
                                 : std::optional<std::string>(std::string(row[i], lengths[i])));
        }
        rows.push_back(std::move(values));
    }
    mysql_free_result(result);
    return rows;
}

bool MariadbServer::set_counters(const std::string& mm, const std::string& mm1) const {
    // The values are the tests' own; they hold no quotes.
    return execute("REPLACE INTO qinghe_stats.wjjkzxrs (id, mm, mm1) VALUES ('1', '" + mm + "', '" +
                   mm1 + "')");
}

std::pair<std::string, std::string> MariadbServer::counters() const {
    // A missing row and a failed query both give no rows and so two empty texts; a NULL column
    // also reads as empty.
    const auto rows = query("SELECT mm, mm1 FROM qinghe_stats.wjjkzxrs WHERE id='1'");
    if (rows.empty() || rows[0].size() != 2) {
        return {};
    }
    return {rows[0][0].value_or(""), rows[0][1].value_or("")};
}

std::string MariadbServer::kit_script() {
    // The file is read whole and in binary mode, so the statements reach execute byte for byte.
    std::ifstream in(QINGHE_STATS_KIT_SQL, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A function-local static: built once at the first call, even with several threads calling, and
// destroyed when the program exits.
MariadbServer& shared_mariadb() {
    static MariadbServer server;
    return server;
}

} // namespace qinghe::test
