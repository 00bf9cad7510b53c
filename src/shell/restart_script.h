#pragma once

// The scripts that start the program again after its web session dropped. The running program
// writes one, starts it detached and ends; the script waits a moment, starts the program by its
// absolute path with the options it had, and deletes itself.

#include "util/text.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qinghe {

/// What a restart needs to know about the program that restarts.
struct RestartRequest {
    /// The program file, as an absolute path (UTF-8).
    std::string program_path;
    /// The options the new program gets, e.g. "--data-dir" and the folder.
    std::vector<std::string> arguments;
    /// Where the script is written (UTF-8).
    std::string script_path;
    /// Seconds the script waits before it starts the program; below 1 means 2.
    int seconds = 1;
};

/// Seconds a script waits: `seconds` when it is at least 1, otherwise 2.
int restart_delay_seconds(int seconds);

/// `text` quoted for the POSIX shell: in single quotes, each single quote written as '\''.
std::string shell_quoted(const std::string& text);

/// The POSIX shell script of a restart: waits, deletes itself, goes to the program's folder and
/// replaces itself with the program, its input and output on /dev/null.
std::string restart_shell_script(const RestartRequest& request);

/// The Windows batch file of a restart (GBK bytes, lines separated by CR LF, no line end after
/// the last): "@echo off ", a ping of the local host `restart_delay_seconds` times as the
/// delay, `start "" "<program_file>"` followed by the arguments in quotes, and
/// "del Restart.bat". `program_file` is the program's path in the form the system starts.
Text restart_batch_script(const Text& program_file, std::span<const std::string> arguments,
                          int seconds);

/// The options a restarted program needs to find what this one uses: "--endpoints FILE" when an
/// endpoint file was named on the command line, and "--data-dir FOLDER" always. Both paths are
/// made absolute against `working_folder`, since the script starts the program elsewhere.
std::vector<std::string> restart_arguments(const std::optional<std::string>& endpoints_file,
                                           const std::string& data_folder,
                                           const std::string& working_folder);

/// Writes the script of `request` and starts it detached from this process: in a session of its
/// own, with every signal at its default and nothing of this process's input and output. Empty
/// when it was started, otherwise why not.
std::string start_restart(const RestartRequest& request);

/// Ends this process at once with exit code 0, without running any exit cleanup: the restart
/// leaves as the program does when it is killed.
[[noreturn]] void terminate_self();

} // namespace qinghe
