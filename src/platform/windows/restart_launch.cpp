// Starting the restart script on Windows: a batch file beside the program, run hidden.

#include "shell/restart_script.h"
#include "util/codec.h"
#include "util/file_ops.h"
#include "util/utf8_path.h"
#include "windows_api.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qinghe {

namespace {

/// UTF-8 text (a path or an argument) in the system's wide characters.
std::wstring wide_text(const std::string& utf8) {
    return path_from_utf8(utf8).wstring();
}

/// The short 8.3 form of a path where the volume keeps one; the path itself otherwise.
std::string short_path(const std::string& path) {
    const std::wstring wide = wide_text(path);
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    const DWORD length =
        GetShortPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    const std::string shortened =
        path_to_utf8(std::filesystem::path(std::wstring(buffer.data(), length)));
    return shortened.find_first_not_of(' ') == std::string::npos ? path : shortened;
}

} // namespace

std::string start_restart(const RestartRequest& request) {
    if (request.program_path.empty() ||
        GetFileAttributesW(wide_text(request.program_path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return "the program file " + request.program_path + " cannot be started";
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : request.arguments) {
        arguments.push_back(utf8_to_gbk(argument));
    }
    const Text script = restart_batch_script(utf8_to_gbk(short_path(request.program_path)),
                                             arguments, request.seconds);
    if (!write_file_durably(request.script_path, request.script_path + ".tmp", script)) {
        return "cannot write " + request.script_path;
    }
    // The batch file deletes itself by its bare name, so it runs in its own folder.
    const std::size_t slash = request.script_path.find_last_of("\\/");
    const std::wstring folder =
        wide_text(slash == std::string::npos ? "." : request.script_path.substr(0, slash));
    std::wstring command = L"cmd.exe /c \"" + wide_text(request.script_path) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        folder.c_str(), &startup, &process)) {
        DeleteFileW(wide_text(request.script_path).c_str());
        return "cannot start the restart script (error " + std::to_string(GetLastError()) + ")";
    }
    WaitForInputIdle(process.hProcess, 1000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

void terminate_self() {
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

} // namespace qinghe
