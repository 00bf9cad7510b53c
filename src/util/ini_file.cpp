/*
 * Loads a settings file in sections of "key = value" lines and checks that every line is used.
 * load reads at most max_size bytes and hands them to parse. parse records headers_ in file order,
 * entries_ in file order, and index_ from section and key to an entry's position; it refuses a
 * malformed line with a "path:line: message" error. Readers then call claim for each key they
 * know, which marks the section as known and the entry as used. all_claimed runs last and reports
 * the earliest unknown section or unused key. read_ini_file makes these calls in that order.
 */
#include "util/ini_file.h"

#include "util/printable_excerpt.h"
#include "util/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace qinghe {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_comment_mark(char c) {
    return c == ';' || c == '#';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The value without a trailing comment: one starts at a ";" or "#" that opens the value or
// follows a space or tab, so "a#b" stays whole while "a #b" is "a".
std::string_view strip_comment(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (is_comment_mark(value[i]) && (i == 0 || is_blank(value[i - 1]))) {
            return value.substr(0, i);
        }
    }
    return value;
}

// A tab is allowed; every other byte below 0x20 and DEL are refused. Bytes from 0x80 up pass,
// since is_utf8 has checked them already.
bool has_control_character(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string in_quotes(std::string_view bytes) {
    return "\"" + printable_excerpt(bytes) + "\"";
}

std::string read_error(const std::string& path, std::string_view reason) {
    return "cannot read the settings file " + printable_tail(path) + ": " + std::string(reason);
}

} // namespace

std::optional<IniFile> IniFile::load(const std::string& path, std::string& error) {
    std::error_code status_error;
    // The error_code overload throws nothing; a path that cannot be examined goes on to fopen,
    // which then reports the system's reason.
    if (std::filesystem::is_directory(path, status_error)) {
        error = read_error(path, "it is a folder");
        return std::nullopt;
    }
    // fclose runs on every return path once the file is open.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        error = read_error(path, std::strerror(errno));
        return std::nullopt;
    }
    // Read one byte past the limit to tell a file of the largest size from a larger one; a
    // device that never ends (/dev/zero) stops there too.
    std::string contents(max_size + 1, '\0');
    std::size_t size = 0;
    // fread may deliver fewer bytes than asked, so it loops; a zero means end of file or an error,
    // and ferror below tells the two apart.
    while (size < contents.size()) {
        const std::size_t got =
            std::fread(contents.data() + size, 1, contents.size() - size, file.get());
        if (got == 0) {
            break;
        }
        size += got;
    }
    if (std::ferror(file.get())) {
        error = read_error(path, "a read failed");
        return std::nullopt;
    }
    // A file of exactly max_size bytes leaves the extra slot unfilled and is accepted; one byte
    // more fills it and is refused.
    if (size > max_size) {
        error = read_error(path, "it is larger than 1 MiB");
        return std::nullopt;
    }
    contents.resize(size);
    return parse(contents, path, error);
}

std::optional<IniFile> IniFile::parse(std::string_view contents, const std::string& path,
                                      std::string& error) {
    IniFile file;
    file.path_ = path;
    if (contents.starts_with("\xFF\xFE") || contents.starts_with("\xFE\xFF")) {
        error = file.error_at(1, "the file is UTF-16 text; save it as UTF-8");
        return std::nullopt;
    }
    // A UTF-8 byte order mark is dropped, so the first line parses like any other.
    if (contents.starts_with("\xEF\xBB\xBF")) {
        contents.remove_prefix(3);
    }
    std::string section;
    bool in_section = false;
    int number = 0;
    while (!contents.empty()) {
        // A last line without a newline takes the rest of the text; a final "\n" leaves nothing
        // behind, so no empty extra line is counted.
        const std::size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        // Blank and comment lines are counted too, so every error names the line as an editor
        // shows it.
        ++number;
        // Accepts CR LF line ends; a CR anywhere else is caught as a control character.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!is_utf8(line)) {
            error = file.error_at(number, "the line is not UTF-8 text: " + in_quotes(line));
            return std::nullopt;
        }
        if (has_control_character(line)) {
            error = file.error_at(number, "the line holds a control character: " + in_quotes(line));
            return std::nullopt;
        }
        const std::string_view text = trim_blanks(line);
        if (text.empty() || is_comment_mark(text.front())) {
            continue;
        }
        if (text.front() == '[') {
            // "[ net ] ; note" gives section "net"; "[net", "[ ]" and "[net] x" are refused. A
            // header may repeat, and its keys join the same section in index_.
            const std::size_t close = text.find(']');
            const std::string_view name = close == std::string_view::npos
                                              ? std::string_view()
                                              : trim_blanks(text.substr(1, close - 1));
            const std::string_view rest =
                close == std::string_view::npos ? text : trim_blanks(text.substr(close + 1));
            if (name.empty() || (!rest.empty() && !is_comment_mark(rest.front()))) {
                error = file.error_at(number, "expected [section], found " + in_quotes(text));
                return std::nullopt;
            }
            section = std::string(name);
            in_section = true;
            file.headers_.push_back({section, number});
            continue;
        }
        // The key ends at the first "=", so "a=b=c" sets a to "b=c"; a line without "=" or one
        // starting with "=" has an empty key and is refused.
        const std::size_t equals = text.find('=');
        const std::string_view key = equals == std::string_view::npos
                                         ? std::string_view()
                                         : trim_blanks(text.substr(0, equals));
        if (key.empty()) {
            error = file.error_at(number, "expected key = value, found " + in_quotes(text));
            return std::nullopt;
        }
        if (!in_section) {
            error =
                file.error_at(number, "the key " + in_quotes(key) + " comes before any [section]");
            return std::nullopt;
        }
        // The index is taken before the push_back below, so entries_.size() is exactly the
        // position the new entry will have.
        const auto [slot, added] =
            file.index_.try_emplace({section, std::string(key)}, file.entries_.size());
        if (!added) {
            error = file.error_at(
                number, "the key " + in_quotes(key) + " in [" + printable_excerpt(section) +
                            "] is set again (first on line " +
                            std::to_string(file.entries_[slot->second].line) + ")");
            return std::nullopt;
        }
        // "k =" gives an empty value; "k = a #b" gives "a".
        const std::string_view value = trim_blanks(strip_comment(text.substr(equals + 1)));
        file.entries_.push_back({section, std::string(key), std::string(value), number});
    }
    // claimed_ runs parallel to entries_, one flag per entry, all unset until readers claim them.
    file.claimed_.assign(file.entries_.size(), false);
    return file;
}

const IniEntry* IniFile::claim(std::string_view section, std::string_view key) {
    // The section counts as known even when the key is missing, so a reader that asks for any key
    // of a section keeps all_claimed from calling that section unknown.
    known_sections_.emplace(section);
    const auto found = index_.find({std::string(section), std::string(key)});
    if (found == index_.end()) {
        return nullptr;
    }
    claimed_[found->second] = true;
    // The pointer stays valid because nothing after parse adds to entries_.
    return &entries_[found->second];
}

bool IniFile::all_claimed(std::string& error) const {
    int first_line = 0;
    std::string message;
    const auto consider = [&](int line, std::string text) {
        if (first_line == 0 || line < first_line) {
            first_line = line;
            message = std::move(text);
        }
    };
    for (const Header& header : headers_) {
        if (!known_sections_.contains(header.name)) {
            consider(header.line, "unknown section [" + printable_excerpt(header.name) + "]");
            break; // headers are in file order: the first unknown one is the earliest
        }
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const IniEntry& entry = entries_[i];
        // Keys of an unknown section are covered by the error about its header.
        if (!claimed_[i] && known_sections_.contains(entry.section)) {
            consider(entry.line, "unknown key " + in_quotes(entry.key) + " in [" +
                                     printable_excerpt(entry.section) + "]");
            // entries_ is in file order, so the first unused key found is the earliest one.
            break;
        }
    }
    if (first_line == 0) {
        return true;
    }
    error = error_at(first_line, message);
    return false;
}

std::string IniFile::error_at(int line, std::string_view message) const {
    return printable_tail(path_) + ":" + std::to_string(line) + ": " + std::string(message);
}

// Readers run in the given order and the first one that fails ends the read with its own error;
// all_claimed comes last because only then has every reader claimed its keys.
bool read_ini_file(const std::string& path, std::initializer_list<IniReader> readers,
                   std::string& error) {
    std::optional<IniFile> file = IniFile::load(path, error);
    if (!file) {
        return false;
    }
    for (const IniReader& reader : readers) {
        if (!reader(*file, error)) {
            return false;
        }
    }
    return file->all_claimed(error);
}

} // namespace qinghe
