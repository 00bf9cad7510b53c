// POSIX file calls; the rename itself goes through std::filesystem.

#include "shell/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qinghe {

namespace {

// One replacement at a time in this process: the temporary file's name is per process, not
// per call.
std::mutex replace_mutex;

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable. A failure here cannot be undone any more (the new file is
// already in place), so it is not reported.
void sync_folder(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string replacement_path(const std::string& path) {
    return path + "." + std::to_string(::getpid()) + ".tmp";
}

bool replace_file(const std::string& path, std::string_view contents) {
    const std::lock_guard lock(replace_mutex);
    const std::string temporary = replacement_path(path);

    struct stat old_file {};
    const bool had_old = ::stat(path.c_str(), &old_file) == 0;
    if (had_old && !S_ISREG(old_file.st_mode)) {
        return false;
    }
    // A temporary file of this name can only be left over from a process that died (one
    // replacement at a time here), so it is overwritten; a link or a folder in its place is not
    // followed or touched.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = write_all(fd, contents);
    if (ok && had_old) {
        ok = ::fchmod(fd, old_file.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        std::error_code error;
        std::filesystem::rename(temporary, path, error);
        ok = !error;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(path);
    return true;
}

} // namespace qinghe
