#include "shell/replace_file.h"

#include "util/file_ops.h"

#include <mutex>

namespace qinghe {

namespace {

// One replacement at a time in this process: the temporary file's name is per process, not
// per call.
std::mutex replace_mutex;

} // namespace

std::string replacement_path(const std::string& path) {
    return path + "." + std::to_string(current_process_id()) + ".tmp";
}

bool replace_file(const std::string& path, std::string_view contents) {
    const std::lock_guard lock(replace_mutex);
    // A temporary file of this name can only be left over from a process that died (one
    // replacement at a time here), so it may be overwritten.
    return write_file_durably(path, replacement_path(path), contents);
}

} // namespace qinghe
