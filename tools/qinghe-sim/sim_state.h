#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qinghe::sim {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

/// The six endpoint roles of the web client's servers, in the order of endpoints.ini; the two of
/// the other web host: a web host the program is not configured with ("localhost:PORT"), whose
/// push host is "webpush." + that host on the same port; the speech service's token host
/// (HTTPS) and text-to-speech host (plain HTTP); and the maker's bulletin host (plain HTTP).
enum class Role {
    primary_web,
    login,
    qr,
    primary_push,
    secondary_push,
    secondary_web,
    other_web,
    other_push,
    tts_token,
    tts,
    bulletin
};
/// The number of configured roles (those of endpoints.ini).
constexpr int role_count = 6;
constexpr std::array<Role, role_count> all_roles = {
    Role::primary_web,  Role::login,          Role::qr,
    Role::primary_push, Role::secondary_push, Role::secondary_web};

/// Key of a role in endpoints.ini ("primary_web_host", ..., "tts_host", "bulletin_host"), also
/// its name in the request log ("other_web_host" and "other_push_host" for the other web host).
const char* role_key(Role role);
/// The role of a key of `role_key`; nothing for an unknown key.
std::optional<Role> role_from_key(const std::string& key);
/// The role the login redirect names: "primary", "secondary" or "other"; nothing for another
/// word.
std::optional<Role> redirect_role(const std::string& word);
/// The word of a redirect role.
const char* redirect_word(Role role);

/// Whether a text can be a key of the speech account: 1 to 128 ASCII letters and digits.
bool account_key(const std::string& text);

/// Settings that may change while the simulator runs.
struct SimSettings {
    double login_hold_s = 25;              ///< how long a login poll is held when nothing happens
    double sync_hold_s = 25;               ///< how long a sync check is held when nothing waits
    double code_lifetime_s = 300;          ///< age at which a login code expires
    int delay_ms = 0;                      ///< extra delay before every answer
    Role redirect = Role::primary_web;     ///< the web host that the login redirect names
    std::string nick = "青禾小店";         ///< the account's nickname (UTF-8)
    double tts_token_lifetime_s = 2592000; ///< lifetime of a speech token, as it is announced
    std::string tts_key = "Qx7mTf2KpL9wRb4NcY6hVd3s";            ///< the speech account's API key
    std::string tts_secret = "Hn5Zq8Lm2Wv7Tk3Rb9Yc4Jx6Pd1Fs0Ga"; ///< and its secret key
    int tts_error = 0;    ///< err_no (501, 502, 503) every text2audio request gets; 0 for none
    int tts_delay_ms = 0; ///< how long every text2audio request waits before it is answered
};

/// One login code handed out by /jslogin.
struct LoginCode {
    std::string uuid;
    Clock::time_point created;
    int scans_pending = 0;    ///< scan events not yet reported by a poll (201)
    int confirms_pending = 0; ///< confirmations not yet reported by a poll (200)
    bool scanned = false;
    bool confirmed = false;
    bool expired = false;
    std::string ticket; ///< ticket of the latest confirmation
    bool ticket_used = false;
    long long scan_time = 0;           ///< unix time of the latest confirmation
    Role web_role = Role::primary_web; ///< web host named by the latest redirect
};

/// A message waiting on the account, as webwxsync hands it out.
struct SimMessage {
    std::uint64_t seq = 0; ///< position in the session's message stream, from 1
    std::string msg_id;
    std::string from_user_name;
    std::string to_user_name;
    int msg_type = 1;
    int app_msg_type = 0;
    std::string content;
    long long create_time = 0;
    std::string recommend_user_name;
    std::string recommend_nick_name;
    std::string recommend_ticket;
    std::string recommend_content;
    std::string image; ///< picture bytes of an image message (JPEG), empty otherwise

    /// The message object in the shape of the service's AddMsgList entries.
    Json to_json() const;
};

/// The logged-in web session (one at a time; a new ticket replaces it).
struct Session {
    bool exists = false;
    std::string phase; ///< "logged_in", "initialised", "dropped" or "logged_out"
    Role web_role = Role::primary_web;
    std::string skey, wxsid, wxuin, pass_ticket, webwx_data_ticket, auth_ticket, uvid;
    std::string user_name;                           ///< the account's own "@..." name
    std::string pay_user_name;                       ///< the official account 微信支付
    std::string merchant_user_name;                  ///< the official account 微信收款助手
    std::string friend_user_name;                    ///< a friend who sends ordinary messages
    std::vector<std::pair<int, long long>> base_key; ///< sync key pairs at the start
    std::vector<SimMessage> messages;
    std::uint64_t last_seq = 0;    ///< seq of the newest queued message
    std::uint64_t fetched_seq = 0; ///< newest seq a webwxsync has handed out
    int pay_count = 0;
    long long pay_total_cents = 0;

    bool ended() const { return phase == "dropped" || phase == "logged_out"; }
    /// The sync key for a client that has seen every message up to `seq`: all pairs, or only
    /// the four that webwxinit hands out.
    Json sync_key_json(std::uint64_t seq, bool all_pairs = true) const;
    /// The stream position a client's sync key stands for (0 when it lacks key 1).
    std::uint64_t position_of(const std::map<int, long long>& key) const;
};

/// A fault the simulator plays on purpose on the requests to one endpoint.
struct Fault {
    enum class Kind {
        status,      ///< an error page with this status instead of the answer
        garbage,     ///< a 200 reply that holds nothing the path is expected to answer
        no_sync_key, ///< the usual answer without its SyncKey (webwxsync, webwxinit)
        black_hole,  ///< no answer at all until the faults are cleared or the simulator stops
    };
    Kind kind = Kind::status;
    Role role = Role::primary_web;
    int status = 500;
    std::string path;  ///< only requests whose path ends with this; empty for every path
    int remaining = 0; ///< requests still to spoil; 0 for every one until cleared

    Json to_json() const;
};

/// One answered request, for the request log.
struct RequestRecord {
    std::uint64_t seq = 0;
    std::string role;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 0;
    std::string outcome;
    /// Whether the request came on a TLS connection that resumed an earlier session.
    bool tls_resumed = false;
};

/// Everything the simulator knows, guarded by one mutex; long polls wait on `changed`.
class SimState {
public:
    SimState();

    std::mutex mutex;
    std::condition_variable changed;

    // All members below are read and written only with `mutex` held.
    SimSettings settings;
    std::array<int, role_count> ports{};
    int other_port = 0; ///< port of the other web host and its push host
    int tts_token_port = 0;
    int tts_port = 0;
    int bulletin_port = 0;
    /// What the bulletin host serves as /RJconfig.txt: the server kit's bulletin with its
    /// picture URLs pointing at the simulator, the bytes set by `set --bulletin`, or nothing.
    enum class BulletinMode { kit, custom, empty };
    BulletinMode bulletin_mode = BulletinMode::kit;
    std::string custom_bulletin;
    /// Speech tokens handed out, each with the moment it runs out.
    std::map<std::string, Clock::time_point> tts_tokens;
    std::map<std::string, LoginCode> codes;
    std::string latest_uuid;
    bool refuse_next_login = false;
    Session session;
    bool stopping = false;
    std::vector<Fault> faults;
    std::uint64_t fault_clears = 0; ///< grows each time the faults are cleared

    /// Wakes every long poll (after any change).
    void notify() { changed.notify_all(); }

    /// "127.0.0.1:PORT" of a configured role; "localhost:PORT" and "webpush.localhost:PORT" for
    /// the other web host and its push host.
    std::string host(Role role) const;

    std::string random_alnum(int count);
    std::string random_hex(int count);
    std::string random_digits(int count);
    std::uint64_t random_below(std::uint64_t bound);

    /// A new login code, remembered as the latest.
    std::string new_login_code();
    /// The latest login code, or null when none was handed out.
    LoginCode* latest_code();
    /// Marks expired every code older than the lifetime.
    void expire_old_codes();

    /// Starts a new session for a used ticket; the previous one ends.
    void start_session(Role web_role);
    /// Appends a message to the session's stream and wakes the sync checks.
    SimMessage& queue_message(SimMessage message);

    /// The fault that spoils a request to `role` for `path`, counted down; none when the request
    /// is answered as usual.
    std::optional<Fault> take_fault(Role role, const std::string& path);

    void log_request(RequestRecord record);
    Json requests_json(std::uint64_t since) const;
    Json state_json() const;

private:
    std::mt19937_64 random_;
    std::vector<RequestRecord> log_;
};

/// Percent-decodes a URL component ("+" stays as it is).
std::string percent_decode(const std::string& text);
/// Raw (still percent-encoded) query parameters of a request target, split at "&" and at the
/// first "=" of each piece.
std::map<std::string, std::string> raw_query(const std::string& target);
/// Cookies of a Cookie header ("a=1; b=2").
std::map<std::string, std::string> parse_cookies(const std::string& header);
/// Standard Base64 with padding.
std::string base64_encode(const std::string& bytes);
/// The bytes of standard Base64 (padding optional); nothing when `text` is not Base64.
std::optional<std::string> base64_decode(const std::string& text);
/// Current unix time in seconds.
long long unix_time();

} // namespace qinghe::sim
