#pragma once

#include "util/ini_file.h"
#include "util/text.h"

#include <string>
#include <string_view>

namespace qinghe {

// Readers for the kinds of value settings files hold. Each claims `key` of `section`, leaves
// the target as it is when the file does not set the key, and on a bad value returns false with
// a one-line `error` naming the file, the line and the key, with a short, escaped excerpt of
// the value.

/// A host with an optional ":port" (see parse_host_port), stored as written. An empty value is
/// refused.
bool read_host_value(IniFile& file, std::string_view section, std::string_view key,
                     std::string& host, std::string& error);

/// A file path. A relative path is taken from the settings file's folder; an empty value stores
/// an empty path (none). Whether the file exists is left to the caller.
bool read_path_value(IniFile& file, std::string_view section, std::string_view key,
                     std::string& path, std::string& error);

/// Text, stored as GBK. A value with characters that GBK cannot hold is refused rather than
/// changed.
bool read_text_value(IniFile& file, std::string_view section, std::string_view key, Text& text,
                     std::string& error);

} // namespace qinghe
