#include "http/endpoint_settings.h"

#include "http/ca_bundle.h"
#include "util/ini_file.h"
#include "util/ini_values.h"
#include "util/printable_excerpt.h"

#include <cstdlib>

namespace qinghe {

namespace {

constexpr std::string_view section = "endpoints";

struct HostKey {
    const char* name;
    Text EndpointSettings::*field;
};

constexpr HostKey host_keys[] = {
    {"primary_web_host", &EndpointSettings::primary_web_host},
    {"login_host", &EndpointSettings::login_host},
    {"qr_host", &EndpointSettings::qr_host},
    {"primary_push_host", &EndpointSettings::primary_push_host},
    {"secondary_push_host", &EndpointSettings::secondary_push_host},
    {"secondary_web_host", &EndpointSettings::secondary_web_host},
};

} // namespace

EndpointSettings default_endpoints() {
    EndpointSettings settings;
    settings.primary_web_host = QINGHE_PRIMARY_WEB_HOST;
    settings.login_host = QINGHE_LOGIN_HOST;
    settings.qr_host = QINGHE_QR_HOST;
    settings.primary_push_host = QINGHE_PRIMARY_PUSH_HOST;
    settings.secondary_push_host = QINGHE_SECONDARY_PUSH_HOST;
    settings.secondary_web_host = QINGHE_SECONDARY_WEB_HOST;
    return settings;
}

bool read_endpoint_settings(IniFile& file, EndpointSettings& settings, std::string& error) {
    EndpointSettings read = settings;
    for (const HostKey& key : host_keys) {
        // Host names are ASCII, so their UTF-8 bytes are already GBK text.
        if (!read_host_value(file, section, key.name, read.*(key.field), error)) {
            return false;
        }
    }
    // Claiming is repeatable: this only learns the line, for an error about the bundle itself.
    const IniEntry* ca_entry = file.claim(section, "ca_file");
    if (!read_path_value(file, section, "ca_file", read.ca_file, error)) {
        return false;
    }
    std::string why;
    if (ca_entry != nullptr && !read.ca_file.empty() && !check_ca_bundle(read.ca_file, why)) {
        error = file.error_at(ca_entry->line, "ca_file " + printable_tail(read.ca_file) +
                                                  " cannot be used: " + why);
        return false;
    }
    settings = read;
    return true;
}

bool load_endpoint_file(const std::string& path, EndpointSettings& settings, std::string& error) {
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
    settings = default_endpoints();
    const auto file = endpoint_file_choice(option_value);
    return !file || load_endpoint_file(*file, settings, error);
}

} // namespace qinghe
