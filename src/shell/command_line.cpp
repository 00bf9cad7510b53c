/*
 * Parses the desktop program's arguments in one pass and stops at the first problem, leaving its
 * reason in CommandLine::error along with whatever fields were already set. Options that take a
 * value go through take_value, which rejects an empty or repeated value. The two flags accept no
 * =value.
 */
#include "shell/command_line.h"

#include <string_view>

namespace qinghe {

const char* const desktop_usage =
    "usage: qinghe [--endpoints FILE] [--data-dir DIR] [--version] [--help]";

namespace {

/// Stores the value of an option that takes one; false with an error when it is missing or
/// given twice.
bool take_value(std::optional<std::string>& slot, std::string_view name,
                const std::optional<std::string>& value, CommandLine& line) {
    // An empty inline value (--data-dir=) counts as missing, as does an empty next argument.
    if (!value || value->empty()) {
        line.error = std::string(name) + " needs a value";
        return false;
    }
    if (slot) {
        line.error = std::string(name) + " given twice";
        return false;
    }
    slot = *value;
    return true;
}

} // namespace

CommandLine parse_command_line(std::span<const std::string> arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string> inline_value;
        // Only an argument starting with -- is split, at its first '=': --data-dir=a=b gives the
        // name --data-dir and the value a=b.
        if (const auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            inline_value = std::string(argument.substr(equals + 1));
            argument = argument.substr(0, equals);
        }
        // Without an inline value this consumes the next argument whatever it is, so --endpoints
        // --help takes --help as the file name.
        const auto value = [&]() -> std::optional<std::string> {
            if (inline_value) {
                return inline_value;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        if (argument == "--endpoints") {
            if (!take_value(line.endpoints_file, argument, value(), line)) {
                return line;
            }
        } else if (argument == "--data-dir") {
            if (!take_value(line.data_dir, argument, value(), line)) {
                return line;
            }
        } else if (argument == "--version" && !inline_value) {
            line.show_version = true;
        } else if (argument == "--help" && !inline_value) {
            line.show_help = true;
        } else {
            // The whole argument as given is reported, e.g. "unknown argument: --help=x".
            line.error = "unknown argument: " + arguments[i];
            return line;
        }
    }
    return line;
}

} // namespace qinghe
