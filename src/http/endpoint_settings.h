#pragma once

#include "util/text.h"

#include <optional>
#include <string>

namespace qinghe {

/// The servers the program talks to, by role: each a host with an optional ":port".
struct EndpointSettings {
    Text primary_web_host;
    Text login_host;
    Text qr_host;
    Text primary_push_host;
    Text secondary_push_host;
    Text secondary_web_host;
    /// An extra CA bundle (PEM) trusted besides the system's certificates; empty for none.
    std::string ca_file;
};

/// The hosts this build was configured with (the real service's by default).
EndpointSettings default_endpoints();

/// Reads an endpoint settings file (UTF-8 INI, section [endpoints]) over `settings`: keys the
/// file names replace the values they hold. A relative `ca_file` is taken from the file's
/// folder. False with a one-line `error` when the file cannot be read, has an unknown key or
/// section, or a value that is not a host with an optional port.
bool load_endpoint_file(const std::string& path, EndpointSettings& settings, std::string& error);

/// The endpoint settings file to use: the value of `--endpoints FILE` when given, otherwise the
/// environment variable QINGHE_ENDPOINTS when set and not empty, otherwise none.
std::optional<std::string> endpoint_file_choice(const std::optional<std::string>& option_value);

/// The build's endpoints with the chosen file applied. False with a one-line `error` when the
/// chosen file is unusable.
bool configure_endpoints(const std::optional<std::string>& option_value, EndpointSettings& settings,
                         std::string& error);

} // namespace qinghe
