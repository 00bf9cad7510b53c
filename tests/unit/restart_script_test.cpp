/*
 * Tests the restart helpers: the delay rule, the Windows batch text built from a template, shell
 * single-quoting, and restart arguments made absolute. It also tests start_restart, which writes a
 * script that waits, starts the program from its own folder and deletes itself. The end-to-end
 * test runs that script for a program whose name and folder hold spaces, quotes and dollar signs.
 * It checks the working folder, the arguments, the ignored signals and that the script is gone.
 */
#include "shell/restart_script.h"
#include "support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qinghe {
namespace {

TEST(RestartScriptTest, DelayIsTheSecondsGivenOrTwo) {
    EXPECT_EQ(restart_delay_seconds(1), 1);
    EXPECT_EQ(restart_delay_seconds(5), 5);
    // Zero or a negative number of seconds falls back to two.
    EXPECT_EQ(restart_delay_seconds(0), 2);
    EXPECT_EQ(restart_delay_seconds(-3), 2);
}

TEST(RestartScriptTest, BatchFileFollowsTheTemplate) {
    // The ping count carries the delay in seconds. The empty quoted string after start fills the
    // window-title slot, so the quoted program path is not taken as a title. Each argument is
    // quoted on its own.
    EXPECT_EQ(restart_batch_script("A.EXE", {}, 1),
              "@echo off \r\n@ping 127.0.0.1 -n 1 >nul\r\nstart \"\" \"A.EXE\"\r\ndel Restart.bat");
    const std::vector<std::string> arguments{"--data-dir", "D:\\shop data"};
    EXPECT_EQ(restart_batch_script("C:\\PROGRA~1\\QINGHE.EXE", arguments, 0),
              "@echo off \r\n@ping 127.0.0.1 -n 2 >nul\r\n"
              "start \"\" \"C:\\PROGRA~1\\QINGHE.EXE\" \"--data-dir\" \"D:\\shop data\"\r\n"
              "del Restart.bat");
}

TEST(RestartScriptTest, ShellQuotingKeepsEveryCharacter) {
    EXPECT_EQ(shell_quoted("plain"), "'plain'");
    // Inside single quotes only the quote itself is special, so it becomes '\'': close the quotes,
    // add an escaped quote, reopen.
    EXPECT_EQ(shell_quoted("it's $HOME `x` \"y\""), "'it'\\''s $HOME `x` \"y\"'");
    EXPECT_EQ(shell_quoted(""), "''");
}

TEST(RestartScriptTest, ArgumentsAreAbsolute) {
    EXPECT_EQ(restart_arguments(std::nullopt, "/data/shop", "/home/u"),
              (std::vector<std::string>{"--data-dir", "/data/shop"}));
    // A relative endpoints file and data folder are joined to the working folder given as the
    // third argument.
    EXPECT_EQ(restart_arguments(std::string("conf/endpoints.ini"), "data", "/home/u"),
              (std::vector<std::string>{"--endpoints", "/home/u/conf/endpoints.ini", "--data-dir",
                                        "/home/u/data"}));
    // An empty endpoints path adds no --endpoints pair.
    EXPECT_EQ(restart_arguments(std::string(), "/d", "/w"),
              (std::vector<std::string>{"--data-dir", "/d"}));
}

// The real thing: a stand-in program (a script recording how it was started) is started by a
// restart from another working folder, with awkward names everywhere.
TEST(RestartScriptTest, ScriptStartsTheProgramFromItsFolderAndDeletesItself) {
    test::TempDir dir;
    const std::string program_folder = dir.path() + "/prog 'dir' $x";
    std::filesystem::create_directories(program_folder);
    const std::string record = dir.file("record.txt");
    const std::string program = program_folder + "/fake qinghe";
    {
        std::ofstream out(program, std::ios::binary);
        // The program records pwd, one bracketed line per argument, and its blocked and ignored
        // signal masks. It writes them to .tmp and then moves the file, so the poll below never
        // reads half a record.
        out << "#!/bin/sh\n"
            << "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; "
            << "grep -E '^(SigBlk|SigIgn)' /proc/self/status; } > " << shell_quoted(record)
            << ".tmp && mv " << shell_quoted(record) << ".tmp " << shell_quoted(record) << "\n";
    }
    chmod(program.c_str(), 0755);

    RestartRequest request;
    request.program_path = program;
    request.arguments = {"--data-dir", dir.path() + "/数据 '1'"};
    request.script_path = dir.file("Restart.sh");
    request.seconds = 1;
    // A signal this program ignores would stay ignored in the new one (a shell cannot undo
    // that): the restart starts it with the defaults.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    // SIGPIPE is ignored only around start_restart and restored right after. This proves the
    // child's default comes from the restart, not from the test's own state.
    sigaction(SIGPIPE, &ignore, &before);
    const std::string started_error = start_restart(request);
    sigaction(SIGPIPE, &before, nullptr);
    ASSERT_EQ(started_error, "");

    // Up to 15 s for the delay and the start (this file is compiled for GBK text, which
    // <chrono> does not survive).
    for (int i = 0; i < 300 && !std::filesystem::exists(record); ++i) {
        usleep(50000);
    }
    ASSERT_TRUE(std::filesystem::exists(record)) << "the program was not started";
    const std::string started = test::read_file_bytes(record);
    // The first recorded line is pwd: the program runs from its own folder, not the test's.
    EXPECT_EQ(started.substr(0, started.find('\n')), program_folder);
    EXPECT_NE(started.find("\n[--data-dir]\n[" + dir.path() + "/数据 '1']\n"), std::string::npos)
        << started;
    const std::size_t ignored = started.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << started;
    // SigIgn is a 16-digit hex mask in which signal n sets bit n-1, and the SIGPIPE bit must be
    // clear.
    const unsigned long long ignored_mask =
        std::stoull(started.substr(ignored + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored_mask & (1ULL << (SIGPIPE - 1)), 0U) << started;
    // Once it has run, the script and its temporary file are both gone.
    EXPECT_FALSE(std::filesystem::exists(request.script_path));
    EXPECT_FALSE(std::filesystem::exists(request.script_path + ".tmp"));
}

TEST(RestartScriptTest, UnwritableScriptIsReported) {
    test::TempDir dir;
    RestartRequest request;
    request.program_path = "/bin/true";
    // A script path inside a folder that does not exist cannot be written, and the failure comes
    // back as a non-empty error text.
    request.script_path = dir.file("missing folder/Restart.sh");
    EXPECT_NE(start_restart(request), "");
}

} // namespace
} // namespace qinghe
