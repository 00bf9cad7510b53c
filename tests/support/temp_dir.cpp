/*
 * Creates and removes per-test folders, and reads files and folder listings for checks.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace qinghe::test {

TempDir::TempDir() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "qinghe-test-XXXXXX").string();
    // mkdtemp writes the random name into its argument, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // Errors are ignored so the destructor never throws, even when the folder is already gone.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    const std::string path = file(name);
    // Write failures are not reported, and the path is returned either way.
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return path;
}

std::string read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in_folder(const std::string& folder) {
    std::set<std::string> names;
    // This directory_iterator constructor throws std::filesystem::filesystem_error when the folder
    // cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace qinghe::test
