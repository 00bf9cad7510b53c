#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace qinghe::bench {

/// Where a running simulator answers.
struct SimAddress {
    std::string control_url;                  ///< "http://127.0.0.1:PORT"
    std::string endpoints_ini;                ///< the endpoint settings it wrote
    std::string ca_file;                      ///< the CA that signed its certificate
    std::map<std::string, std::string> hosts; ///< "127.0.0.1:PORT" by endpoints.ini key
};

/// Sends a command to a simulator's control interface (`POST <control_url>/<name>` with the JSON
/// arguments) through libcurl, which turns Nagle's algorithm off, so that the moment a payment
/// is queued follows the call by well under a millisecond. The JSON reply, or {"ok": false,
/// "error": ...} when none came.
nlohmann::json sim_command(const std::string& control_url, const std::string& name,
                           const nlohmann::json& args = nlohmann::json::object());

/// Whether a control reply says `"ok": true`.
bool command_succeeded(const nlohmann::json& reply);

} // namespace qinghe::bench
