/*
 * Writes each announcement's audio to a new file in the temporary folder and later removes old
 * ones. A name is a fixed prefix, eight random ASCII letters and digits, and an .mp3 or .wav
 * suffix. write_announcement_file creates names in that pattern, and is_announcement_file_name
 * accepts only that pattern, so remove_stale_announcement_files deletes only files shaped like the
 * writer's. Paths enter and leave as UTF-8 text and are converted with the utf8_path helpers.
 */
#include "speech/announcement_files.h"

#include "util/file_ops.h"
#include "util/random.h"
#include "util/utf8_path.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qinghe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view name_prefix = "baidu_yuyin_";
constexpr std::string_view name_suffix = ".mp3";
constexpr std::string_view wav_suffix = ".wav";
// The writer and the name check both use this length, so every name the writer makes passes the
// check.
constexpr int random_letters = 8;
// 62^8 names: a clash is already rare; several in a row mean the folder is not what it seems.
constexpr int name_attempts = 16;

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Writes all of `mp3` to the file just created at `path`; false (the file then holds part of
// the bytes or none) when any byte did not reach it.
bool write_bytes(const fs::path& path, const Bytes& mp3) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    out.close();
    // close flushes the stream, so checking fail() after it also catches bytes that only failed on
    // the final flush.
    return !out.fail();
}

} // namespace

std::string announcement_folder() {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error || folder.empty()) {
        return {};
    }
    std::string text = path_to_utf8(folder);
    // A separator is added only when one is missing, so callers can append a file name directly.
    if (text.back() != '/' && text.back() != static_cast<char>(fs::path::preferred_separator)) {
        text.push_back(static_cast<char>(fs::path::preferred_separator));
    }
    return text;
}

std::optional<std::string> write_announcement_file(const std::string& folder, const Bytes& mp3,
                                                   bool wav) {
    if (folder.empty() || mp3.empty()) {
        return std::nullopt;
    }
    const fs::path base = path_from_utf8(folder);
    // Only a name clash starts another pass; any other failure ends the call at once.
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const std::string name = std::string(name_prefix) + random_alnum(random_letters) +
                                 std::string(wav ? wav_suffix : name_suffix);
        const fs::path path = base / path_from_utf8(name);
        const std::string utf8 = path_to_utf8(path);
        const std::error_code created = create_new_file(utf8);
        // A name reported as existing is skipped, so a taken file is never written to.
        if (created == std::errc::file_exists) {
            continue;
        }
        if (created) {
            return std::nullopt;
        }
        // After a failed write, the partly written file is removed so that no truncated audio is
        // left behind; a failure of that removal is ignored.
        if (!write_bytes(path, mp3)) {
            std::error_code ignored;
            fs::remove(path, ignored);
            return std::nullopt;
        }
        // The returned path is the same UTF-8 text that was passed to create_new_file.
        return utf8;
    }
    return std::nullopt;
}

bool is_announcement_file_name(const std::string& file_name) {
    // The name must be prefix + 8 + 4 characters long (both suffixes are four characters), must
    // start with the prefix and must end with either suffix.
    if (file_name.size() != name_prefix.size() + random_letters + name_suffix.size() ||
        file_name.compare(0, name_prefix.size(), name_prefix) != 0 ||
        (file_name.compare(file_name.size() - name_suffix.size(), name_suffix.size(),
                           name_suffix) != 0 &&
         file_name.compare(file_name.size() - wav_suffix.size(), wav_suffix.size(), wav_suffix) !=
             0)) {
        return false;
    }
    for (std::size_t i = name_prefix.size(); i < name_prefix.size() + random_letters; ++i) {
        if (!is_ascii_alnum(file_name[i])) {
            return false;
        }
    }
    return true;
}

int remove_stale_announcement_files(const std::string& folder, std::chrono::seconds older_than) {
    if (folder.empty()) {
        return 0;
    }
    std::error_code error;
    // Passing an error code means a missing or unreadable folder gives 0 instead of an exception.
    fs::directory_iterator entries(path_from_utf8(folder), error);
    if (error) {
        return 0;
    }
    // The clock is read once for the whole sweep, on the clock the write times use, so every file
    // is aged against the same moment.
    const fs::file_time_type now = fs::file_time_type::clock::now();
    int removed = 0;
    // increment(error), unlike ++, does not throw; on an error the loop stops and the count so far
    // is returned.
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            break;
        }
        const fs::directory_entry& entry = *entries;
        if (!is_announcement_file_name(path_to_utf8(entry.path().filename()))) {
            continue;
        }
        // symlink_status: a link named like our files is not ours, whatever it points to.
        std::error_code entry_error;
        if (!fs::is_regular_file(entry.symlink_status(entry_error)) || entry_error) {
            continue;
        }
        const fs::file_time_type written = fs::last_write_time(entry.path(), entry_error);
        // A file is kept when its time cannot be read or its age is at most older_than: with 600
        // s, a file written 600 s ago stays and one written 601 s ago goes.
        if (entry_error || now - written <= older_than) {
            continue;
        }
        // A file is counted only when remove reports it deleted and no error came with it.
        if (fs::remove(entry.path(), entry_error) && !entry_error) {
            ++removed;
        }
    }
    return removed;
}

} // namespace qinghe
