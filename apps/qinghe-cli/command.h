#pragma once

#include "util/text.h"

#include <span>
#include <string>
#include <string_view>

namespace qinghe::cli {

/// Exit codes of the tool.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1; ///< the command could not do its job (bad settings file, ...)
constexpr int exit_usage = 2;
constexpr int exit_dropped = 3; ///< watch: the server ended the session

/// Standard output for GBK text: each write is turned into UTF-8 and flushed at once, so that
/// a reading program sees every line as soon as it is made.
void print(const Text& text);
/// Standard error, likewise.
void print_error(const Text& text);

/// One sub-command of qinghe-cli. `run` gets the command's arguments as typed (UTF-8).
struct Command {
    std::string_view name;
    std::string_view arguments; ///< shown in the usage line, e.g. "TEXT..."
    std::string_view summary;   ///< one line for --help
    bool needs_arguments;       ///< at least one argument is required
    int (*run)(std::span<const std::string> arguments);
};

int run_amount(std::span<const std::string> arguments);
int run_bill_time(std::span<const std::string> arguments);
int run_watch(std::span<const std::string> arguments);

} // namespace qinghe::cli
