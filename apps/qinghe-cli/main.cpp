// qinghe-cli: runs pieces of the program's core from a terminal. Arguments and output are
// UTF-8; inside, everything is GBK like the rest of the program.

#include "command.h"
#include "util/codec.h"

#include <array>
#include <iostream>
#include <string>
#include <vector>

namespace {

using qinghe::cli::Command;

// Add a command here and in command.h; usage and --help follow from this table.
constexpr std::array commands = {
    Command{"amount", "TEXT...", "money words and spoken form of each amount", true,
            qinghe::cli::run_amount},
    Command{"bill-time", "TIMESTAMP...", "bill date and time of each timestamp", true,
            qinghe::cli::run_bill_time},
    Command{"watch", "[--endpoints FILE]",
            "log in by QR code and print every event and message as a JSON line", false,
            qinghe::cli::run_watch},
};

std::string usage_line() {
    std::string line = "usage: qinghe-cli";
    const char* separator = " ";
    for (const Command& command : commands) {
        line.append(separator).append(command.name).append(" ").append(command.arguments);
        separator = " | ";
    }
    return line + " | --help";
}

int usage_error() {
    std::cerr << usage_line() << '\n';
    return qinghe::cli::exit_usage;
}

void print_help() {
    std::cout << usage_line() << '\n';
    for (const Command& command : commands) {
        std::cout << "  " << command.name << ' ' << command.arguments << "\n      "
                  << command.summary << '\n';
    }
}

} // namespace

namespace qinghe::cli {

void print(const Text& text) {
    std::cout << gbk_to_utf8(text) << std::flush;
}

void print_error(const Text& text) {
    std::cerr << gbk_to_utf8(text) << std::flush;
}

} // namespace qinghe::cli

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage_error();
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h") {
        print_help();
        return qinghe::cli::exit_ok;
    }
    for (const Command& command : commands) {
        if (command.name != name) {
            continue;
        }
        if (command.needs_arguments && argc < 3) {
            return usage_error();
        }
        const std::vector<std::string> arguments(argv + 2, argv + argc);
        return command.run(arguments);
    }
    return usage_error();
}
