#pragma once

#include "util/text.h"

#include <ostream>
#include <span>
#include <string_view>

namespace qinghe::cli {

/// Exit codes of the tool.
constexpr int exit_ok = 0;
constexpr int exit_usage = 2;

/// One sub-command of qinghe-cli. `run` gets the command's arguments already converted to GBK
/// and writes GBK text to `out`; the caller turns it into UTF-8 for the terminal.
struct Command {
    std::string_view name;
    std::string_view arguments; ///< shown in the usage line, e.g. "TEXT..."
    std::string_view summary;   ///< one line for --help
    int (*run)(std::span<const Text> arguments, Text& out);
};

int run_amount(std::span<const Text> arguments, Text& out);
int run_bill_time(std::span<const Text> arguments, Text& out);

} // namespace qinghe::cli
