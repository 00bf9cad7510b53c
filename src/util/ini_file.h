#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qinghe {

/// One `key = value` line of a settings file.
struct IniEntry {
    std::string section;
    std::string key;
    /// UTF-8 text as written, without the spaces around it and without a trailing comment.
    std::string value;
    int line = 0;
};

/// A settings file in INI form, read once and then claimed key by key: each part of the program
/// takes the keys it owns, and once all have, `all_claimed` reports any line that nobody took
/// (a misspelt key or section).
///
/// Form: UTF-8 text (a byte order mark is skipped), lines ending in LF or CR LF; "[name]" opens
/// a section; "key = value" sets a key of the section; blank lines and lines starting with ";"
/// or "#" are comments, and so is the rest of a line from a ";" or "#" that starts a value or
/// follows a space or tab. Names compare exactly (case matters). A key twice in one section is
/// an error, and so is a key before the first section; a section may be opened more than once.
class IniFile {
public:
    /// Files larger than this are refused rather than read.
    static constexpr std::size_t max_size = 1024 * 1024;

    /// Reads and parses the file at `path`. Nothing, with a one-line `error` naming the file
    /// (and the line, for a malformed one), when it cannot be read or is not well formed.
    static std::optional<IniFile> load(const std::string& path, std::string& error);
    /// Parses `contents` as the file at `path` (named in errors and the base of relative paths).
    static std::optional<IniFile> parse(std::string_view contents, const std::string& path,
                                        std::string& error);

    /// The path the file was read from.
    const std::string& path() const { return path_; }

    /// Takes `key` of `section`: its entry, or nullptr when the file does not set it. Either way
    /// the section counts as known from now on.
    const IniEntry* claim(std::string_view section, std::string_view key);

    /// False with a one-line `error` for the first section or key (in file order) that no
    /// `claim` asked for.
    bool all_claimed(std::string& error) const;

    /// A one-line error about a line of the file: "<path>:<line>: <message>". The message must
    /// already be safe to print (see printable_excerpt).
    std::string error_at(int line, std::string_view message) const;

private:
    struct Header {
        std::string name;
        int line = 0;
    };

    std::string path_;
    std::vector<IniEntry> entries_;
    std::vector<bool> claimed_;
    std::vector<Header> headers_;
    std::map<std::pair<std::string, std::string>, std::size_t> index_;
    std::set<std::string, std::less<>> known_sections_;
};

/// Takes one part's keys from a settings file; false with a one-line `error` when a value is
/// unusable.
using IniReader = std::function<bool(IniFile& file, std::string& error)>;

/// Loads the settings file at `path`, lets each reader take its keys in turn and then refuses any
/// key or section that none of them took. False with the first one-line `error`; the readers
/// after a failed one are not called.
bool read_ini_file(const std::string& path, std::initializer_list<IniReader> readers,
                   std::string& error);

} // namespace qinghe
