#pragma once

#include <string>
#include <string_view>

namespace qinghe {

/// The temporary file that replace_file writes before it renames it over `path`: beside it in
/// the same folder, named after the file and this process ("sz.ini.1234.tmp").
std::string replacement_path(const std::string& path);

/// Replaces the file at `path` (or creates it) with `contents` so that a crash at any moment
/// leaves either the old file or the new one, never a part of either: the contents go to a
/// temporary file in the same folder, are flushed to the disk and the temporary file is renamed
/// over the old one. A replaced file keeps its permission bits. False, with the old file intact
/// and no temporary file left behind, when any step fails. Calls from several threads are
/// taken one at a time.
bool replace_file(const std::string& path, std::string_view contents);

} // namespace qinghe
