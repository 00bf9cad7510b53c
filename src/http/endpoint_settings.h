#pragma once

#include "util/text.h"

#include <optional>
#include <string>

namespace qinghe {

class IniFile;

/// The servers the program talks to, by role: each a host with an optional ":port".
struct EndpointSettings {
    Text primary_web_host;
    Text login_host;
    Text qr_host;
    Text primary_push_host;
    Text secondary_push_host;
    Text secondary_web_host;
    /// The speech service's token host (HTTPS) and its text-to-speech host (plain HTTP).
    Text tts_token_host;
    Text tts_host;
    /// The maker's web server (plain HTTP) that serves the bulletin file and its pictures.
    Text bulletin_host;
    /// The speech service account's API key and secret key: ASCII letters and digits.
    Text tts_api_key;
    Text tts_secret_key;
    /// The statistics server (MariaDB or MySQL): a host with an optional ":port" (3306 when
    /// none), and the account the program counts its users with there.
    Text stats_host;
    std::string stats_user;
    std::string stats_password;
    std::string stats_database;
    /// An extra CA bundle (PEM) trusted besides the system's certificates; empty for none.
    std::string ca_file;
};

/// The hosts this build was configured with (the real service's by default).
EndpointSettings default_endpoints();

/// Takes the keys of section [endpoints] that name the servers (the web client's, the speech
/// service's and the statistics server) and the CA bundle, the keys `api_key` and `secret_key`
/// of section [speech], and `user`, `password` and `database` of section [statistics],
/// from a settings file over `settings`: keys the file sets replace the values they hold. A
/// relative `ca_file` is taken from the file's folder and must hold a PEM certificate. False
/// with a one-line `error`, and `settings` unchanged, when a value is unusable. Other keys of
/// the sections are left to their own readers.
bool read_endpoint_settings(IniFile& file, EndpointSettings& settings, std::string& error);

/// Reads an endpoint settings file over `settings` when the servers and the accounts are all
/// that the file holds: read_endpoint_settings, and then any key or section it did not take is
/// an error. False with a one-line `error`, and `settings` unchanged, when the file is unusable.
bool load_endpoint_file(const std::string& path, EndpointSettings& settings, std::string& error);

/// The endpoint settings file to use: the value of `--endpoints FILE` when given, otherwise the
/// environment variable QINGHE_ENDPOINTS when set and not empty, otherwise none.
std::optional<std::string> endpoint_file_choice(const std::optional<std::string>& option_value);

/// The build's endpoints with the chosen file applied. False with a one-line `error` when the
/// chosen file is unusable.
bool configure_endpoints(const std::optional<std::string>& option_value, EndpointSettings& settings,
                         std::string& error);

} // namespace qinghe
