/*
 * Builds the texts that restart the program: a POSIX shell script and a Windows batch file that
 * wait, start the program with its arguments and delete themselves, plus the argument list that
 * carries the endpoints file and data folder as absolute paths. Both scripts take their delay from
 * restart_delay_seconds. shell_quoted turns each path and argument into one shell word.
 * restart_arguments builds the list that then goes into a RestartRequest or to the batch builder.
 */
#include "shell/restart_script.h"

#include "util/utf8_path.h"

#include <filesystem>

namespace qinghe {

int restart_delay_seconds(int seconds) {
    // Zero or negative gives 2, so 0 writes "sleep 2", while 1 stays 1.
    return seconds >= 1 ? seconds : 2;
}

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quote, writes an escaped quote and reopens it, so it's becomes 'it'\''s';
            // inside single quotes every other byte, "$" and "\" included, is literal.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string restart_shell_script(const RestartRequest& request) {
    // A program path with no parent folder gives an empty folder, which the script replaces with
    // "/".
    const std::string folder = path_to_utf8(path_from_utf8(request.program_path).parent_path());
    // exec makes the script's process become the program instead of leaving a shell waiting for
    // it.
    std::string command = "exec " + shell_quoted(request.program_path);
    for (const std::string& argument : request.arguments) {
        command += ' ' + shell_quoted(argument);
    }
    // The sleep comes first so the ending process is gone before the new one starts. rm has to run
    // before exec, since no line after exec runs. A failed cd exits with 1 and starts nothing.
    return "#!/bin/sh\n"
           "# Starts Qinghe again after its web session dropped, then is gone.\n"
           "sleep " +
           std::to_string(restart_delay_seconds(request.seconds)) +
           "\n"
           "rm -f -- " +
           shell_quoted(request.script_path) +
           "\n"
           "cd -- " +
           shell_quoted(folder.empty() ? "/" : folder) + " || exit 1\n" + command +
           " </dev/null >/dev/null 2>&1\n";
}

Text restart_batch_script(const Text& program_file, std::span<const std::string> arguments,
                          int seconds) {
    Text start_line = "start \"\" \"" + program_file + "\"";
    for (const std::string& argument : arguments) {
        start_line += " \"" + argument + "\"";
    }
    // ping -n N sends N echo requests about a second apart and serves only as the delay. Lines are
    // joined by CR LF with none after the last.
    return "@echo off \r\n@ping 127.0.0.1 -n " + std::to_string(restart_delay_seconds(seconds)) +
           " >nul\r\n" + start_line + "\r\ndel Restart.bat";
}

std::vector<std::string> restart_arguments(const std::optional<std::string>& endpoints_file,
                                           const std::string& data_folder,
                                           const std::string& working_folder) {
    // A relative path is joined to working_folder and normalized without touching the disk, so
    // "data/../x" under "/home/u" becomes "/home/u/x". An absolute path comes back exactly as
    // given.
    const auto absolute = [&working_folder](const std::string& path) {
        const std::filesystem::path value = path_from_utf8(path);
        if (value.is_absolute()) {
            return path;
        }
        return path_to_utf8((path_from_utf8(working_folder) / value).lexically_normal());
    };
    std::vector<std::string> arguments;
    // An empty endpoints name counts as none named.
    if (endpoints_file && !endpoints_file->empty()) {
        arguments.push_back("--endpoints");
        arguments.push_back(absolute(*endpoints_file));
    }
    arguments.push_back("--data-dir");
    arguments.push_back(absolute(data_folder));
    return arguments;
}

} // namespace qinghe
