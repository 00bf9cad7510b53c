// Files on a POSIX system.

#include "util/file_ops.h"

#include "util/utf8_path.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qinghe {

namespace {

// write may take fewer bytes than asked, so the loop continues with the rest. EINTR means a signal
// interrupted the call and it is retried; any other error returns false, possibly after part of
// the bytes were written. Empty input returns true without a call.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes a rename in the folder of `path` durable. A failure here cannot be undone any more
// (the new file is already in place), so it is not reported.
void sync_folder(const std::string& path) {
    // A bare name such as "settings.ini" has an empty parent, which stands for the current folder.
    std::filesystem::path folder = path_from_utf8(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // O_DIRECTORY makes the open fail unless it is a folder; fsync on the folder flushes the entry
    // that the rename changed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AppendFile::~AppendFile() {
    close();
}

bool AppendFile::open(const std::string& path) {
    close();
    // O_APPEND makes the system move to the end of the file within each write itself, which keeps
    // appends from other writers whole. The mode 0644 is reduced by the process umask.
    handle_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (handle_ < 0) {
        handle_ = closed;
    }
    return is_open();
}

void AppendFile::close() {
    if (is_open()) {
        ::close(static_cast<int>(handle_));
        handle_ = closed;
    }
}

bool AppendFile::write(std::string_view bytes) {
    return is_open() && write_all(static_cast<int>(handle_), bytes);
}

bool AppendFile::sync() {
    return is_open() && ::fsync(static_cast<int>(handle_)) == 0;
}

std::optional<std::uint64_t> AppendFile::size() const {
    struct stat status {};
    if (!is_open() || ::fstat(static_cast<int>(handle_), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// Two names refer to the same file exactly when device and inode match; stat follows links, so a
// link to the open file also counts as naming it.
bool AppendFile::is_named_by(const std::string& path) const {
    struct stat named {};
    struct stat open {};
    return is_open() && ::stat(path.c_str(), &named) == 0 &&
           ::fstat(static_cast<int>(handle_), &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

bool write_file_durably(const std::string& path, const std::string& temporary,
                        std::string_view bytes) {
    struct stat old_file {};
    // Any failure of stat counts as no old file, so there are no permission bits to copy.
    const bool had_old = ::stat(path.c_str(), &old_file) == 0;
    if (had_old && !S_ISREG(old_file.st_mode)) {
        return false;
    }
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = write_all(fd, bytes);
    if (ok && had_old) {
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits of st_mode.
        ok = ::fchmod(fd, old_file.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs before `ok` is tested, so the descriptor is closed even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    // The data was flushed before this rename, so a crash cannot leave `path` naming a
    // half-written file.
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(path);
    return true;
}

std::error_code create_new_file(const std::string& path) {
    // O_EXCL with O_CREAT fails with EEXIST when anything, even a dangling link, has the name;
    // 0600 leaves it to the owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    ::close(fd);
    return {};
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace qinghe
