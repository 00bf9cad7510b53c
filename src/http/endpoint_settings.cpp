/*
 * Builds the endpoint settings: compiled-in defaults, then, when a file is chosen by option or
 * environment, the values of its endpoints, speech and statistics sections laid over them. Each
 * reader claims its key from the IniFile, checks the value and stops at the first bad one with an
 * error naming its line. Each stage works on a copy and writes back only on success, so a failed
 * read leaves the settings it was given untouched.
 */
#include "http/endpoint_settings.h"

#include "http/ca_bundle.h"
#include "util/ini_file.h"
#include "util/ini_values.h"
#include "util/printable_excerpt.h"

#include <cstdlib>

namespace qinghe {

namespace {

// Section of the host keys and of ca_file.
constexpr std::string_view section = "endpoints";

// One key and the Text field of EndpointSettings it fills, through a pointer to member, so that
// one loop serves every key of a table.
struct TextKey {
    const char* name;
    Text EndpointSettings::*field;
};

constexpr TextKey host_keys[] = {
    {"primary_web_host", &EndpointSettings::primary_web_host},
    {"login_host", &EndpointSettings::login_host},
    {"qr_host", &EndpointSettings::qr_host},
    {"primary_push_host", &EndpointSettings::primary_push_host},
    {"secondary_push_host", &EndpointSettings::secondary_push_host},
    {"secondary_web_host", &EndpointSettings::secondary_web_host},
    {"tts_token_host", &EndpointSettings::tts_token_host},
    {"tts_host", &EndpointSettings::tts_host},
    {"bulletin_host", &EndpointSettings::bulletin_host},
    {"stats_host", &EndpointSettings::stats_host},
};

constexpr std::string_view speech_section = "speech";

constexpr TextKey speech_keys[] = {
    {"api_key", &EndpointSettings::tts_api_key},
    {"secret_key", &EndpointSettings::tts_secret_key},
};

// The service's keys go into a URL query as they are, so only letters and digits may be in them.
bool read_key_value(IniFile& file, std::string_view key, Text& value, std::string& error) {
    // An absent key is no error: the field keeps the value it had, default or earlier.
    const IniEntry* entry = file.claim(speech_section, key);
    if (entry == nullptr) {
        return true;
    }
    // Empty, longer than 128 bytes, or holding any other byte fails; "ab-12" fails on the hyphen.
    const bool alnum =
        !entry->value.empty() && entry->value.size() <= 128 &&
        entry->value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789") == std::string::npos;
    if (!alnum) {
        error = file.error_at(
            entry->line, std::string(key) + " must be 1 to 128 ASCII letters and digits, found \"" +
                             printable_excerpt(entry->value) + "\"");
        return false;
    }
    value = entry->value;
    return true;
}

constexpr std::string_view statistics_section = "statistics";

struct AccountKey {
    const char* name;
    std::string EndpointSettings::*field;
    // Largest accepted length in bytes for that key.
    std::size_t longest;
};

constexpr AccountKey statistics_keys[] = {
    {"user", &EndpointSettings::stats_user, 80},
    {"password", &EndpointSettings::stats_password, 128},
    {"database", &EndpointSettings::stats_database, 64},
};

// The account's values go to the client library as they are: printable ASCII without spaces,
// so that nothing in them can cut a C string short or hide in a log line.
bool read_account_value(IniFile& file, const AccountKey& key, std::string& value,
                        std::string& error) {
    const IniEntry* entry = file.claim(statistics_section, key.name);
    if (entry == nullptr) {
        return true;
    }
    // c > ' ' rules out space and control bytes, c < 0x7f rules out DEL; a byte from 0x80 up fails
    // one of the two whether char is signed or not.
    bool printable = !entry->value.empty() && entry->value.size() <= key.longest;
    for (const char c : entry->value) {
        printable = printable && c > ' ' && c < 0x7f;
    }
    if (!printable) {
        // The password is never repeated, not even in part.
        const bool secret = std::string_view(key.name) == "password";
        error = file.error_at(
            entry->line,
            std::string(key.name) + " must be 1 to " + std::to_string(key.longest) +
                " printable ASCII characters without spaces" +
                (secret ? std::string() : ", found \"" + printable_excerpt(entry->value) + "\""));
        return false;
    }
    value = entry->value;
    return true;
}

} // namespace

// Values fixed at build time; a settings file overrides only the keys it names.
EndpointSettings default_endpoints() {
    EndpointSettings settings;
    settings.primary_web_host = QINGHE_PRIMARY_WEB_HOST;
    settings.login_host = QINGHE_LOGIN_HOST;
    settings.qr_host = QINGHE_QR_HOST;
    settings.primary_push_host = QINGHE_PRIMARY_PUSH_HOST;
    settings.secondary_push_host = QINGHE_SECONDARY_PUSH_HOST;
    settings.secondary_web_host = QINGHE_SECONDARY_WEB_HOST;
    settings.tts_token_host = QINGHE_TTS_TOKEN_HOST;
    settings.tts_host = QINGHE_TTS_HOST;
    settings.bulletin_host = QINGHE_BULLETIN_HOST;
    settings.stats_host = QINGHE_STATS_HOST;
    settings.stats_user = QINGHE_STATS_USER;
    settings.stats_password = QINGHE_STATS_PASSWORD;
    settings.stats_database = QINGHE_STATS_DATABASE;
    settings.tts_api_key = "Qx7mTf2KpL9wRb4NcY6hVd3s";
    settings.tts_secret_key = "Hn5Zq8Lm2Wv7Tk3Rb9Yc4Jx6Pd1Fs0Ga";
    return settings;
}

bool read_endpoint_settings(IniFile& file, EndpointSettings& settings, std::string& error) {
    // All fields go into a copy, so an error part way leaves settings as they were; keys absent
    // from the file keep the copied values.
    EndpointSettings read = settings;
    for (const TextKey& key : host_keys) {
        // Host names are ASCII, so their UTF-8 bytes are already GBK text.
        if (!read_host_value(file, section, key.name, read.*(key.field), error)) {
            return false;
        }
    }
    for (const TextKey& key : speech_keys) {
        if (!read_key_value(file, key.name, read.*(key.field), error)) {
            return false;
        }
    }
    for (const AccountKey& key : statistics_keys) {
        if (!read_account_value(file, key, read.*(key.field), error)) {
            return false;
        }
    }
    // Claiming is repeatable: this only learns the line, for an error about the bundle itself.
    const IniEntry* ca_entry = file.claim(section, "ca_file");
    if (!read_path_value(file, section, "ca_file", read.ca_file, error)) {
        return false;
    }
    std::string why;
    // Checked only when the file names ca_file with a non-empty path; a ca_file carried in from
    // earlier settings is not checked here.
    if (ca_entry != nullptr && !read.ca_file.empty() && !check_ca_bundle(read.ca_file, why)) {
        error = file.error_at(ca_entry->line, "ca_file " + printable_tail(read.ca_file) +
                                                  " cannot be used: " + why);
        return false;
    }
    settings = read;
    return true;
}

bool load_endpoint_file(const std::string& path, EndpointSettings& settings, std::string& error) {
    // Committed only when read_ini_file returns true.
    EndpointSettings read = settings;
    const bool loaded = read_ini_file(path, {[&](IniFile& file, std::string& e) {
                                          return read_endpoint_settings(file, read, e);
                                      }},
                                      error);
    if (loaded) {
        settings = read;
    }
    return loaded;
}

std::optional<std::string> endpoint_file_choice(const std::optional<std::string>& option_value) {
    // The command-line value wins, even an empty one; then a non-empty QINGHE_ENDPOINTS; an empty
    // variable counts as unset.
    if (option_value) {
        return option_value;
    }
    const char* env = std::getenv("QINGHE_ENDPOINTS");
    if (env != nullptr && *env != '\0') {
        return std::string(env);
    }
    return std::nullopt;
}

bool configure_endpoints(const std::optional<std::string>& option_value, EndpointSettings& settings,
                         std::string& error) {
    // Defaults first, so keys the file leaves out keep them; with no file chosen the result is
    // true and the defaults stand, and after a failed load settings still holds the defaults.
    settings = default_endpoints();
    const auto file = endpoint_file_choice(option_value);
    return !file || load_endpoint_file(*file, settings, error);
}

} // namespace qinghe
