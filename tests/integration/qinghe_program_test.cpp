// The desktop program as a shop owner starts it: the real `qinghe` on Qt's offscreen platform,
// against the simulator, watched through its log file, its exit code and the simulator's
// request log.

#include "support/child_process.h"
#include "support/mariadb_server.h"
#include "support/recording_server.h"
#include "support/run_program.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qinghe::test {
namespace {

const std::string program = QINGHE_PROGRAM_PATH;
const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen", "QINGHE_DATA_DIR="};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Waits until the file holds `text` (at most `timeout_ms`).
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
    std::string err;
};

TEST(QingheProgram, AnswersItsCommandLineWithoutAScreen) {
    const std::string usage =
        "usage: qinghe [--endpoints FILE] [--data-dir DIR] [--version] [--help]\n";
    const std::vector<ArgumentCase> cases = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "qinghe " QINGHE_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "qinghe: unknown argument: --bogus\n" + usage},
        {{"--data-dir"}, 2, "", "qinghe: --data-dir needs a value\n" + usage},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // No platform at all: these must not need one.
        const ProgramResult result = run_program(program, c.arguments, {"QT_QPA_PLATFORM=none"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(QingheProgram, RefusesToStartWithoutAUsableDataFolderOrSettings) {
    TempDir dir;
    const std::string blocker = dir.write("a-file", "x");
    ProgramResult result = run_program(program, {"--data-dir", blocker + "/sub"}, offscreen);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(blocker + "/sub"), std::string::npos) << result.err;

    const std::string endpoints = dir.write("endpoints.ini", "[endpoints]\nlogin_hots = x\n");
    result =
        run_program(program, {"--data-dir", dir.file("data"), "--endpoints", endpoints}, offscreen);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("login_hots"), std::string::npos) << result.err;
    // Nothing was started, so nothing holds the folder.
    EXPECT_FALSE(std::ifstream(dir.file("data/qinghe.log")).good());
}

class QingheRun : public testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {program, "--endpoints", sim.endpoints_ini(),
                                              "--data-dir", folder()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(arguments, offscreen, data.file("stderr.txt"));
    }
    /// The data folder: a name with Chinese characters and a space, as a shop owner may give.
    std::string folder() const { return data.file("青禾 数据"); }
    std::string log() const { return folder() + "/qinghe.log"; }

    SimProcess sim{shared_mariadb().sim_options()};
    TempDir data;
};

TEST_F(QingheRun, LogsInAndLogsOutOnSigtermWithExitCodeZero) {
    ASSERT_TRUE(sim.started());
    auto qinghe = start();
    ASSERT_TRUE(wait_for_text(log(), "QR code shown")) << read_file(log());
    ASSERT_TRUE(sim.scan());
    ASSERT_TRUE(wait_for_text(log(), "scanned")) << read_file(log());
    ASSERT_TRUE(sim.confirm());
    ASSERT_TRUE(wait_for_text(log(), "logged in as 青禾小店")) << read_file(log());
    const nlohmann::json session = sim.state()["session"];

    qinghe->send_signal(SIGTERM);
    EXPECT_EQ(qinghe->wait(15000), std::optional<int>(0));
    EXPECT_EQ(sim.count_requests("webwxlogout"), 1);

    const std::string text = read_file(log());
    for (const char* event : {"start: data folder", "speak (voice 0): 欢迎使用", "QR code shown",
                              "scanned", "logged in", "exit requested", "logged out", "exit"}) {
        EXPECT_NE(text.find(event), std::string::npos) << event << "\n" << text;
    }
    // What support reads must never let anyone into the shop's account.
    for (const char* secret : {"skey", "sid", "uin", "pass_ticket", "webwx_data_ticket"}) {
        const std::string value = session[secret].get<std::string>();
        ASSERT_FALSE(value.empty()) << secret;
        EXPECT_EQ(text.find(value), std::string::npos) << secret;
    }
    EXPECT_EQ(text.find(sim.state()["uuid"].get<std::string>()), std::string::npos);
}

TEST_F(QingheRun, CountsItsStartAndItsExitOnTheStatisticsServer) {
    ASSERT_TRUE(sim.started());
    MariadbServer& mariadb = shared_mariadb();
    ASSERT_TRUE(mariadb.set_counters("4", "120"));
    auto qinghe = start();
    ASSERT_TRUE(wait_for_text(log(), "statistics: start counted, 5 online, 121 in all"))
        << read_file(log());
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("5"), std::string("121")));
    qinghe->send_signal(SIGTERM);
    EXPECT_EQ(qinghe->wait(20000), std::optional<int>(0));
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("4"), std::string("121")));
    const std::string text = read_file(log());
    EXPECT_NE(text.find("statistics: exit counted, 4 online"), std::string::npos) << text;
    EXPECT_EQ(text.find(mariadb.account().password), std::string::npos) << text;
}

TEST_F(QingheRun, RefusesToRunWithoutItsStatisticsServer) {
    ASSERT_TRUE(sim.started());
    // Nothing listens on the first port; the second accepts and never says a word.
    int closed_port = 0;
    {
        RecordingServer gone([](const RecordedRequest&) { return hang_up(); });
        closed_port = gone.port();
    }
    RecordingServer silent([](const RecordedRequest&) { return black_hole(); });
    std::string ini = read_file(sim.endpoints_ini());
    const std::size_t at = ini.find("stats_host=");
    ASSERT_NE(at, std::string::npos) << ini;
    for (const int port : {closed_port, silent.port()}) {
        SCOPED_TRACE(port);
        const std::size_t end = ini.find('\n', at);
        ini.replace(at, end - at, "stats_host=127.0.0.1:" + std::to_string(port));
        const std::string endpoints = data.write("endpoints.ini", ini);
        ChildProcess qinghe({program, "--endpoints", endpoints, "--data-dir", folder()}, offscreen,
                            data.file("stderr.txt"));
        // The connect is given up after its time-out of a few seconds.
        EXPECT_EQ(qinghe.wait(30000), std::optional<int>(1));
        qinghe.end(1000);
        const std::string err = read_file(data.file("stderr.txt"));
        EXPECT_NE(err.find("qinghe: 连接服务器失败！"), std::string::npos) << err;
        const std::string text = read_file(log());
        EXPECT_NE(text.find("statistics: the server cannot be reached"), std::string::npos) << text;
        EXPECT_NE(text.find("the program ends: no statistics server"), std::string::npos) << text;
        std::filesystem::remove(log());
    }
}

TEST_F(QingheRun, AnExitDoesNotWaitForAFirstCodeThatNeverComes) {
    ASSERT_TRUE(sim.started());
    // The login host takes the request for the first code and never answers it.
    ASSERT_TRUE(sim.fault({{"role", "login_host"}, {"black_hole", true}, {"path", "/jslogin"}}));
    auto qinghe = start();
    ASSERT_TRUE(wait_for_text(log(), "start: data folder")) << read_file(log());
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the request is on its way
    qinghe->send_signal(SIGTERM);
    // The request in flight is abandoned; without that the exit would sit out its time limit
    // (half a minute and more), far beyond this bound.
    EXPECT_EQ(qinghe->wait(10000), std::optional<int>(0));
    EXPECT_NE(read_file(log()).find("exit"), std::string::npos) << read_file(log());
}

TEST_F(QingheRun, ASecondCopyOnTheSameFolderShowsTheFirstAndEnds) {
    ASSERT_TRUE(sim.started());
    auto first = start();
    ASSERT_TRUE(wait_for_text(log(), "QR code shown")) << read_file(log());

    // Bounded: a second copy that went on running would hold the test up otherwise.
    ChildProcess second({program, "--endpoints", sim.endpoints_ini(), "--data-dir", folder()},
                        offscreen, data.file("second.txt"));
    EXPECT_EQ(second.wait(15000), std::optional<int>(0));
    second.end(1000);
    EXPECT_NE(read_file(data.file("second.txt")).find("already running"), std::string::npos)
        << read_file(data.file("second.txt"));
    EXPECT_TRUE(wait_for_text(log(), "window shown on request")) << read_file(log());
    // The second copy asked for no code of its own.
    EXPECT_EQ(sim.count_requests("/jslogin"), 1);

    first->send_signal(SIGTERM);
    EXPECT_EQ(first->wait(15000), std::optional<int>(0));
}

TEST_F(QingheRun, ALockLeftByACrashedCopyDoesNotBlockTheNextStart) {
    ASSERT_TRUE(sim.started());
    // A process that is gone, as a crashed copy would be.
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    {
        std::filesystem::create_directories(folder());
        std::ofstream lock(folder() + "/qinghe.lock");
        lock << gone << "\nqinghe\n" << host << "\n";
    }
    auto qinghe = start();
    EXPECT_TRUE(wait_for_text(log(), "QR code shown")) << read_file(log());
    qinghe->send_signal(SIGTERM);
    EXPECT_EQ(qinghe->wait(15000), std::optional<int>(0));
}

/// The process id a start of the program wrote into its log after `after` bytes of it; 0 when
/// none is there.
pid_t started_process(const std::string& log_text, std::size_t after = 0) {
    const std::string marker = ", process ";
    const std::size_t at = log_text.find(marker, after);
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(log_text.substr(at + marker.size())));
}

TEST_F(QingheRun, ADroppedSessionRestartsTheProgram) {
    ASSERT_TRUE(sim.started());
    MariadbServer& mariadb = shared_mariadb();
    ASSERT_TRUE(mariadb.set_counters("4", "120"));
    auto qinghe = start();
    ASSERT_TRUE(wait_for_text(log(), "QR code shown")) << read_file(log());
    ASSERT_TRUE(sim.confirm());
    ASSERT_TRUE(wait_for_text(log(), "logged in as")) << read_file(log());
    const pid_t first = started_process(read_file(log()));
    ASSERT_EQ(first, qinghe->pid());

    ASSERT_TRUE(sim.drop());
    ASSERT_TRUE(wait_for_text(log(), "微信掉线啦~~，5秒后将为您重启监控系统，请注意扫描！"))
        << read_file(log());
    // The notice is given its seven seconds, then this process ends (without a logout) and
    // a new one takes over.
    EXPECT_EQ(qinghe->wait(20000), std::optional<int>(0));
    const std::string before = read_file(log());
    ASSERT_NE(before.find("restarting: "), std::string::npos) << before;
    // The copy that ends comes off the online count before the new one counts itself.
    EXPECT_NE(before.find("statistics: counted off for the restart, 4 online"), std::string::npos)
        << before;
    ASSERT_TRUE(wait_for_text(log(), "系统重启成功，请扫描登录微信", 20000)) << read_file(log());
    const pid_t second = started_process(read_file(log()), before.size());
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(wait_for_text(log(), "QR code shown", 15000));
    EXPECT_TRUE(wait_for_text(log(), "statistics: start counted, 5 online, 122 in all", 15000))
        << read_file(log());
    const std::string after = read_file(log()).substr(before.size());
    EXPECT_NE(after.find("started again after a dropped session"), std::string::npos) << after;
    EXPECT_NE(after.find("QR code shown"), std::string::npos) << after;
    EXPECT_EQ(sim.count_requests("webwxlogout"), 0);

    // The flag was consumed and the script removed itself.
    const std::string ini = read_file(folder() + "/sz.ini");
    const std::string restart_key = "\xD6\xD8\xC6\xF4="; // 重启 in GBK, as the file holds it
    const std::size_t flag = ini.find(restart_key);
    ASSERT_NE(flag, std::string::npos) << ini;
    EXPECT_EQ(ini.substr(flag + restart_key.size(), 1).find_first_not_of("\r\n"), std::string::npos)
        << ini;
    EXPECT_FALSE(std::filesystem::exists(folder() + "/Restart.sh"));

    // The new program is no child of this test: it is ended through its process id.
    ASSERT_EQ(kill(second, SIGTERM), 0);
    for (int i = 0; i < 300 && kill(second, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(kill(second, 0), 0) << "the restarted program did not end";
    EXPECT_NE(read_file(log()).rfind("exit"), std::string::npos);
    EXPECT_EQ(mariadb.counters(), std::make_pair(std::string("4"), std::string("122")));
}

} // namespace
} // namespace qinghe::test
