/*
 * Picks the folder where the program keeps its data. choose_data_folder tries, in order,
 * --data-dir, a non-empty QINGHE_DATA_DIR, the program's own folder and the per-user folder. An
 * explicit option or environment value that fails returns its error rather than falling back. Each
 * candidate is made absolute and normal, then must be a folder in which a new file can really be
 * created. The result holds either the UTF-8 path or the reason it was refused.
 */
#include "shell/data_folder.h"

#include "util/file_ops.h"
#include "util/printable_excerpt.h"
#include "util/utf8_path.h"

#include <filesystem>

namespace qinghe {

namespace {

namespace fs = std::filesystem;

// The absolute, normalised form of a folder, without a trailing separator.
fs::path absolute_folder(const std::string& folder) {
    std::error_code error;
    // When absolute() fails the path is kept as given, possibly still relative.
    fs::path path = fs::absolute(path_from_utf8(folder), error);
    if (error) {
        path = path_from_utf8(folder);
    }
    path = path.lexically_normal();
    // A trailing separator leaves an empty filename, so a/b/ becomes a/b; a bare root such as /
    // has no relative path and stays as it is.
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// Why no file can be made in `folder`, empty when one can: a probe file is created and
// removed again.
std::string probe_problem(const fs::path& folder) {
    // The process id in the name keeps two copies probing at once from meeting on one file;
    // create_new_file fails when the file already exists.
    const fs::path probe = folder / (".qinghe-probe-" + std::to_string(current_process_id()));
    const std::error_code created = create_new_file(path_to_utf8(probe));
    if (created) {
        return "no file can be created in it (" + created.message() + ")";
    }
    std::error_code removed;
    // A failed removal is ignored, because the creation already showed that the folder takes
    // files.
    fs::remove(probe, removed);
    return {};
}

// Creates the folder when `create` allows it and checks it; empty when it can be used.
std::string folder_problem(const fs::path& folder, bool create) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // Tested before the error, so a missing folder is handled here however the lookup reported it.
    if (status.type() == fs::file_type::not_found) {
        if (!create) {
            return "it does not exist";
        }
        fs::create_directories(folder, error);
        if (error) {
            return "it cannot be created (" + error.message() + ")";
        }
    } else if (error) {
        return "it cannot be examined (" + error.message() + ")";
    } else if (status.type() != fs::file_type::directory) {
        return "it is a file, not a folder";
    }
    return probe_problem(folder);
}

DataFolder use_folder(const std::string& folder, const std::string& source) {
    if (folder.empty()) {
        return {{}, "cannot use the data folder from " + source + ": it is empty"};
    }
    const fs::path path = absolute_folder(folder);
    const std::string problem = folder_problem(path, true);
    if (!problem.empty()) {
        return {{},
                "cannot use the data folder " + printable_tail(path_to_utf8(path)) + " (from " +
                    source + "): " + problem};
    }
    return {path_to_utf8(path), {}};
}

} // namespace

DataFolder choose_data_folder(const std::optional<std::string>& option_dir,
                              const std::optional<std::string>& env_dir,
                              const std::string& program_folder,
                              const std::string& user_data_folder) {
    // An option that is present wins even when empty, and use_folder then refuses the empty value
    // instead of trying the next source.
    if (option_dir) {
        return use_folder(*option_dir, "--data-dir");
    }
    // An empty environment value counts as unset.
    if (env_dir && !env_dir->empty()) {
        return use_folder(*env_dir, "QINGHE_DATA_DIR");
    }
    if (!program_folder.empty()) {
        const fs::path path = absolute_folder(program_folder);
        // The program's folder is never created, and when it is unusable the per-user folder is
        // tried instead, without an error.
        if (folder_problem(path, false).empty()) {
            return {path_to_utf8(path), {}};
        }
    }
    if (user_data_folder.empty()) {
        return {{},
                "no data folder: the program's folder " + printable_tail(program_folder) +
                    " takes no new file and the system names no per-user data folder"};
    }
    return use_folder(user_data_folder, "the per-user data folder");
}

} // namespace qinghe
