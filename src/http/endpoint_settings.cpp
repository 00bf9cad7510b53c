#include "http/endpoint_settings.h"

#include "util/codec.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qinghe {

namespace {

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

std::string trim_ascii(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(begin, end - begin + 1));
}

// A host name or address with an optional ":port"; nothing that would change the URL's shape.
bool valid_host(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    const auto colon = value.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? value : value.substr(0, colon);
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string_view port = value.substr(colon + 1);
    if (port.empty() || port.size() > 5) {
        return false;
    }
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const int number = std::atoi(std::string(port).c_str());
    return number >= 1 && number <= 65535;
}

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

bool load_endpoint_file(const std::string& path, EndpointSettings& settings, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the endpoint settings file " + path;
        return false;
    }
    EndpointSettings loaded = settings;
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3); // UTF-8 byte order mark
        }
        const std::string trimmed = trim_ascii(line);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') {
            continue;
        }
        if (trimmed.front() == '[') {
            section = trim_ascii(std::string_view(trimmed).substr(1, trimmed.size() - 2));
            if (trimmed.back() != ']' || section != "endpoints") {
                error = where + "unknown section " + trimmed + " (expected [endpoints])";
                return false;
            }
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            error = where + "expected key = value, found \"" + trimmed + "\"";
            return false;
        }
        if (section.empty()) {
            error = where + "setting outside the [endpoints] section";
            return false;
        }
        const std::string key = trim_ascii(std::string_view(trimmed).substr(0, equals));
        const std::string value = trim_ascii(std::string_view(trimmed).substr(equals + 1));
        if (key == "ca_file") {
            std::filesystem::path ca(value);
            if (!value.empty() && ca.is_relative()) {
                ca = std::filesystem::path(path).parent_path() / ca;
            }
            loaded.ca_file = value.empty() ? std::string() : ca.string();
            continue;
        }
        const HostKey* match = nullptr;
        for (const auto& host_key : host_keys) {
            if (key == host_key.name) {
                match = &host_key;
            }
        }
        if (match == nullptr) {
            error = where + "unknown key \"" + key + "\"";
            return false;
        }
        if (!valid_host(value)) {
            error = where + key + " must be a host with an optional :port, found \"" + value + "\"";
            return false;
        }
        loaded.*(match->field) = utf8_to_gbk(value);
    }
    if (in.bad()) {
        error = "cannot read the endpoint settings file " + path;
        return false;
    }
    settings = loaded;
    return true;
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
    if (file && !load_endpoint_file(*file, settings, error)) {
        return false;
    }
    if (!settings.ca_file.empty()) {
        if (!std::filesystem::is_regular_file(settings.ca_file)) {
            error = "the CA bundle " + settings.ca_file + " named by " + *file + " cannot be read";
            return false;
        }
    }
    return true;
}

} // namespace qinghe
