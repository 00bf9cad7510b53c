#pragma once

#include "sim_state.h"

#include <functional>
#include <httplib.h>
#include <string>

namespace qinghe::sim {

/// Registers on `server` the paths the endpoint `role` answers (every other path gets 404),
/// each answer logged in `state`'s request log. `verbose` also prints one line per request on
/// standard error.
void add_wechat_routes(httplib::Server& server, Role role, SimState& state, bool verbose);

/// Registers on `server` the paths of the other web host and of its push host: a request whose
/// Host header starts with "webpush." is one to the push host, any other one to the web host.
void add_other_host_routes(httplib::Server& server, SimState& state, bool verbose);

/// Fills the response for a request to the endpoint `role`; returns the outcome for the request
/// log.
using RouteHandler =
    std::function<std::string(Role role, const httplib::Request&, httplib::Response&)>;

/// A handler for the endpoint `role` that waits the configured delay, plays the faults set on
/// that role (an error page, garbage, a black hole) instead of `handler` when one applies, and
/// logs the request in `state`'s request log.
httplib::Server::Handler logged_route(SimState& state, Role role, bool verbose,
                                      RouteHandler handler);

} // namespace qinghe::sim
