#pragma once

#include <set>
#include <string>

namespace qinghe::test {

/// A fresh folder below the system's temporary folder, removed with everything in it when the
/// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// Path of `name` inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    /// Writes `contents` to `name` inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

/// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file_bytes(const std::string& path);
/// The names of everything in `folder` (files, folders, links), without the folder.
std::set<std::string> names_in_folder(const std::string& folder);

} // namespace qinghe::test
