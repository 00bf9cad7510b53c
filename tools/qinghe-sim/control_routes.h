#pragma once

#include "sim_state.h"

#include <functional>
#include <httplib.h>
#include <string>

namespace qinghe::sim {

/// Runs one control command ("scan", "confirm", "expire", "refuse-login", "pay", "message",
/// "drop", "set", "fault", "state", "requests") with its JSON arguments. The result is an object
/// with "ok" true and the command's data, or "ok" false and an "error" text.
Json run_command(SimState& state, const std::string& name, const Json& args);

/// Registers the control interface on `server`: POST /<command> with a JSON object of arguments
/// (an empty body means no arguments), GET /state and GET /requests?since=N, POST /shutdown
/// (which calls `shut_down`; it must only ask the servers to stop). Replies are JSON, UTF-8.
void add_control_routes(httplib::Server& server, SimState& state, std::function<void()> shut_down);

} // namespace qinghe::sim
