#pragma once

#include "sim_state.h"

#include <httplib.h>
#include <string>

namespace qinghe::sim {

/// The bulletin the simulator serves by default: the server kit's RJconfig.txt (GBK) with the
/// maker's host replaced by `host` ("127.0.0.1:PORT"), so that its pictures come from here.
std::string default_bulletin(const std::string& host);

/// Registers on `server` the maker's bulletin host: GET /RJconfig.txt (the default bulletin, the
/// bytes set by the control interface, or an empty reply) and the server kit's pictures
/// (/ad1.jpg, /ad2.jpg, /ad3.jpg, /weixin.jpg); every other path gets 404. Each request is
/// logged and may be spoiled by the faults set on the role bulletin_host.
void add_bulletin_routes(httplib::Server& server, SimState& state, bool verbose);

} // namespace qinghe::sim
