#pragma once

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

} // namespace qinghe::test
