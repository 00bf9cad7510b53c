/*
 * Runs the built qinghe-cli as a child process and checks its exit code, standard output and
 * standard error. The amount command prints one tab-separated line per argument: the amount in
 * words, then its spoken form. The bill-time command prints one date line per timestamp. Bad
 * arguments give a single usage line on standard error and code 2, while --help prints the usage
 * on standard output and exits 0.
 */
#include "support/run_program.h"
#include "support/test_paths.h"
#include "util/codec.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

using test::run_program;

// This turns a u8 literal into a plain std::string, so expected text compares byte for byte with
// the program's output.
std::string utf8(std::u8string_view text) {
    return std::string(utf8_bytes(text));
}

// Traced rows: "0.01" gives 一分 and 零点零一. Full-width "１２．３４" reads like 12.34. 10000000000000 gives
// 溢出, and "abc" gives 零 and 零点零. A bad amount still yields its line and exit code 0.
TEST(CliAmount, PrintsWordsAndSpokenFormPerArgument) {
    const auto result =
        run_program(QINGHE_CLI_PATH, {"amount", "0.01", "12.30", "10010", utf8(u8"１２．３４"),
                                      "10000000000000", "abc"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, utf8(u8"一分\t零点零一\n"
                               u8"一十二元三角整\t一十二点三\n"
                               u8"一万零一十元整\t一万零一十\n"
                               u8"一十二元三角四分\t一十二点三四\n"
                               u8"溢出\t零点溢出\n"
                               u8"零\t零点零\n"));
    EXPECT_EQ(result.err, "");
}

TEST(CliAmount, PrintsTheWholeAmountTable) {
    std::vector<std::string> arguments{"amount"};
    std::string expected;
    // The columns are the input, the words and the spoken form. All rows go into one run, so the
    // output follows the table order.
    for (const auto& row : test::read_table("spoken_amounts.tsv")) {
        arguments.push_back(row.at(0));
        expected += row.at(1) + "\t" + row.at(2) + "\n";
    }
    const auto result = run_program(QINGHE_CLI_PATH, arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, expected);
}

TEST(CliBillTime, PrintsTheBillTimePerTimestamp) {
    const auto result = run_program(
        QINGHE_CLI_PATH, {"bill-time", "1527055509", "1527055509000", "x"}, {"LC_ALL=C", "TZ=UTC"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "2018-5-23 14:05:09\n2018-5-23 06:05:09\n\n");
    EXPECT_EQ(result.err, "");
}

TEST(CliUsage, BadArgumentsGiveOneUsageLineAndCodeTwo) {
    const std::vector<std::vector<std::string>> bad = {
        {}, {"amount"}, {"bill-time"}, {"nonsense"}, {"nonsense", "1"}, {""},
    };
    for (const auto& arguments : bad) {
        const auto result = run_program(QINGHE_CLI_PATH, arguments);
        const std::string shown = arguments.empty() ? "(none)" : arguments.front();
        EXPECT_EQ(result.exit_code, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        ASSERT_FALSE(result.err.empty()) << shown;
        // The first newline is the last character, so there is exactly one line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << shown; // exactly one line
        EXPECT_EQ(result.err.rfind("usage: qinghe-cli", 0), 0u) << result.err;
    }
}

TEST(CliUsage, HelpGoesToStandardOutput) {
    const auto result = run_program(QINGHE_CLI_PATH, {"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind("usage: qinghe-cli", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("amount"), std::string::npos);
    EXPECT_NE(result.out.find("bill-time"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace qinghe
