#pragma once

// The few file operations that the standard library does not offer: appending that other
// writers cannot break into, a replacement that survives a crash, a file that must be new.
// file_ops.cpp is the POSIX implementation; the Windows one is in src/platform/windows, with
// the other Windows-only calls. Paths are UTF-8 (on POSIX simply the bytes of the name).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qinghe {

/// A file open for appending: every write lands at the end of the file as it is at that
/// moment, also when other handles or other processes append to it as well. Closed when the
/// object goes.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Opens `path` for appending, creating it when missing (readable by everyone and writable
    /// by its owner where the system has permission bits), after closing the file open before.
    /// Others may still read, rename or remove the file while it is open. False when it cannot
    /// be opened.
    bool open(const std::string& path);
    void close();
    bool is_open() const { return handle_ != closed; }

    /// Appends all of `bytes`, in one system call where the system takes them at once. False
    /// when the file is not open or the system refuses the bytes.
    bool write(std::string_view bytes);
    /// Waits until everything written so far is on the disk, not only in the system's cache.
    /// False when the file is not open or the system cannot flush it.
    bool sync();
    /// The size of the open file now; nothing when the file is not open or cannot be examined.
    std::optional<std::uint64_t> size() const;
    /// Whether `path` still names the open file: false once the file has been removed, renamed
    /// or replaced by another one at that path, and when no file is open.
    bool is_named_by(const std::string& path) const;

private:
    // A file descriptor on POSIX, a HANDLE on Windows; -1 is "none" on both.
    static constexpr std::intptr_t closed = -1;
    std::intptr_t handle_ = closed;
};

/// Replaces the file at `path` (or creates it) with `bytes` so that a crash at any moment
/// leaves either the old file or the new one: the bytes go to `temporary` (which must be in
/// the same folder), are flushed to the disk and `temporary` is then renamed over `path` in
/// one step, and the rename itself is flushed where the system allows it. A replaced file
/// keeps its permission bits where the system has them. A file left at `temporary` is
/// overwritten; a folder or a link there is neither followed nor touched. False, with the old
/// file intact and nothing left at `temporary` that this call made, when any step fails or
/// `path` is not a file. Calls that share a temporary must not overlap.
bool write_file_durably(const std::string& path, const std::string& temporary,
                        std::string_view bytes);

/// Creates `path` as a new empty file and closes it again; fails when anything already has
/// that name. The system's reason when it fails, an empty code when the file was made.
std::error_code create_new_file(const std::string& path);

/// This process's identifier, for names that must differ between running processes.
std::uint64_t current_process_id();

} // namespace qinghe
