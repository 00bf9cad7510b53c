#pragma once

#include <optional>
#include <string>

namespace qinghe {

/// The folder where the program keeps its files (sz.ini, the bill logs, the event log), or why
/// there is none.
struct DataFolder {
    /// Absolute path, without a trailing separator.
    std::string path;
    /// A one-line reason naming the folder when none can be used; empty otherwise.
    std::string error;

    bool ok() const { return error.empty() && !path.empty(); }
};

/// Chooses the data folder, first match wins: `option_dir` (the --data-dir option), then
/// `env_dir` (the QINGHE_DATA_DIR environment variable; empty counts as unset), then
/// `program_folder` when a file can be made in it (a portable copy), then `user_data_folder`
/// (the platform's per-user data folder). The chosen folder is created with its parents when
/// missing and must take a new file. An explicit choice (option or environment) that cannot be
/// used is an error, never a silent fallback.
DataFolder choose_data_folder(const std::optional<std::string>& option_dir,
                              const std::optional<std::string>& env_dir,
                              const std::string& program_folder,
                              const std::string& user_data_folder);

} // namespace qinghe
