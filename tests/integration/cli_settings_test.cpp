// qinghe-cli watch with settings files it cannot use: it stops before any request, with one
// short line on standard error.

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

using test::run_program;

// This joins `times` copies of `part` and gives an empty string when `times` is zero.
std::string repeat(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

// Each file must stop the program with exit code 1 and nothing on standard output. Standard error
// must be one line: "qinghe-cli: ", the file path, ":line:" and the reason. It holds no escape
// byte and at most 300 bytes, even for a million-character host or 250000 screen-clearing
// sequences.
TEST(CliSettings, UnusableSettingsFileStopsWithOneShortLine) {
    test::TempDir dir;
    // This file exists but holds no certificate, unlike nowhere.pem, which is absent, so both
    // failures are covered.
    dir.write("empty.pem", "");
    struct Case {
        const char* name;
        std::string contents;
        std::string error_part;
    } cases[] = {
        {"typo.ini", "[endpoints]\nlogin_hots = 127.0.0.1:1\n",
         ":2: unknown key \"login_hots\" in [endpoints]"},
        {"section.ini", "[endpoint]\nlogin_host = 127.0.0.1:1\n", ":1: unknown section [endpoint]"},
        {"port.ini", "[endpoints]\nlogin_host = 127.0.0.1:70000\n",
         ":2: login_host must be a host"},
        {"long-host.ini", "[endpoints]\nqr_host = " + std::string(1000000, 'q') + "\n",
         ":2: qr_host must be a host"},
        {"escapes.ini",
         "[endpoints]\nlogin_host = \x1B]0;owned\x07" + repeat("\x1B[2J", 250000) + "\n",
         ":2: the line holds a control character: \"login_host = \\x1B]0;owned\\x07\\x1B[2J"},
        {"no-certificate.ini", "[endpoints]\nlogin_host = 127.0.0.1:1\nca_file = empty.pem\n",
         ":3: ca_file " + dir.file("empty.pem") + " cannot be used: it holds no PEM certificate"},
        {"no-ca.ini", "[endpoints]\nca_file = nowhere.pem\n", ":2: ca_file"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.contents);
        // Named by the option, and by the environment variable the option stands in for.
        const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
            {{"watch", "--endpoints", path}, {"QINGHE_ENDPOINTS=/nowhere/else.ini"}},
            {{"watch"}, {"QINGHE_ENDPOINTS=" + path}},
        };
        for (const auto& [arguments, environment] : runs) {
            const auto result = run_program(QINGHE_CLI_PATH, arguments, environment);
            EXPECT_EQ(result.exit_code, 1) << c.name;
            EXPECT_EQ(result.out, "") << c.name; // not a single event: nothing was started
            // rfind at position 0 equal to 0 is a starts-with test.
            EXPECT_EQ(result.err.rfind("qinghe-cli: " + path + c.error_part, 0), 0u)
                << c.name << ": " << result.err.substr(0, 400);
            // The first newline is the last character, so the output is a single line.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.name;
            // Control characters from the file appear as escaped text such as \x1B, never as raw
            // bytes.
            EXPECT_EQ(result.err.find('\x1B'), std::string::npos) << c.name;
            EXPECT_LE(result.err.size(), 300u) << c.name << ": " << result.err.substr(0, 400);
        }
    }
}

} // namespace
} // namespace qinghe
