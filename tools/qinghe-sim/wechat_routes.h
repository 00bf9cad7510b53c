#pragma once

#include "sim_state.h"

#include <httplib.h>

namespace qinghe::sim {

/// Registers on `server` the paths the endpoint `role` answers (every other path gets 404),
/// each answer logged in `state`'s request log. `verbose` also prints one line per request on
/// standard error.
void add_wechat_routes(httplib::Server& server, Role role, SimState& state, bool verbose);

/// Registers on `server` the paths of the other web host and of its push host: a request whose
/// Host header starts with "webpush." is one to the push host, any other one to the web host.
void add_other_host_routes(httplib::Server& server, SimState& state, bool verbose);

} // namespace qinghe::sim
