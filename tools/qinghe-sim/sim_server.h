#pragma once

#include "sim_state.h"

#include <array>
#include <string>

namespace qinghe::sim {

/// How `serve` starts the simulator.
struct ServeOptions {
    std::string dir;                     ///< working directory (created when missing)
    std::array<int, role_count> ports{}; ///< port of each role, 0 for any free port
    int control_port = 0;                ///< port of the control interface, 0 for any
    int other_port = 0;                  ///< port of the other web host, 0 for any
    int tts_token_port = 0;              ///< port of the speech token host (HTTPS), 0 for any
    int tts_port = 0;                    ///< port of the text-to-speech host (HTTP), 0 for any
    int bulletin_port = 0;               ///< port of the bulletin host (HTTP), 0 for any
    std::string cert, key, ca;           ///< server certificate files; empty: make new ones
    /// The statistics server and account, written as they are into endpoints.ini (the
    /// simulator does not serve them); each left out when empty.
    std::string stats_host, stats_user, stats_password, stats_database;
    SimSettings settings;
    bool verbose = true; ///< one line per request on standard error
};

/// Starts the six endpoint servers, the other web host, the speech service's two hosts, the
/// bulletin host and the control interface, writes ca.pem, endpoints.ini and
/// control into the directory, prints "ready <control-url> <dir>/endpoints.ini" and runs until
/// SIGINT, SIGTERM or the shutdown command. Returns the process exit code.
int serve(const ServeOptions& options);

} // namespace qinghe::sim
