/*
 * Reads host, path and text settings out of an IniFile. Each reader claims its key before anything
 * else, so `all_claimed` counts the key as taken even when it is unset or its value is refused. An
 * unset key returns true and leaves the target as it was; a bad value yields an error built by
 * `error_at` with an escaped excerpt.
 */
#include "util/ini_values.h"

#include "util/codec.h"
#include "util/host_port.h"
#include "util/printable_excerpt.h"

#include <filesystem>
#include <system_error>

namespace qinghe {

namespace {

std::string found(std::string_view value) {
    return ", found \"" + printable_excerpt(value) + "\"";
}

// Going through char8_t makes std::filesystem read the bytes as UTF-8 rather than in the narrow
// native encoding.
std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Turns the path back into UTF-8 bytes in a plain std::string.
std::string path_text(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(utf8.data()), utf8.size());
}

} // namespace

bool read_host_value(IniFile& file, std::string_view section, std::string_view key,
                     std::string& host, std::string& error) {
    const IniEntry* entry = file.claim(section, key);
    if (entry == nullptr) {
        return true;
    }
    std::string why;
    if (!parse_host_port(entry->value, &why)) {
        error =
            file.error_at(entry->line, std::string(key) + " must be a host with an optional :port" +
                                           found(entry->value) + " (" + why + ")");
        return false;
    }
    // Stored exactly as written, port included, not in any form the check may have produced.
    host = entry->value;
    return true;
}

bool read_path_value(IniFile& file, std::string_view section, std::string_view key,
                     std::string& path, std::string& error) {
    const IniEntry* entry = file.claim(section, key);
    if (entry == nullptr) {
        return true;
    }
    if (entry->value.empty()) {
        path.clear();
        return true;
    }
    std::filesystem::path named = utf8_path(entry->value);
    // Example: "logs/a.txt" in "/etc/q/app.ini" becomes "/etc/q/logs/a.txt"; a relative settings
    // path still depends on the working folder until `absolute` below.
    if (named.is_relative()) {
        named = utf8_path(file.path()).parent_path() / named;
    }
    // Made absolute now, so that a later change of the working folder cannot move it.
    std::error_code absolute_error;
    const std::filesystem::path absolute = std::filesystem::absolute(named, absolute_error);
    if (absolute_error) {
        error = file.error_at(entry->line,
                              std::string(key) + " is not a usable path" + found(entry->value));
        return false;
    }
    path = path_text(absolute);
    return true;
}

bool read_text_value(IniFile& file, std::string_view section, std::string_view key, Text& text,
                     std::string& error) {
    const IniEntry* entry = file.claim(section, key);
    if (entry == nullptr) {
        return true;
    }
    // A value passes only if converting to GBK and back gives the same UTF-8, so any character
    // lost or replaced along the way is refused.
    Text gbk = utf8_to_gbk(entry->value);
    if (gbk_to_utf8(gbk) != entry->value) {
        error =
            file.error_at(entry->line, std::string(key) + " holds characters that GBK cannot hold" +
                                           found(entry->value));
        return false;
    }
    text = std::move(gbk);
    return true;
}

} // namespace qinghe
