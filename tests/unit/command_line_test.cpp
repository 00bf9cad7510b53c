/*
 * Checks parse_command_line against a table of argument lists. Options take their value either
 * from the next argument or after "=". A missing or empty value, a repeated option, a bare word, a
 * single-dash option or a value attached to a flag each set an error message. Only the message is
 * compared when an error is expected.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

struct CommandLineCase {
    std::vector<std::string> arguments;
    std::optional<std::string> endpoints_file;
    std::optional<std::string> data_dir;
    bool show_version = false;
    bool show_help = false;
    // Empty when the arguments are accepted; otherwise the exact message parse_command_line must
    // set.
    std::string error;
};

TEST(CommandLine, ReadsTheOptionsAndRefusesEverythingElse) {
    // The --help case shows that parsing goes on after a flag, so the later --data-dir is still
    // read into data_dir.
    const std::vector<CommandLineCase> cases = {
        {{}, {}, {}, false, false, ""},
        {{"--endpoints", "e.ini", "--data-dir", "/d"}, "e.ini", "/d", false, false, ""},
        {{"--data-dir=/d x", "--endpoints=e.ini"}, "e.ini", "/d x", false, false, ""},
        {{"--version"}, {}, {}, true, false, ""},
        {{"--help", "--data-dir", "d"}, {}, "d", false, true, ""},
        {{"--frobnicate"}, {}, {}, false, false, "unknown argument: --frobnicate"},
        {{"data"}, {}, {}, false, false, "unknown argument: data"},
        {{"-platform", "offscreen"}, {}, {}, false, false, "unknown argument: -platform"},
        {{"--data-dir"}, {}, {}, false, false, "--data-dir needs a value"},
        {{"--endpoints="}, {}, {}, false, false, "--endpoints needs a value"},
        {{"--data-dir", "a", "--data-dir", "b"}, {}, "a", false, false, "--data-dir given twice"},
        {{"--version=1"}, {}, {}, false, false, "unknown argument: --version=1"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const CommandLine line = parse_command_line(c.arguments);
        EXPECT_EQ(line.error, c.error);
        // For a refused command line the other fields are left unchecked, so their contents then
        // are not part of the contract.
        if (!c.error.empty()) {
            continue;
        }
        EXPECT_EQ(line.endpoints_file, c.endpoints_file);
        EXPECT_EQ(line.data_dir, c.data_dir);
        EXPECT_EQ(line.show_version, c.show_version);
        EXPECT_EQ(line.show_help, c.show_help);
    }
}

} // namespace
} // namespace qinghe
