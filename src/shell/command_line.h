#pragma once

#include <optional>
#include <span>
#include <string>

namespace qinghe {

/// What the desktop program was asked to do on its command line.
struct CommandLine {
    std::optional<std::string> endpoints_file; ///< --endpoints FILE
    std::optional<std::string> data_dir;       ///< --data-dir DIR
    bool show_version = false;                 ///< --version
    bool show_help = false;                    ///< --help
    /// Why the arguments cannot be used (an unknown option, a missing value); empty when fine.
    std::string error;
};

/// The usage line of the desktop program.
extern const char* const desktop_usage;

/// Reads the desktop program's arguments (without the program name). Each option may be given
/// once; `--name=value` is taken as well as `--name value`.
CommandLine parse_command_line(std::span<const std::string> arguments);

} // namespace qinghe
