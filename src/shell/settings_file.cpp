#include "shell/settings_file.h"

#include "shell/replace_file.h"
#include "util/utf8_path.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace qinghe {

namespace {

enum class LineKind { blank, comment, section, key };

// One line of the file, as offsets into its contents and views of its parts.
struct ProfileLine {
    std::size_t begin = 0; ///< first byte of the line
    std::size_t end = 0;   ///< end of the line's text, before its line end
    std::size_t next = 0;  ///< first byte after the line end
    LineKind kind = LineKind::blank;
    std::string_view name;                 ///< section or key name, without spaces around it
    std::optional<std::string_view> value; ///< a key's value when the line has "="
};

// Where a section and a key are, as indices into the lines.
struct ProfileEntry {
    std::optional<std::size_t> section;
    std::optional<std::size_t> key;
    /// The line after which a new key of the section goes: its last key line, or its header.
    std::size_t last_line = 0;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// No GBK trail byte is a space, so trimming byte by byte never splits a character.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Offset of the first (or last) character `c`, moving character by character so that the
// trail byte of a double-byte character (which may be "]") never matches.
std::size_t find_character(std::string_view text, char c, bool last) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) {
        if (text[i] == c) {
            found = i;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with(a, b, true);
}

ProfileLine read_line(std::string_view contents, std::size_t begin) {
    ProfileLine line;
    line.begin = begin;
    const std::size_t newline = contents.find('\n', begin);
    line.next = newline == std::string_view::npos ? contents.size() : newline + 1;
    line.end = newline == std::string_view::npos ? contents.size() : newline;
    if (line.end > begin && contents[line.end - 1] == '\r') {
        --line.end;
    }
    const std::string_view text = trim(contents.substr(begin, line.end - begin));
    if (text.empty()) {
        line.kind = LineKind::blank;
    } else if (text.front() == ';') {
        line.kind = LineKind::comment;
    } else if (const std::size_t close = find_character(text, ']', true);
               text.front() == '[' && close != std::string_view::npos) {
        line.kind = LineKind::section;
        line.name = trim(text.substr(1, close - 1));
    } else {
        // A "[" without its "]" is not a section; like any other text it names a key.
        line.kind = LineKind::key;
        const std::size_t equals = find_character(text, '=', false);
        line.name = trim(text.substr(0, equals));
        if (equals != std::string_view::npos) {
            line.value = trim(text.substr(equals + 1));
        }
    }
    return line;
}

std::vector<ProfileLine> split_lines(std::string_view contents) {
    std::vector<ProfileLine> lines;
    for (std::size_t begin = 0; begin < contents.size();) {
        lines.push_back(read_line(contents, begin));
        begin = lines.back().next;
    }
    return lines;
}

ProfileEntry find_entry(const std::vector<ProfileLine>& lines, std::string_view section,
                        std::string_view key) {
    ProfileEntry entry;
    std::size_t i = 0;
    while (i < lines.size() &&
           !(lines[i].kind == LineKind::section && same_name(lines[i].name, section))) {
        ++i;
    }
    if (i == lines.size()) {
        return entry;
    }
    entry.section = i;
    entry.last_line = i;
    for (++i; i < lines.size() && lines[i].kind != LineKind::section; ++i) {
        if (lines[i].kind != LineKind::key) {
            continue;
        }
        entry.last_line = i;
        if (same_name(lines[i].name, key)) {
            entry.key = i;
            break;
        }
    }
    return entry;
}

enum class FileState { missing, read, unusable };

// The whole file, refusing anything that is not a regular file of settings size.
FileState read_contents(const std::string& path, std::string& contents) {
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(path_from_utf8(path), error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return FileState::missing;
    }
    if (error || status.type() != std::filesystem::file_type::regular) {
        return FileState::unusable;
    }
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) {
        return FileState::unusable;
    }
    // One byte more than allowed tells a file at the limit from a larger one.
    contents.resize(max_profile_file_size + 1);
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (in.bad()) {
        return FileState::unusable;
    }
    contents.resize(static_cast<std::size_t>(in.gcount()));
    return contents.size() > max_profile_file_size ? FileState::unusable : FileState::read;
}

// Whether a name ends in a whole character: a lone lead byte at its end would take the "=" or
// "]" written after it for its trail byte when the file is read again.
bool ends_in_whole_character(std::string_view text) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) {
        last = i;
    }
    return text.empty() || char_length(text, last) == 2 ||
           static_cast<unsigned char>(text[last]) < 0x80;
}

bool has_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool can_write(std::string_view section, std::string_view key, std::string_view value) {
    return !section.empty() && !key.empty() && !has_line_break(section) && !has_line_break(key) &&
           !has_line_break(value) && ends_in_whole_character(section) &&
           ends_in_whole_character(key) &&
           find_character(section, ']', false) == std::string_view::npos &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';';
}

// The line end the file already uses: that of its first line, CR LF when it has none.
std::string_view line_end_of(std::string_view contents) {
    const std::size_t newline = contents.find('\n');
    if (newline != std::string_view::npos && (newline == 0 || contents[newline - 1] != '\r')) {
        return "\n";
    }
    return "\r\n";
}

// Reads, changes and replaces the file as one step for the threads of this process.
std::mutex write_mutex;

} // namespace

Text read_profile_text(const std::string& path, const Text& section, const Text& key,
                       const Text& fallback) {
    std::string contents;
    if (read_contents(path, contents) != FileState::read) {
        return fallback;
    }
    const std::vector<ProfileLine> lines = split_lines(contents);
    const ProfileEntry entry = find_entry(lines, trim(section), trim(key));
    if (!entry.key || !lines[*entry.key].value) {
        return fallback;
    }
    std::string_view value = *lines[*entry.key].value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::size_t length = 0;
    while (length < value.size() && length + char_length(value, length) <= max_profile_value_size) {
        length += char_length(value, length);
    }
    return Text(value.substr(0, length));
}

bool write_profile_text(const std::string& path, const Text& section, const Text& key,
                        const Text& value) {
    const std::string_view section_name = trim(section);
    const std::string_view key_name = trim(key);
    if (!can_write(section_name, key_name, value)) {
        return false;
    }
    const std::lock_guard lock(write_mutex);
    std::string contents;
    if (read_contents(path, contents) == FileState::unusable) {
        return false;
    }
    const std::vector<ProfileLine> lines = split_lines(contents);
    const ProfileEntry entry = find_entry(lines, section_name, key_name);
    const std::string_view line_end = line_end_of(contents);

    if (entry.key) {
        const ProfileLine& line = lines[*entry.key];
        contents.replace(line.begin, line.end - line.begin, Text(line.name) + "=" + value);
    } else if (entry.section) {
        const ProfileLine& after = lines[entry.last_line];
        // The last line of a file may have no line end of its own yet.
        Text added = after.next == after.end ? Text(line_end) : Text();
        added += Text(key_name) + "=" + value + Text(line_end);
        contents.insert(after.next, added);
    } else {
        if (!contents.empty() && contents.back() != '\n') {
            contents += line_end;
        }
        contents += "[" + Text(section_name) + "]" + Text(line_end);
        contents += Text(key_name) + "=" + value + Text(line_end);
    }
    return replace_file(path, contents);
}

} // namespace qinghe
