#pragma once

// The audio files of announcements: each announcement's audio is written to a file of its own
// in the temporary folder, named "baidu_yuyin_" + 8 letters and digits + ".mp3" (".wav" for
// audio joined from clips or made by the local voice), and played from there. Paths are UTF-8
// text.

#include "util/text.h"

#include <condition_variable> // the std::chrono durations; <chrono> itself cannot be compiled with
                              // GBK literals
#include <optional>
#include <string>

namespace qinghe {

/// The folder announcement files are written to: the system's temporary folder (TMPDIR moves
/// it on POSIX, TMP and TEMP on Windows), ending with a separator. Empty when the system names
/// no usable temporary folder.
std::string announcement_folder();

/// Writes `mp3` to a new file in `folder`, named "baidu_yuyin_" + 8 random letters and digits
/// + ".mp3" (+ ".wav" when `wav`), and returns its path. A name already taken is never overwritten
/// (another name is tried instead). Either the whole of `mp3` is in the file or there is no file:
/// nothing when `mp3` is empty, `folder` is empty or missing, or the bytes cannot be written.
std::optional<std::string> write_announcement_file(const std::string& folder, const Bytes& mp3,
                                                   bool wav = false);

/// Whether `file_name` (a name, no folder) is an announcement file's name: "baidu_yuyin_",
/// exactly 8 ASCII letters and digits, ".mp3" or ".wav".
bool is_announcement_file_name(const std::string& file_name);

/// Removes the announcement files in `folder` last written more than `older_than` ago and
/// returns how many it removed. Only regular files whose name is exactly an announcement
/// file's name are touched; links are never followed, fresh files are left alone (another
/// running copy of the program may be playing one).
int remove_stale_announcement_files(const std::string& folder, std::chrono::seconds older_than);

} // namespace qinghe
