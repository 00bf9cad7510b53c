#pragma once

#include "util/text.h"

#include <cstddef>
#include <string>

namespace qinghe {

// A settings file in the Windows private-profile form, read and written the way Windows reads
// and writes it, so that a file edited by hand or by an older copy of the program means the
// same here.
//
// Form: lines end in LF or CR LF; spaces and tabs around a line are ignored; "[name]" opens a
// section (the name runs to the last "]" of the line); "name=value" sets a key of the section
// (a line without "=" names a key that has no value); a line whose first character is ";" is a
// comment. Section and key names compare without regard to the case of ASCII letters (GBK
// characters compare exactly), and the spaces around names and values do not count. When a
// section or a key appears twice, the first one counts.

/// Files larger than this are not settings files: they are neither read nor rewritten.
inline constexpr std::size_t max_profile_file_size = 1024 * 1024;
/// The longest value a read returns, in bytes.
inline constexpr std::size_t max_profile_value_size = 10240;

/// The value of `key` in `section`, or `fallback` when the file, the section, the key or its
/// value is missing (or the file is too large to be a settings file). A value enclosed in one
/// pair of matching quotes ("..." or '...') loses them; a value longer than
/// max_profile_value_size is cut to it, never inside a double-byte character.
Text read_profile_text(const std::string& path, const Text& section, const Text& key,
                       const Text& fallback);

/// Sets `key` of `section` to `value`: the first key of that name in the first section of that
/// name becomes "key=value" in place (keeping the spelling of its name in the file); a missing
/// key is added after the last key line of its section; a missing section is added at the end
/// of the file. Every other byte of the file stays as it was; new lines end like the file's
/// first line (CR LF for a new file). The file is created when missing and replaced as a whole
/// (see replace_file), so a failed write leaves the old file as it was.
///
/// False when the file cannot be read or written, when it is too large, and for names and
/// values the file could not hold: an empty section or key name, a line break or zero byte in
/// any of them, "]" in the section name, "=" in the key name or a key name starting with "["
/// or ";".
bool write_profile_text(const std::string& path, const Text& section, const Text& key,
                        const Text& value);

} // namespace qinghe
