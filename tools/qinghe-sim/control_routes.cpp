/*
 * Implements the simulator's control interface. POST /<command> with an optional JSON object body,
 * or GET /state and /requests, reaches run_command, which takes the state mutex and dispatches to
 * one helper per command. Helpers check their arguments and change SimState (login codes, the
 * session, queued messages, settings, the bulletin mode, faults), calling notify after a change.
 * Each answers a JSON object with ok true, or ok false and an error. The reply lambda turns that
 * object into the HTTP body and picks 400 for errors and 404 for unknown commands.
 */
#include "control_routes.h"

#include "notice_content.h"
#include "qr_image.h"

#include <algorithm>

namespace qinghe::sim {

namespace {

using Lock = std::unique_lock<std::mutex>;

// The error object failed commands return; its text decides the HTTP status in add_control_routes.
Json failure(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

// A text argument given as a JSON string or number; `fallback` when absent.
std::string text_arg(const Json& args, const char* name, const std::string& fallback = {}) {
    if (!args.contains(name) || args[name].is_null()) {
        return fallback;
    }
    const Json& value = args[name];
    // Non-string values are written as JSON text, so 12.5 becomes "12.5" and true becomes "true".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Returns false both when the argument is absent, leaving error alone, and when it is unusable,
// setting error, so callers that go on after false must check error. Strings go through std::stod,
// which reads a leading number, so "12abc" gives 12.
bool number_arg(const Json& args, const char* name, double& out, std::string& error) {
    if (!args.contains(name)) {
        return false;
    }
    const Json& value = args[name];
    if (value.is_number()) {
        out = value.get<double>();
    } else if (value.is_string()) {
        try {
            out = std::stod(value.get<std::string>());
        } catch (const std::exception&) {
            error = std::string(name) + " is not a number";
            return false;
        }
    } else {
        error = std::string(name) + " is not a number";
        return false;
    }
    // Zero is accepted and any negative value refused, whether it arrived as a number or as text.
    if (out < 0) {
        error = std::string(name) + " is negative";
        return false;
    }
    return true;
}

// The code a login command applies to: the one named by "uuid" or the latest.
LoginCode* code_for(SimState& state, const Json& args, std::string& error) {
    // Without a uuid argument the latest handed-out code is used; an empty latest_uuid means none
    // exists yet.
    const std::string uuid = text_arg(args, "uuid", state.latest_uuid);
    const auto it = state.codes.find(uuid);
    if (it == state.codes.end()) {
        error = uuid.empty() ? "no login code has been handed out yet" : "unknown uuid " + uuid;
        return nullptr;
    }
    // expire_old_codes runs before the expired flag is read, so its result counts for this
    // command.
    state.expire_old_codes();
    if (it->second.expired) {
        error = "the login code " + uuid + " has expired";
        return nullptr;
    }
    return &it->second;
}

Json scan(SimState& state, const Json& args) {
    std::string error;
    LoginCode* code = code_for(state, args, error);
    if (code == nullptr) {
        return failure(error);
    }
    code->scanned = true;
    // Each scan adds one to scans_pending, even on a code already scanned.
    ++code->scans_pending;
    state.notify();
    return Json{{"ok", true}, {"uuid", code->uuid}};
}

Json confirm(SimState& state, const Json& args) {
    std::string error;
    LoginCode* code = code_for(state, args, error);
    if (code == nullptr) {
        return failure(error);
    }
    // A phone confirms only after scanning: an unscanned code reports the scan first.
    if (!code->scanned) {
        code->scanned = true;
        ++code->scans_pending;
    }
    code->confirmed = true;
    // A fresh ticket of 24 random letters and digits plus a fixed suffix; ticket_used is reset so
    // the new ticket starts unused.
    code->ticket = state.random_alnum(24) + "@qrticket_0";
    code->ticket_used = false;
    code->scan_time = unix_time();
    // The web role is copied from the settings now, so a later set of web_host does not change
    // where this confirmed code points.
    code->web_role = state.settings.redirect;
    ++code->confirms_pending;
    state.notify();
    return Json{{"ok", true},
                {"uuid", code->uuid},
                {"ticket", code->ticket},
                {"web_host", state.host(code->web_role)}};
}

Json expire(SimState& state, const Json& args) {
    std::string error;
    LoginCode* code = code_for(state, args, error);
    if (code == nullptr) {
        return failure(error);
    }
    code->expired = true;
    state.notify();
    return Json{{"ok", true}, {"uuid", code->uuid}};
}

bool live_session(const SimState& state, std::string& error) {
    if (!state.session.exists) {
        error = "no session has logged in";
        return false;
    }
    if (state.session.ended()) {
        error = "the session is " + state.session.phase;
        return false;
    }
    return true;
}

Json pay(SimState& state, const Json& args) {
    std::string error;
    if (!live_session(state, error)) {
        return failure(error);
    }
    const std::string amount = text_arg(args, "amount");
    if (amount.empty()) {
        return failure("amount missing");
    }
    const std::string layout = text_arg(args, "layout", "personal");
    if (layout != "personal" && layout != "merchant") {
        return failure("layout must be personal or merchant");
    }
    Session& s = state.session;
    // Only a positive amount adds to the running total, but the count rises for every payment, so
    // the first one's default summary uses 1.
    const long long cents = amount_cents(amount);
    ++s.pay_count;
    s.pay_total_cents += cents > 0 ? cents : 0;
    const std::string total = cents_text(s.pay_total_cents);
    long long timestamp = unix_time();
    if (args.contains("timestamp")) {
        // std::atoll reads a leading number and gives 0 for text without one.
        timestamp = std::atoll(text_arg(args, "timestamp").c_str());
    }
    SimMessage message;
    message.to_user_name = s.user_name;
    message.msg_type = 49;
    message.app_msg_type = 5;
    message.create_time = timestamp;
    if (layout == "personal") {
        message.from_user_name = s.pay_user_name;
        message.content = personal_notice_content(
            amount, text_arg(args, "summary", personal_summary(s.pay_count, total)), timestamp,
            "oX3k0wMvH2b9Qe7Ad1PZ" + state.random_alnum(8));
    } else {
        const std::string trade_no =
            text_arg(args, "trade_no", "42000001" + state.random_digits(20));
        message.from_user_name = s.merchant_user_name;
        message.content = merchant_notice_content(
            amount, trade_no, local_time_text(timestamp),
            text_arg(args, "summary", merchant_summary(s.pay_count, total)));
    }
    // With twice, queue_message is called two times with the same message and both results are
    // listed.
    const bool twice = args.value("twice", false);
    Json queued = Json::array();
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
        queued.push_back(state.queue_message(message).to_json());
    }
    return Json{{"ok", true}, {"messages", queued}};
}

Json message(SimState& state, const Json& args) {
    std::string error;
    if (!live_session(state, error)) {
        return failure(error);
    }
    // type defaults to 1; the cast truncates a fractional type, so 3.9 gives 3.
    double type_number = 1;
    if (args.contains("type") && !number_arg(args, "type", type_number, error)) {
        return failure(error);
    }
    const int type = static_cast<int>(type_number);
    const Session& s = state.session;
    SimMessage m;
    m.msg_type = type;
    m.from_user_name = text_arg(args, "from", s.friend_user_name);
    m.to_user_name = s.user_name;
    const bool has_content = args.contains("content");
    const std::string content = text_arg(args, "content");
    // Type 3 gets a generated 64 by 48 picture varied by the next sequence number, and content is
    // optional.
    if (type == 3) {
        m.image = sample_jpeg(64, 48, static_cast<unsigned>(s.last_seq + 1));
        m.content =
            has_content ? content : image_message_content(m.image.size(), state.random_hex(32));
    } else if (type == 37) {
        m.from_user_name = "fmessage";
        m.recommend_user_name = text_arg(args, "user", "@" + state.random_hex(64));
        m.recommend_nick_name = text_arg(args, "nick", "路人甲");
        m.recommend_ticket = "v2_" + state.random_hex(64) + "@stranger";
        m.recommend_content = has_content ? content : "我是" + m.recommend_nick_name;
        m.content = friend_request_content("wxid_" + state.random_alnum(14), m.recommend_nick_name,
                                           m.recommend_content, m.recommend_ticket);
    } else {
        // Any other type needs content; only type 49 also takes app_msg_type, which is 5 when
        // absent.
        if (!has_content) {
            return failure("content missing");
        }
        m.content = content;
        if (type == 49) {
            m.app_msg_type = static_cast<int>(args.value("app_msg_type", 5));
        }
    }
    const SimMessage& queued = state.queue_message(std::move(m));
    return Json{{"ok", true}, {"messages", Json::array({queued.to_json()})}};
}

Json drop(SimState& state) {
    std::string error;
    if (!live_session(state, error)) {
        return failure(error);
    }
    state.session.phase = "dropped";
    state.notify();
    return Json{{"ok", true}};
}

Json set(SimState& state, const Json& args) {
    // All changes go to copies (next, bulletin_mode, custom_bulletin) and are stored only when no
    // check failed, so a rejected set changes nothing. Each failed check overwrites error, so the
    // reply names the last problem found.
    SimSettings next = state.settings;
    std::string error;
    double value = 0;
    if (number_arg(args, "login_hold", value, error)) {
        next.login_hold_s = value;
    }
    if (number_arg(args, "sync_hold", value, error)) {
        next.sync_hold_s = value;
    }
    if (number_arg(args, "code_lifetime", value, error)) {
        next.code_lifetime_s = value;
    }
    if (number_arg(args, "delay_ms", value, error)) {
        next.delay_ms = static_cast<int>(value);
    }
    if (args.contains("web_host")) {
        const auto role = redirect_role(text_arg(args, "web_host"));
        if (!role) {
            error = "web_host must be primary, secondary or other";
        } else {
            next.redirect = *role;
        }
    }
    if (args.contains("nick")) {
        next.nick = text_arg(args, "nick");
    }
    if (number_arg(args, "tts_token_lifetime", value, error)) {
        next.tts_token_lifetime_s = value;
    }
    if (number_arg(args, "tts_error", value, error)) {
        // An out-of-range value is still written to next, but the error stops the commit.
        if (value != 0 && value != 501 && value != 502 && value != 503) {
            error = "tts_error must be 0, 501, 502 or 503";
        }
        next.tts_error = static_cast<int>(value);
    }
    if (number_arg(args, "tts_delay_ms", value, error)) {
        if (value < 0 || value > 600000) {
            error = "tts_delay_ms must be 0 to 600000";
        }
        next.tts_delay_ms = static_cast<int>(value);
    }
    for (const auto& [name, target] :
         {std::pair{"tts_key", &next.tts_key}, std::pair{"tts_secret", &next.tts_secret}}) {
        if (args.contains(name)) {
            *target = text_arg(args, name);
            if (!account_key(*target)) {
                error = std::string(name) + " must be 1 to 128 letters and digits";
            }
        }
    }
    // The bulletin: given bytes (Base64, as they are GBK), an empty reply, or the default.
    auto bulletin_mode = state.bulletin_mode;
    std::string custom_bulletin = state.custom_bulletin;
    const bool empty = args.value("bulletin_empty", false);
    const bool back_to_default = args.value("bulletin_default", false);
    // Counts the bulletin options given; with more than one, none of them is applied.
    if (static_cast<int>(args.contains("bulletin_base64")) + static_cast<int>(empty) +
            static_cast<int>(back_to_default) >
        1) {
        error = "bulletin_base64, bulletin_empty and bulletin_default go one at a time";
    } else if (args.contains("bulletin_base64")) {
        const auto bytes = base64_decode(text_arg(args, "bulletin_base64"));
        if (!bytes) {
            error = "bulletin_base64 is not Base64";
        } else {
            bulletin_mode = SimState::BulletinMode::custom;
            custom_bulletin = *bytes;
        }
    } else if (empty) {
        bulletin_mode = SimState::BulletinMode::empty;
    } else if (back_to_default) {
        bulletin_mode = SimState::BulletinMode::kit;
    }
    if (!error.empty()) {
        return failure(error);
    }
    state.settings = next;
    state.bulletin_mode = bulletin_mode;
    state.custom_bulletin = std::move(custom_bulletin);
    state.notify();
    // Replies with the settings as state_json reports them after the commit.
    return Json{{"ok", true}, {"settings", state.state_json()["settings"]}};
}

// Adds a fault on one endpoint, or with "clear" removes them all (and lets black-holed requests
// go on).
Json fault(SimState& state, const Json& args) {
    if (args.value("clear", false)) {
        state.faults.clear();
        // fault_clears goes up on every clear, even when the list was already empty.
        ++state.fault_clears;
        state.notify();
        return Json{{"ok", true}, {"faults", Json::array()}};
    }
    const auto role = role_from_key(text_arg(args, "role"));
    if (!role) {
        return failure("role must be a key of endpoints.ini, other_web_host or other_push_host");
    }
    Fault fault;
    fault.role = *role;
    fault.path = text_arg(args, "path");
    std::string error;
    double number = 0;
    // Each kind given adds to kinds, so status together with garbage, or no kind at all, is
    // refused.
    int kinds = 0;
    if (number_arg(args, "status", number, error)) {
        fault.kind = Fault::Kind::status;
        fault.status = static_cast<int>(number);
        ++kinds;
    }
    for (const auto& [name, kind] : {std::pair{"garbage", Fault::Kind::garbage},
                                     std::pair{"no_sync_key", Fault::Kind::no_sync_key},
                                     std::pair{"black_hole", Fault::Kind::black_hole}}) {
        if (args.value(name, false)) {
            fault.kind = kind;
            ++kinds;
        }
    }
    // A status that is present but not a usable number is reported before the kinds are counted.
    if (!error.empty()) {
        return failure(error);
    }
    if (kinds != 1) {
        return failure("give exactly one of status, garbage, no_sync_key, black_hole");
    }
    // count is optional; without it remaining keeps the Fault default.
    if (number_arg(args, "count", number, error)) {
        fault.remaining = static_cast<int>(number);
    }
    if (!error.empty()) {
        return failure(error);
    }
    state.faults.push_back(fault);
    state.notify();
    Json list = Json::array();
    for (const Fault& f : state.faults) {
        list.push_back(f.to_json());
    }
    return Json{{"ok", true}, {"faults", list}};
}

} // namespace

Json run_command(SimState& state, const std::string& name, const Json& args_in) {
    // Arguments that are not an object, such as a JSON array, are treated as none.
    const Json args = args_in.is_object() ? args_in : Json::object();
    // The mutex is held for the whole command and the helpers above touch state without locking,
    // so they must only be reached through here.
    Lock lock(state.mutex);
    if (name == "scan") {
        return scan(state, args);
    }
    if (name == "confirm") {
        return confirm(state, args);
    }
    if (name == "expire") {
        return expire(state, args);
    }
    if (name == "refuse-login") {
        state.refuse_next_login = true;
        return Json{{"ok", true}};
    }
    if (name == "pay") {
        return pay(state, args);
    }
    if (name == "message") {
        return message(state, args);
    }
    if (name == "drop") {
        return drop(state);
    }
    if (name == "set") {
        return set(state, args);
    }
    if (name == "fault") {
        return fault(state, args);
    }
    // Moves each token's expiry to now at the latest, so tokens already expired keep their earlier
    // time. The reply counts all tokens, not only those changed.
    if (name == "expire-tokens") {
        const auto now = Clock::now();
        for (auto& [token, expires] : state.tts_tokens) {
            expires = std::min(expires, now);
        }
        return Json{{"ok", true}, {"expired", state.tts_tokens.size()}};
    }
    if (name == "state") {
        Json reply = state.state_json();
        reply["ok"] = true;
        return reply;
    }
    if (name == "requests") {
        double since = 0;
        std::string error;
        // since stays 0 when absent; the cast to an unsigned count turns 12.7 into 12.
        number_arg(args, "since", since, error);
        return Json{{"ok", true},
                    {"requests", state.requests_json(static_cast<std::uint64_t>(since))}};
    }
    return failure("unknown command " + name);
}

void add_control_routes(httplib::Server& server, SimState& state, std::function<void()> shut_down) {
    // Serializes with the replace error handler, so invalid UTF-8 in a string becomes U+FFFD
    // instead of throwing.
    auto reply = [](httplib::Response& res, const Json& result) {
        res.set_content(result.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n",
                        "application/json; charset=utf-8");
        if (!result.value("ok", false)) {
            // rfind at position 0 tests for the prefix: "unknown command" gives 404, any other
            // failure 400.
            res.status =
                result.value("error", std::string()).rfind("unknown command", 0) == 0 ? 404 : 400;
        }
    };
    // Registered before the generic command route; the reply is filled in before shut_down is
    // called.
    server.Post("/shutdown", [shut_down, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, Json{{"ok", true}});
        shut_down();
    });
    server.Post("/([a-z-]+)", [&state, reply](const httplib::Request& req, httplib::Response& res) {
        Json args = Json::object();
        if (!req.body.empty()) {
            // With allow_exceptions false, bad JSON comes back as a discarded value instead of
            // throwing.
            args = Json::parse(req.body, nullptr, false);
            if (args.is_discarded() || !args.is_object()) {
                reply(res, failure("the body is not a JSON object"));
                return;
            }
        }
        reply(res, run_command(state, req.matches[1].str(), args));
    });
    // GET passes since as query text, which number_arg parses through its string branch.
    server.Get("/(state|requests)",
               [&state, reply](const httplib::Request& req, httplib::Response& res) {
                   Json args = Json::object();
                   if (req.has_param("since")) {
                       args["since"] = req.get_param_value("since");
                   }
                   reply(res, run_command(state, req.matches[1].str(), args));
               });
}

} // namespace qinghe::sim
