/*
 * Holds the simulator's shared data and the helpers around it. This covers role names and host
 * strings, login codes, the single session with its queued messages and sync keys, injected faults
 * and the request log. It also builds the JSON snapshots the control interface reports, and
 * provides text helpers for queries, cookies, percent-encoding and base64. None of these methods
 * take SimState::mutex themselves. queue_message gives messages consecutive seq numbers, and sync
 * keys 1 and 2 are a base value plus a seq, so position_of can turn the key a client sends back
 * into a stream position.
 */
#include "sim_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qinghe::sim {

// These strings are the keys written into endpoints.ini; an out-of-range value falls through to an
// empty string.
const char* role_key(Role role) {
    switch (role) {
    case Role::primary_web:
        return "primary_web_host";
    case Role::login:
        return "login_host";
    case Role::qr:
        return "qr_host";
    case Role::primary_push:
        return "primary_push_host";
    case Role::secondary_push:
        return "secondary_push_host";
    case Role::secondary_web:
        return "secondary_web_host";
    case Role::other_web:
        return "other_web_host";
    case Role::other_push:
        return "other_push_host";
    case Role::tts_token:
        return "tts_token_host";
    case Role::tts:
        return "tts_host";
    case Role::bulletin:
        return "bulletin_host";
    }
    return "";
}

// Inverse of role_key by linear search over all eleven roles; nullopt for any unknown key.
std::optional<Role> role_from_key(const std::string& key) {
    for (const Role role : {Role::primary_web, Role::login, Role::qr, Role::primary_push,
                            Role::secondary_push, Role::secondary_web, Role::other_web,
                            Role::other_push, Role::tts_token, Role::tts, Role::bulletin}) {
        if (key == role_key(role)) {
            return role;
        }
    }
    return std::nullopt;
}

// Maps the redirect words used in settings to web roles; anything else is nullopt.
std::optional<Role> redirect_role(const std::string& word) {
    if (word == "primary") {
        return Role::primary_web;
    }
    if (word == "secondary") {
        return Role::secondary_web;
    }
    if (word == "other") {
        return Role::other_web;
    }
    return std::nullopt;
}

// Any role other than secondary_web or other_web reports as "primary".
const char* redirect_word(Role role) {
    return role == Role::secondary_web ? "secondary"
           : role == Role::other_web   ? "other"
                                       : "primary";
}

// True for 1 to 128 characters, each passing isalnum.
bool account_key(const std::string& text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
}

Json SimMessage::to_json() const {
    Json m;
    m["MsgId"] = msg_id;
    m["FromUserName"] = from_user_name;
    m["ToUserName"] = to_user_name;
    m["MsgType"] = msg_type;
    m["Content"] = content;
    m["Status"] = 3;
    // ImgStatus 2 and the 64×48 size are reported only when the message carries an image.
    m["ImgStatus"] = image.empty() ? 1 : 2;
    m["CreateTime"] = create_time;
    m["VoiceLength"] = 0;
    m["PlayLength"] = 0;
    m["FileName"] = msg_type == 49 ? "微信支付收款" : "";
    m["FileSize"] = "";
    m["MediaId"] = "";
    m["Url"] = "";
    m["AppMsgType"] = app_msg_type;
    m["StatusNotifyCode"] = 0;
    m["StatusNotifyUserName"] = "";
    m["RecommendInfo"] = Json{{"UserName", recommend_user_name},
                              {"NickName", recommend_nick_name},
                              {"QQNum", 0},
                              {"Province", ""},
                              {"City", ""},
                              {"Content", recommend_content},
                              {"Signature", ""},
                              {"Alias", ""},
                              {"Scene", msg_type == 37 ? 30 : 0},
                              {"VerifyFlag", 0},
                              {"AttrStatus", 0},
                              {"Sex", 0},
                              {"Ticket", recommend_ticket},
                              {"OpCode", msg_type == 37 ? 2 : 0}};
    m["ForwardFlag"] = 0;
    m["AppInfo"] = Json{{"AppID", ""}, {"Type", 0}};
    m["HasProductId"] = 0;
    m["Ticket"] = "";
    m["ImgHeight"] = image.empty() ? 0 : 48;
    m["ImgWidth"] = image.empty() ? 0 : 64;
    m["SubMsgType"] = 0;
    // Numeric copy of msg_id; ids made by queue_message are below 2^63, so they fit in the
    // unsigned 64-bit result.
    m["NewMsgId"] = std::strtoull(msg_id.c_str(), nullptr, 10);
    return m;
}

// Without all_pairs only keys 1, 2, 3 and 1000 are listed. Keys 1, 2 and 11 advance by seq, key
// 201 by 3*seq, and the rest stay fixed. For example, with key 1 based at 636000500 and seq 4, key
// 1 is sent as 636000504 and key 201 as its base + 12.
Json Session::sync_key_json(std::uint64_t seq, bool all_pairs) const {
    // Keys 1 and 2 carry the stream position; the others only look alive.
    Json list = Json::array();
    for (const auto& [key, base] : base_key) {
        if (!all_pairs && key != 1 && key != 2 && key != 3 && key != 1000) {
            continue;
        }
        long long val = base;
        if (key == 1 || key == 2 || key == 11) {
            val = base + static_cast<long long>(seq);
        } else if (key == 201) {
            val = base + static_cast<long long>(seq) * 3;
        }
        list.push_back(Json{{"Key", key}, {"Val", val}});
    }
    return Json{{"Count", list.size()}, {"List", list}};
}

// Takes the client's key 1 minus the base of the first base_key pair, which start_session puts
// first as key 1. A missing, zero or negative difference gives 0, and a value past last_seq is
// clamped. For example, base 636000500, client key 636000503 and last_seq 2 give 2.
std::uint64_t Session::position_of(const std::map<int, long long>& key) const {
    const auto it = key.find(1);
    if (it == key.end() || base_key.empty()) {
        return 0;
    }
    const long long pos = it->second - base_key.front().second;
    if (pos <= 0) {
        return 0;
    }
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(pos), last_seq);
}

// Each SimState gets its own generator seeded from random_device.
SimState::SimState() : random_(std::random_device{}()) {}

std::string SimState::host(Role role) const {
    if (role == Role::other_web) {
        return "localhost:" + std::to_string(other_port);
    }
    if (role == Role::other_push) {
        return "webpush.localhost:" + std::to_string(other_port);
    }
    if (role == Role::tts_token) {
        return "127.0.0.1:" + std::to_string(tts_token_port);
    }
    if (role == Role::tts) {
        return "127.0.0.1:" + std::to_string(tts_port);
    }
    if (role == Role::bulletin) {
        return "127.0.0.1:" + std::to_string(bulletin_port);
    }
    // other_web and other_push share other_port and differ only by host name, matching the single
    // server that tells them apart by the Host header; the endpoint roles use their own ports[]
    // entry.
    return "127.0.0.1:" + std::to_string(ports[static_cast<int>(role)]);
}

// Uniform in [0, bound).
std::uint64_t SimState::random_below(std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
}

std::string SimState::random_alnum(int count) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (int i = 0; i < count; ++i) {
        // sizeof alphabet - 1 leaves out the terminating NUL, so only the 62 letters and digits
        // are drawn.
        text += alphabet[random_below(sizeof alphabet - 1)];
    }
    return text;
}

std::string SimState::random_hex(int count) {
    static const char alphabet[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += alphabet[random_below(16)];
    }
    return text;
}

std::string SimState::random_digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>('0' + random_below(10));
    }
    return text;
}

// The code is two characters, '-', seven characters and "==", twelve in all; half the time the '-'
// is replaced by another letter or digit. Expired codes stay in codes, so the loop also avoids
// reusing them.
std::string SimState::new_login_code() {
    // Twelve characters like the service's ("4dcaWx3uBw=="), unique among the codes handed out.
    std::string uuid;
    do {
        uuid = random_alnum(2) + "-" + random_alnum(7) + "==";
        if (random_below(2) == 0) {
            uuid[2] = random_alnum(1)[0];
        }
    } while (codes.count(uuid) != 0);
    LoginCode code;
    code.uuid = uuid;
    code.created = Clock::now();
    codes[uuid] = code;
    // latest_code and state_json follow this uuid, so only the newest code is reported as the
    // current one.
    latest_uuid = uuid;
    return uuid;
}

LoginCode* SimState::latest_code() {
    const auto it = codes.find(latest_uuid);
    return it == codes.end() ? nullptr : &it->second;
}

// Codes are only marked, never removed; duration<double> allows a fractional code_lifetime_s.
void SimState::expire_old_codes() {
    const auto now = Clock::now();
    const auto lifetime = std::chrono::duration<double>(settings.code_lifetime_s);
    for (auto& [uuid, code] : codes) {
        if (!code.expired && now - code.created >= lifetime) {
            code.expired = true;
        }
    }
}

// Replaces the whole session with a fresh one, so the previous session's messages and tokens are
// dropped.
void SimState::start_session(Role web_role) {
    Session s;
    s.exists = true;
    s.phase = "logged_in";
    s.web_role = web_role;
    s.skey = "@crypt_" + random_hex(8) + "_" + random_hex(32);
    s.wxsid = random_alnum(16);
    // The uin falls between 100000000 and 3099999999.
    s.wxuin = std::to_string(100000000 + random_below(3000000000ULL));
    // The service hands the pass ticket out percent-encoded and expects it back that way.
    s.pass_ticket = random_alnum(20) + "%2B" + random_alnum(19) + "%3D";
    s.webwx_data_ticket = random_alnum(24);
    s.auth_ticket = random_alnum(120) + "=";
    s.uvid = random_hex(96);
    s.user_name = "@" + random_hex(64);
    s.pay_user_name = "@" + random_hex(32);
    s.merchant_user_name = "@" + random_hex(32);
    s.friend_user_name = "@" + random_hex(64);
    const long long now = unix_time();
    // Key 1's base is random between 636000000 and 636999999, keys 2, 3 and 11 sit at fixed
    // offsets from it, and keys 201 and 1000 to 1002 are derived from the current time.
    const long long base = 636000000 + static_cast<long long>(random_below(1000000));
    s.base_key = {{1, base},  {2, base + 612},     {3, base + 238},     {11, base + 583},
                  {201, now}, {1000, now - 15000}, {1001, now - 14970}, {1002, now - 36000 + 7}};
    session = s;
}

SimMessage& SimState::queue_message(SimMessage message) {
    // Each message gets the next seq after last_seq, so seqs stay consecutive and position_of can
    // count delivered messages.
    message.seq = ++session.last_seq;
    // Message ids are 19-digit numbers below 2^63.
    message.msg_id = std::to_string(1000000000000000000ULL + random_below(8000000000000000000ULL));
    if (message.create_time == 0) {
        message.create_time = unix_time();
    }
    session.messages.push_back(std::move(message));
    // notify() runs after the push, so any waiter it wakes sees the new message.
    notify();
    // The returned reference points into messages and is invalidated by the next push_back.
    return session.messages.back();
}

Json Fault::to_json() const {
    // Indexed by the Kind value, so the order must follow the enum's declaration order.
    static const char* const kinds[] = {"status", "garbage", "no_sync_key", "black_hole"};
    Json fault = {{"role", role_key(role)}, {"kind", kinds[static_cast<int>(kind)]}};
    if (kind == Kind::status) {
        fault["status"] = status;
    }
    fault["path"] = path;
    fault["remaining"] = remaining;
    return fault;
}

// Picks the first fault whose role matches and whose path is a suffix of the request path; an
// empty fault path matches every path of that role. A positive remaining counts down and the fault
// is erased at zero, while a remaining of 0 or less never changes. The copy returned carries the
// count from before the decrement.
std::optional<Fault> SimState::take_fault(Role role, const std::string& path) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const bool path_matches =
            path.size() >= it->path.size() &&
            path.compare(path.size() - it->path.size(), it->path.size(), it->path) == 0;
        if (it->role != role || !path_matches) {
            continue;
        }
        Fault taken = *it;
        if (it->remaining > 0 && --it->remaining == 0) {
            faults.erase(it);
        }
        return taken;
    }
    return std::nullopt;
}

void SimState::log_request(RequestRecord record) {
    // seq is the 1-based log position, so requests_json(0) returns every entry.
    record.seq = log_.size() + 1;
    log_.push_back(std::move(record));
}

Json SimState::requests_json(std::uint64_t since) const {
    Json list = Json::array();
    for (const auto& r : log_) {
        if (r.seq <= since) {
            continue;
        }
        Json headers = Json::object();
        for (const auto& [name, value] : r.headers) {
            // Repeated headers are joined into one string separated by newlines.
            if (headers.contains(name)) {
                headers[name] = headers[name].get<std::string>() + "\n" + value;
            } else {
                headers[name] = value;
            }
        }
        Json entry =
            Json{{"seq", r.seq},       {"role", r.role},       {"method", r.method},
                 {"target", r.target}, {"headers", headers},   {"body", r.body},
                 {"status", r.status}, {"outcome", r.outcome}, {"tls_resumed", r.tls_resumed}};
        if (r.role == role_key(Role::tts)) {
            // What was asked to be spoken, decoded, and in which voice.
            const auto query = raw_query(r.target);
            const auto tex = query.find("tex");
            const auto per = query.find("per");
            entry["text"] = tex == query.end() ? "" : percent_decode(tex->second);
            entry["per"] = per == query.end() ? "" : per->second;
        }
        list.push_back(entry);
    }
    return list;
}

Json SimState::state_json() const {
    Json state;
    std::string phase = "idle";
    const auto it = codes.find(latest_uuid);
    // An existing session's phase wins. Otherwise the latest code gives the phase, with expired
    // taking precedence over confirmed, then scanned, then waiting. With neither, the phase is
    // "idle".
    if (session.exists) {
        phase = session.phase;
    } else if (it != codes.end()) {
        const LoginCode& c = it->second;
        phase = c.expired     ? "expired"
                : c.confirmed ? "confirmed"
                : c.scanned   ? "scanned"
                              : "waiting";
    }
    state["phase"] = phase;
    state["uuid"] = latest_uuid;
    if (it != codes.end()) {
        state["ticket"] = it->second.ticket;
    }
    state["refuse_next_login"] = refuse_next_login;
    state["other_web_host"] = host(Role::other_web);
    state["bulletin_host"] = host(Role::bulletin);
    state["bulletin"] = bulletin_mode == BulletinMode::kit      ? "default"
                        : bulletin_mode == BulletinMode::custom ? "custom"
                                                                : "empty";
    Json fault_list = Json::array();
    for (const Fault& fault : faults) {
        fault_list.push_back(fault.to_json());
    }
    state["faults"] = fault_list;
    Json s;
    if (session.exists) {
        s["web_host"] = host(session.web_role);
        s["skey"] = session.skey;
        s["sid"] = session.wxsid;
        s["uin"] = session.wxuin;
        s["pass_ticket"] = session.pass_ticket;
        s["webwx_data_ticket"] = session.webwx_data_ticket;
        s["user_name"] = session.user_name;
        s["pay_user_name"] = session.pay_user_name;
        s["merchant_user_name"] = session.merchant_user_name;
        s["friend_user_name"] = session.friend_user_name;
        // The key as it stands after the client's last fetch, that is, the key a correctly synced
        // client should send back.
        s["sync_key"] = session.sync_key_json(session.fetched_seq);
        s["queued"] = session.last_seq;
        s["fetched"] = session.fetched_seq;
        Json waiting = Json::array();
        for (const auto& m : session.messages) {
            if (m.seq > session.fetched_seq) {
                waiting.push_back(Json{{"MsgId", m.msg_id}, {"MsgType", m.msg_type}});
            }
        }
        s["waiting"] = waiting;
    }
    state["session"] = s;
    state["settings"] = Json{{"login_hold", settings.login_hold_s},
                             {"sync_hold", settings.sync_hold_s},
                             {"code_lifetime", settings.code_lifetime_s},
                             {"delay_ms", settings.delay_ms},
                             {"web_host", redirect_word(settings.redirect)},
                             {"nick", settings.nick},
                             {"tts_token_lifetime", settings.tts_token_lifetime_s},
                             {"tts_error", settings.tts_error},
                             {"tts_delay_ms", settings.tts_delay_ms}};
    state["tts_token_host"] = host(Role::tts_token);
    state["tts_host"] = host(Role::tts);
    state["tts_tokens"] = tts_tokens.size();
    return state;
}

// Only a '%' followed by two hex digits is decoded; malformed escapes and '+' are copied
// unchanged.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Values are left encoded, the first occurrence of a key wins, a key without '=' maps to "" and
// empty pieces are skipped. For example, "/x?a=1&a=2&&b" gives a="1" and b="".
std::map<std::string, std::string> raw_query(const std::string& target) {
    std::map<std::string, std::string> params;
    const auto q = target.find('?');
    if (q == std::string::npos) {
        return params;
    }
    std::size_t start = q + 1;
    // Using <= lets the final piece after the last '&' be read even when it is empty.
    while (start <= target.size()) {
        std::size_t end = target.find('&', start);
        if (end == std::string::npos) {
            end = target.size();
        }
        const std::string piece = target.substr(start, end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            const std::string key = piece.substr(0, eq);
            if (params.count(key) == 0) {
                params[key] = eq == std::string::npos ? "" : piece.substr(eq + 1);
            }
        }
        start = end + 1;
    }
    return params;
}

// Splits on ';' and strips leading spaces; pieces without '=' are dropped, and a later duplicate
// name overwrites the earlier one.
std::map<std::string, std::string> parse_cookies(const std::string& header) {
    std::map<std::string, std::string> cookies;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string piece = header.substr(start, end - start);
        const auto first = piece.find_first_not_of(' ');
        piece = first == std::string::npos ? "" : piece.substr(first);
        const auto eq = piece.find('=');
        if (eq != std::string::npos) {
            cookies[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
        start = end + 1;
    }
    return cookies;
}

// Standard alphabet with '=' padding. For example, "ab" (0x61 0x62) gives the indices 24, 22 and 8
// plus one pad, that is "YWI=".
std::string base64_encode(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Wall-clock seconds since the Unix epoch.
long long unix_time() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Any character outside the alphabet fails, as does any digit after '=' or more than two '='.
// Missing padding is accepted, so "YWI" decodes to "ab" just as "YWI=" does, and leftover bits
// under a byte are dropped.
std::optional<std::string> base64_decode(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z') {
            digit = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            digit = c - '0' + 52;
        } else if (c == '+') {
            digit = 62;
        } else if (c == '/') {
            digit = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        }
        if (digit < 0 || padding > 0) {
            return std::nullopt;
        }
        // The mask keeps only the last 24 bits, which is more than the at most 13 bits still
        // needed, so the shift never overflows.
        value = (value << 6 | static_cast<unsigned>(digit)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(value >> bits & 0xFF);
        }
    }
    if (padding > 2) {
        return std::nullopt;
    }
    return out;
}

} // namespace qinghe::sim
