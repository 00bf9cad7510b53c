/*
 * Serves the simulated bulletin host: GET /RJconfig.txt returns a bulletin chosen by the state's
 * bulletin mode, other GET paths return a picture from kit_files, and every POST gets 404. Each
 * handler is wrapped by logged_route under Role::bulletin, and the bulletin is read under the
 * state's mutex.
 */
#include "bulletin_routes.h"

#include "kit_files.h"
#include "wechat_routes.h"

namespace qinghe::sim {

namespace {

using httplib::Request;
using httplib::Response;

// The host the server kit's bulletin names for the maker's files.
const std::string kit_host = "rj.qinghesoft.cn";

// The body is copied while holding the mutex and set on the response after the lock is released.
// The returned text, such as "empty bulletin, 0 bytes", is the log line.
std::string bulletin_reply(SimState& state, Response& res) {
    std::string body;
    std::string kind;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        switch (state.bulletin_mode) {
        case SimState::BulletinMode::kit:
            body = default_bulletin(state.host(Role::bulletin));
            kind = "default";
            break;
        case SimState::BulletinMode::custom:
            body = state.custom_bulletin;
            kind = "custom";
            break;
        case SimState::BulletinMode::empty:
            kind = "empty";
            break;
        }
    }
    res.set_content(body, "text/plain");
    return kind + " bulletin, " + std::to_string(body.size()) + " bytes";
}

std::string picture_reply(const std::string& name, Response& res) {
    const auto& files = kit_files();
    const auto it = files.find(name);
    // RJconfig.txt is kept out of the picture path, so the kit's own bulletin, which still names
    // the kit host, is never served here.
    if (it == files.end() || name == "RJconfig.txt") {
        res.status = 404;
        return "404: not a file of the bulletin host";
    }
    res.set_content(it->second, "image/jpeg");
    return "picture " + name + ", " + std::to_string(it->second.size()) + " bytes";
}

} // namespace

std::string default_bulletin(const std::string& host) {
    std::string text = kit_files().at("RJconfig.txt");
    const std::string from = "http://" + kit_host + "/";
    const std::string to = "http://" + host + "/";
    // The search resumes after the inserted text, so a replacement that itself contains the old
    // prefix is not rewritten again. Every occurrence is replaced.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void add_bulletin_routes(httplib::Server& server, SimState& state, bool verbose) {
    SimState* s = &state;
    server.Get("/RJconfig.txt", logged_route(state, Role::bulletin, verbose,
                                             [s](Role, const Request&, Response& res) {
                                                 return bulletin_reply(*s, res);
                                             }));
    server.Get(".*", logged_route(state, Role::bulletin, verbose,
                                  [](Role, const Request& req, Response& res) {
                                      // Drops the leading slash, so /ad1.jpg looks up ad1.jpg.
                                      return picture_reply(req.path.substr(1), res);
                                  }));
    const auto not_here =
        logged_route(state, Role::bulletin, verbose, [](Role, const Request&, Response& res) {
            res.status = 404;
            return std::string("404: not a path of the bulletin_host");
        });
    server.Post(".*", not_here);
}

} // namespace qinghe::sim
