// Files on Windows, through the wide-character calls with the UTF-8 path converted.

#include "util/file_ops.h"

#include "windows_api.h"

#include <algorithm>
#include <climits>
#include <string>

namespace qinghe {

namespace {

// The path in UTF-16; empty (which names no file) when it is not UTF-8.
std::wstring wide_path(const std::string& path) {
    if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int size = static_cast<int>(path.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(),
                            length) != length) {
        return {};
    }
    return wide;
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Whether two open handles are the same file: the same volume and the same file index there.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

} // namespace

AppendFile::~AppendFile() {
    close();
}

bool AppendFile::open(const std::string& path) {
    close();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of the
    // file, as O_APPEND does. Sharing delete lets others rename or remove the file meanwhile.
    const HANDLE file =
        CreateFileW(wide_path(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        handle_ = reinterpret_cast<std::intptr_t>(file);
    }
    return is_open();
}

void AppendFile::close() {
    if (is_open()) {
        CloseHandle(as_handle(handle_));
        handle_ = closed;
    }
}

bool AppendFile::write(std::string_view bytes) {
    return is_open() && write_all(as_handle(handle_), bytes);
}

bool AppendFile::sync() {
    // The system accepts a flush on a handle opened with FILE_APPEND_DATA alone, as for one
    // opened with full write access.
    return is_open() && FlushFileBuffers(as_handle(handle_));
}

std::optional<std::uint64_t> AppendFile::size() const {
    LARGE_INTEGER size{};
    if (!is_open() || !GetFileSizeEx(as_handle(handle_), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::is_named_by(const std::string& path) const {
    if (!is_open()) {
        return false;
    }
    // Attributes only: this open neither waits for nor disturbs the other handles. A removed
    // file that is still open elsewhere cannot be opened at all, which also answers false.
    const HANDLE named = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = same_file(named, as_handle(handle_));
    CloseHandle(named);
    return same;
}

bool write_file_durably(const std::string& path, const std::string& temporary,
                        std::string_view bytes) {
    const std::wstring wide = wide_path(path);
    const std::wstring wide_temporary = wide_path(temporary);
    if (wide.empty() || wide_temporary.empty()) {
        return false;
    }
    const DWORD old_attributes = GetFileAttributesW(wide.c_str());
    if (old_attributes != INVALID_FILE_ATTRIBUTES &&
        (old_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const DWORD temporary_attributes = GetFileAttributesW(wide_temporary.c_str());
    if (temporary_attributes != INVALID_FILE_ATTRIBUTES &&
        (temporary_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    const HANDLE file =
        CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = write_all(file, bytes);
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    // Windows has no permission bits: the new file takes the access rules that its folder
    // hands down, as the old one did. Write-through returns only once the rename is on the
    // disk, so the folder needs no flush of its own.
    ok = ok && MoveFileExW(wide_temporary.c_str(), wide.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileW(wide_temporary.c_str());
        return false;
    }
    return true;
}

std::error_code create_new_file(const std::string& path) {
    const HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    CloseHandle(file);
    return {};
}

std::uint64_t current_process_id() {
    return GetCurrentProcessId();
}

} // namespace qinghe
