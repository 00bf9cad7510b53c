/*
 * Starts the qinghe-sim program in a fresh temporary folder. It learns the control address and
 * endpoint ports from the program's first output line and the settings file that line names. It
 * then drives the simulator with JSON commands posted to the control address. Every helper goes
 * through command(), which turns a missing or unparsable answer into an object with ok false, so
 * helpers reading "ok" or "messages" see failure as false or an empty array. started_ becomes true
 * only when the ready line, nine ports and a CA file were all seen. The destructor uses it to
 * choose between asking for a shutdown and killing the process.
 */
#include "support/sim_process.h"

#include "util/codec.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace qinghe::test {

namespace {

using Json = nlohmann::json;

} // namespace

std::string SimProcess::program() {
    return QINGHE_SIM_PROGRAM;
}

SimProcess::SimProcess(const SimOptions& options) {
    // mkdtemp replaces the X's in place. On failure dir_ stays empty and no process is started, so
    // started() stays false.
    char pattern[] = "/tmp/qinghe-simtest-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    dir_ = pattern;
    std::vector<std::string> args = {
        program(),      "serve",
        "--dir",        dir_,
        "--login-hold", std::to_string(options.login_hold),
        "--sync-hold",  std::to_string(options.sync_hold),
        "--web-host",   options.secondary_web_host ? "secondary" : "primary"};
    if (!options.verbose) {
        args.push_back("--quiet");
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    process_ = std::make_unique<ChildProcess>(args);
    // Key generation is slow under the sanitizers: allow a generous start-up.
    std::string line;
    if (!process_->read_line(line, 60000) || line.rfind("ready ", 0) != 0) {
        return;
    }
    const auto space = line.find(' ', 6);
    control_url_ = line.substr(6, space - 6);
    // Without a second space, find returns npos, so substr takes the rest of the line as the URL
    // and no endpoints file is read.
    endpoints_ini_ = space == std::string::npos ? "" : line.substr(space + 1);
    std::ifstream ini(endpoints_ini_);
    std::string entry;
    while (std::getline(ini, entry)) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        if (key == "ca_file") {
            ca_file_ = value;
        } else if (key != "stats_host" && value.rfind("127.0.0.1:", 0) == 0) {
            // The statistics server is not the simulator's: it only names it.
            ports_[key] = std::atoi(value.c_str() + 10);
        }
    }
    // Six hosts of the web client, two of the speech service and the bulletin host.
    started_ = ports_.size() == 9 && !ca_file_.empty();
}

SimProcess::~SimProcess() {
    if (process_ && process_->started()) {
        // A shutdown is requested only when the simulator came up. A refused command, or no exit
        // within 10 seconds, falls through to killing it.
        if (!started_ || !command("shutdown").value("ok", false) ||
            !process_->wait(10000).has_value()) {
            process_.reset(); // kills and reaps it
        }
    }
    if (!dir_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
}

int SimProcess::port(const std::string& role) const {
    const auto it = ports_.find(role);
    return it == ports_.end() ? 0 : it->second;
}

std::string SimProcess::host(const std::string& role) const {
    return "127.0.0.1:" + std::to_string(port(role));
}

EndpointSettings SimProcess::endpoint_settings() const {
    EndpointSettings settings = default_endpoints();
    std::string error;
    // A load failure is recorded as a non-fatal test failure. The settings are still returned, as
    // far as they were filled.
    if (!load_endpoint_file(endpoints_ini_, settings, error)) {
        ADD_FAILURE() << error;
    }
    return settings;
}

Json SimProcess::command(const std::string& name, const Json& args) const {
    if (control_url_.empty()) {
        return Json{{"ok", false}, {"error", "the simulator did not start"}};
    }
    httplib::Client client(control_url_);
    // The read timeout is 30 seconds, so a command the simulator holds longer comes back as "no
    // answer".
    client.set_read_timeout(30);
    const auto result = client.Post("/" + name, args.dump(), "application/json");
    if (!result) {
        return Json{{"ok", false}, {"error", "no answer from the simulator"}};
    }
    // Parsing with exceptions turned off gives a discarded value on bad JSON instead of throwing.
    Json reply = Json::parse(result->body, nullptr, false);
    if (reply.is_discarded()) {
        return Json{{"ok", false}, {"error", "not JSON: " + result->body}};
    }
    return reply;
}

bool SimProcess::scan() const {
    return command("scan").value("ok", false);
}

bool SimProcess::confirm() const {
    return command("confirm").value("ok", false);
}

bool SimProcess::expire() const {
    return command("expire").value("ok", false);
}

bool SimProcess::refuse_login() const {
    return command("refuse-login").value("ok", false);
}

bool SimProcess::drop() const {
    return command("drop").value("ok", false);
}

bool SimProcess::fault(const Json& args) const {
    return command("fault", args).value("ok", false);
}

bool SimProcess::clear_faults() const {
    return fault({{"clear", true}});
}

bool SimProcess::set(const Json& settings) const {
    return command("set", settings).value("ok", false);
}

namespace {

std::string base64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three input bytes becomes four characters, and a short final group is padded
    // with '='. For example, "Ma" gives the value 0x4D6100, which splits into indices 19, 22 and
    // 4, that is T, W, E, then '='.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            value |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += alphabet[value >> 18 & 63];
        out += alphabet[value >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[value >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
    }
    return out;
}

} // namespace

bool SimProcess::set_bulletin(const std::string& bytes) const {
    return set({{"bulletin_base64", base64(bytes)}});
}

bool SimProcess::set_bulletin_empty() const {
    return set({{"bulletin_empty", true}});
}

bool SimProcess::set_bulletin_default() const {
    return set({{"bulletin_default", true}});
}

Json SimProcess::pay(const Text& amount, const SimPayment& payment) const {
    Json args = {{"amount", gbk_to_utf8(amount)},
                 {"layout", gbk_to_utf8(payment.layout)},
                 {"twice", payment.twice}};
    // Texts go from GBK to UTF-8 for JSON. Optional fields are sent only when set, so the
    // simulator applies its own defaults for the rest.
    if (!payment.summary.empty()) {
        args["summary"] = gbk_to_utf8(payment.summary);
    }
    if (payment.timestamp != 0) {
        args["timestamp"] = payment.timestamp;
    }
    if (!payment.trade_no.empty()) {
        args["trade_no"] = gbk_to_utf8(payment.trade_no);
    }
    // A failed command carries no "messages" key, so failure yields an empty array.
    return command("pay", args).value("messages", Json::array());
}

Json SimProcess::message(int type, const Text& content) const {
    Json args = {{"type", type}};
    if (!content.empty()) {
        args["content"] = gbk_to_utf8(content);
    }
    return command("message", args).value("messages", Json::array());
}

Json SimProcess::state() const {
    return command("state");
}

std::vector<Json> SimProcess::requests(std::uint64_t since) const {
    const Json reply = command("requests", Json{{"since", since}});
    std::vector<Json> list;
    // A reply without "requests", such as a failed command, gives an empty list.
    for (const Json& entry : reply.value("requests", Json::array())) {
        list.push_back(entry);
    }
    return list;
}

int SimProcess::count_requests(const std::string& path, const std::string& outcome,
                               std::uint64_t since) const {
    int count = 0;
    for (const Json& request : requests(since)) {
        // The boolean adds 0 or 1. An empty outcome matches every entry, because rfind of an empty
        // string at 0 always succeeds. An empty path likewise matches every target.
        count += request.value("target", "").find(path) != std::string::npos &&
                 request.value("outcome", "").rfind(outcome, 0) == 0;
    }
    return count;
}

} // namespace qinghe::test
