// qinghe-sim: a local stand-in for the WeChat web client's servers, and the command line that
// drives a running one.

#include "control_routes.h"
#include "sim_server.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qinghe::sim::Json;

// Printed to standard error by usage after a problem and to standard output for help; its option
// names match the known set in run_serve and flag_options below.
const char* const usage_text = R"(usage:
  qinghe-sim serve [--dir DIR] [--ports P1,P2,P3,P4,P5,P6 | --port-base N] [--control-port N]
                   [--login-hold SEC] [--sync-hold SEC] [--code-lifetime SEC] [--delay-ms N]
                   [--web-host primary|secondary|other] [--nick NAME] [--other-port N]
                   [--cert FILE --key FILE [--ca FILE]] [--quiet]
                   [--tts-token-port N] [--tts-port N] [--tts-token-lifetime SEC]
                   [--tts-key KEY] [--tts-secret SECRET] [--tts-error 0|501|502|503]
                   [--bulletin-port N]
                   [--tts-delay-ms N]
                   [--stats-host HOST[:PORT]] [--stats-user USER] [--stats-password PASSWORD]
                   [--stats-database NAME]
      the --stats-* options only go into endpoints.ini (stats_host in [endpoints], the
      account in [statistics]): the statistics server is a MariaDB of your own.
      ports are in the order primary web, login, QR code, primary push, secondary push,
      secondary web; --port-base N uses N..N+5, N+6 for the control interface, N+7 for
      the other web host, N+8 for the speech token host, N+9 for the text-to-speech host
      and N+10 for the bulletin host. --web-host other makes the login redirect name "localhost:PORT", a
      web host the program is not configured with, served with its push host
      "webpush.localhost:PORT" on a port of its own (--other-port N).
  qinghe-sim scan|confirm|expire [--uuid UUID]
  qinghe-sim refuse-login | drop | state | shutdown
  qinghe-sim pay AMOUNT [--layout personal|merchant] [--summary TEXT] [--timestamp T]
                        [--trade-no N] [--twice]
  qinghe-sim message --type 1|3|37|49 [--content TEXT] [--from USER] [--nick NAME] [--user USER]
  qinghe-sim set [--login-hold SEC] [--sync-hold SEC] [--code-lifetime SEC] [--delay-ms N]
                 [--web-host primary|secondary|other] [--nick NAME] [--tts-token-lifetime SEC]
                 [--tts-key KEY] [--tts-secret SECRET] [--tts-error 0|501|502|503]
                 [--tts-delay-ms N] [--bulletin FILE | --bulletin-empty | --bulletin-default]
      --bulletin FILE serves the file's bytes as they are as /RJconfig.txt; --bulletin-empty
      an empty reply; --bulletin-default the server kit's bulletin again
      --tts-delay-ms N makes every text2audio answer come N ms late
  qinghe-sim expire-tokens
      every speech token handed out so far has run out: text2audio answers err_no 502 for it
  qinghe-sim fault ROLE (--status N | --garbage | --no-sync-key | --black-hole)
                   [--path SUFFIX] [--count N]
  qinghe-sim fault --clear
      ROLE is a key of endpoints.ini (login_host, primary_push_host, ..., tts_token_host,
      tts_host, bulletin_host), other_web_host or
      other_push_host; the fault spoils the next N requests to it (all until cleared when N
      is 0 or absent) whose path ends with SUFFIX.
  qinghe-sim requests [--since N]
  Commands other than serve find the simulator through --control URL, --dir DIR or the
  environment variable QINGHE_SIM_DIR (the directory holds a file "control" with the URL).
)";

// Prints the problem when there is one, then the usage text, and returns exit status 2. Callers
// return that value straight from main, so 2 marks misuse or a transport failure, while 1 means
// the simulator answered with "ok" false.
int usage(const std::string& problem) {
    if (!problem.empty()) {
        std::cerr << "qinghe-sim: " << problem << "\n";
    }
    std::cerr << usage_text;
    return 2;
}

// The first word not starting with "--" is the command and later such words are positional. The
// options map keeps only the last value given for a repeated option.
struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; ///< option name without "--" → value
};

// Options that take no value word. Any other "--name" takes the next word unless written
// "--name=value". command_arguments also sends these as booleans instead of strings.
const std::set<std::string> flag_options = {"twice",   "quiet",          "help",
                                            "garbage", "no-sync-key",    "black-hole",
                                            "clear",   "bulletin-empty", "bulletin-default"};

// Options may come before or after the command. Example: "--dir D pay 3.50 --twice --summary x"
// gives command "pay", positional ["3.50"] and options {dir: D, twice: "true", summary: "x"}. It
// fails only when a value word is missing or no command word appears.
bool parse_arguments(int argc, char** argv, Arguments& args, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A bare "--" has no name, so it counts as an ordinary word.
        if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            std::string name = arg.substr(2);
            std::string value = "true";
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            } else if (flag_options.count(name) == 0) {
                if (i + 1 >= argc) {
                    problem = "option --" + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            // A later repeat of the same option overwrites the earlier one.
            args.options[name] = value;
        } else if (args.command.empty()) {
            args.command = arg;
        } else {
            args.positional.push_back(arg);
        }
    }
    if (args.command.empty()) {
        problem = "no command";
        return false;
    }
    return true;
}

// Accepts text only when stod consumes all of it and the result is not negative. "12abc" fails
// because `used` stops short, "" and "abc" fail through the thrown exception, and "-1" fails the
// sign test. "1.5" and "1e3" pass, and callers casting to int truncate the fraction.
bool parse_number(const std::string& text, double& out) {
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        return used == text.size() && out >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Checks every option before starting anything and fills ServeOptions in a fixed order: directory,
// ports, numbers, speech settings, web host, certificate, then statistics account. The first
// problem returns usage's 2. Otherwise the result of serve becomes the exit status.
int run_serve(const Arguments& args) {
    qinghe::sim::ServeOptions options;
    const auto& o = args.options;
    static const std::set<std::string> known = {"dir",
                                                "ports",
                                                "port-base",
                                                "control-port",
                                                "login-hold",
                                                "sync-hold",
                                                "code-lifetime",
                                                "delay-ms",
                                                "web-host",
                                                "nick",
                                                "cert",
                                                "key",
                                                "ca",
                                                "quiet",
                                                "other-port",
                                                "tts-token-port",
                                                "tts-port",
                                                "tts-token-lifetime",
                                                "tts-key",
                                                "tts-secret",
                                                "tts-error",
                                                "bulletin-port",
                                                "tts-delay-ms",
                                                "stats-host",
                                                "stats-user",
                                                "stats-password",
                                                "stats-database"};
    // Rejecting unknown names first means a mistyped option never leaves a freshly made temporary
    // directory behind.
    for (const auto& [name, value] : o) {
        if (known.count(name) == 0) {
            return usage("unknown option --" + name + " for serve");
        }
    }
    // The directory comes from --dir, then from a non-empty QINGHE_SIM_DIR, and only then from a
    // new directory under /tmp.
    if (o.count("dir") != 0) {
        options.dir = o.at("dir");
    } else if (const char* env = std::getenv("QINGHE_SIM_DIR"); env != nullptr && *env != 0) {
        options.dir = env;
    } else {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array, and
        // afterwards it holds the name of the created directory.
        char pattern[] = "/tmp/qinghe-sim-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return usage("cannot make a working directory");
        }
        options.dir = pattern;
    }
    // The appended comma lets the loop cut the last entry like the others. "1,2,3,4,5,6" gives six
    // pieces. A seventh piece fails the index test before it could write past `ports`, and an
    // empty piece such as in "1,,3" fails parse_number. When --ports is given, --port-base is
    // ignored.
    if (o.count("ports") != 0) {
        std::string list = o.at("ports") + ",";
        int index = 0;
        for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
             start = comma + 1) {
            double port = 0;
            if (index >= qinghe::sim::role_count ||
                !parse_number(list.substr(start, comma - start), port) || port > 65535) {
                return usage("--ports needs six port numbers separated by commas");
            }
            options.ports[index++] = static_cast<int>(port);
        }
        if (index != qinghe::sim::role_count) {
            return usage("--ports needs six port numbers separated by commas");
        }
    } else if (o.count("port-base") != 0) {
        double base = 0;
        if (!parse_number(o.at("port-base"), base) || base < 1 || base > 65525) {
            return usage("--port-base needs a port number");
        }
        for (int i = 0; i < qinghe::sim::role_count; ++i) {
            options.ports[i] = static_cast<int>(base) + i;
        }
        options.control_port = static_cast<int>(base) + qinghe::sim::role_count;
        options.other_port = static_cast<int>(base) + qinghe::sim::role_count + 1;
        options.tts_token_port = static_cast<int>(base) + qinghe::sim::role_count + 2;
        options.tts_port = static_cast<int>(base) + qinghe::sim::role_count + 3;
        options.bulletin_port = static_cast<int>(base) + qinghe::sim::role_count + 4;
    }
    // Pairs an option name with the double it is parsed into. parse_number only writes doubles, so
    // int fields go through double locals and are cast back afterwards.
    struct NumberOption {
        const char* name;
        double* target;
    };
    // The locals start from the values already in `options`, so an absent option keeps its default
    // or port-base value, while an explicit one such as --control-port overrides the port-base
    // value.
    double control_port = options.control_port;
    double other_port = options.other_port;
    double tts_token_port = options.tts_token_port;
    double tts_port = options.tts_port;
    double bulletin_port = options.bulletin_port;
    double tts_error = 0;
    double tts_delay_ms = 0;
    double delay_ms = 0;
    // Only options actually given are parsed, and the first bad one ends the run with its name in
    // the message.
    for (const NumberOption& n :
         {NumberOption{"control-port", &control_port}, NumberOption{"other-port", &other_port},
          NumberOption{"login-hold", &options.settings.login_hold_s},
          NumberOption{"sync-hold", &options.settings.sync_hold_s},
          NumberOption{"code-lifetime", &options.settings.code_lifetime_s},
          NumberOption{"delay-ms", &delay_ms}, NumberOption{"tts-token-port", &tts_token_port},
          NumberOption{"tts-port", &tts_port}, NumberOption{"bulletin-port", &bulletin_port},
          NumberOption{"tts-token-lifetime", &options.settings.tts_token_lifetime_s},
          NumberOption{"tts-error", &tts_error}, NumberOption{"tts-delay-ms", &tts_delay_ms}}) {
        if (o.count(n.name) != 0 && !parse_number(o.at(n.name), *n.target)) {
            return usage(std::string("--") + n.name + " needs a number");
        }
    }
    // The casts drop any fraction, so "--control-port 9006.7" listens on 9006.
    options.control_port = static_cast<int>(control_port);
    options.other_port = static_cast<int>(other_port);
    options.tts_token_port = static_cast<int>(tts_token_port);
    options.tts_port = static_cast<int>(tts_port);
    options.bulletin_port = static_cast<int>(bulletin_port);
    // parse_number has already excluded negatives, so this leaves exactly the four codes the usage
    // text lists.
    if (tts_error != 0 && tts_error != 501 && tts_error != 502 && tts_error != 503) {
        return usage("--tts-error is 0, 501, 502 or 503");
    }
    options.settings.tts_error = static_cast<int>(tts_error);
    if (tts_delay_ms < 0 || tts_delay_ms > 600000) {
        return usage("--tts-delay-ms is 0 to 600000");
    }
    options.settings.tts_delay_ms = static_cast<int>(tts_delay_ms);
    // Key and secret are stored only when account_key accepts them. Otherwise the default settings
    // stay.
    for (const auto& [name, target] : {std::pair{"tts-key", &options.settings.tts_key},
                                       std::pair{"tts-secret", &options.settings.tts_secret}}) {
        if (o.count(name) != 0) {
            if (!qinghe::sim::account_key(o.at(name))) {
                return usage(std::string("--") + name + " needs letters and digits");
            }
            *target = o.at(name);
        }
    }
    options.settings.delay_ms = static_cast<int>(delay_ms);
    // redirect_role gives an empty result for any name other than the accepted ones, which ends
    // the run here.
    if (o.count("web-host") != 0) {
        const auto role = qinghe::sim::redirect_role(o.at("web-host"));
        if (!role) {
            return usage("--web-host is primary, secondary or other");
        }
        options.settings.redirect = *role;
    }
    if (o.count("nick") != 0) {
        options.settings.nick = o.at("nick");
    }
    // The two either both appear or both are missing. --ca is accepted alone but is used only
    // together with a certificate.
    if ((o.count("cert") != 0) != (o.count("key") != 0)) {
        return usage("--cert and --key go together");
    }
    if (o.count("cert") != 0) {
        options.cert = o.at("cert");
        options.key = o.at("key");
        options.ca = o.count("ca") != 0 ? o.at("ca") : "";
    }
    // The value must be non-empty and made only of characters above space and below DEL, so "db
    // host" and an empty "--stats-user=" are rejected.
    for (const auto& [name, target] : {std::pair{"stats-host", &options.stats_host},
                                       std::pair{"stats-user", &options.stats_user},
                                       std::pair{"stats-password", &options.stats_password},
                                       std::pair{"stats-database", &options.stats_database}}) {
        if (o.count(name) != 0) {
            const std::string& value = o.at(name);
            // One ini line each: printable ASCII without spaces.
            const bool printable =
                !value.empty() &&
                std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; });
            if (!printable) {
                return usage(std::string("--") + name +
                             " needs printable ASCII characters without spaces");
            }
            *target = value;
        }
    }
    // Output stays verbose unless --quiet is present. The flag's value is not examined.
    options.verbose = o.count("quiet") == 0;
    return qinghe::sim::serve(options);
}

// Precedence is --control, then --dir, then QINGHE_SIM_DIR. The URL is the first line of
// DIR/control. A missing file or an empty variable yields an empty string, which run_command
// reports as no running simulator.
std::string control_url(const Arguments& args) {
    if (args.options.count("control") != 0) {
        return args.options.at("control");
    }
    std::string dir;
    if (args.options.count("dir") != 0) {
        dir = args.options.at("dir");
    } else if (const char* env = std::getenv("QINGHE_SIM_DIR"); env != nullptr) {
        dir = env;
    }
    if (dir.empty()) {
        return {};
    }
    std::ifstream in(dir + "/control");
    std::string url;
    std::getline(in, url);
    return url;
}

// The JSON arguments of a control command: options with "-" turned into "_", flags as true.
// `set --bulletin FILE` sends the file's bytes, in Base64 since they are GBK, not UTF-8.
bool command_arguments(const Arguments& args, Json& body, std::string& problem) {
    // Starting from an empty object means a command without options posts "{}" rather than "null".
    body = Json::object();
    for (const auto& [name, value] : args.options) {
        // These two only locate the simulator and are not arguments of the command.
        if (name == "dir" || name == "control") {
            continue;
        }
        // An unopenable file leaves `in` failed and is reported. An empty file sends an empty
        // Base64 text.
        if (name == "bulletin") {
            std::ifstream in(value, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (!in) {
                problem = "cannot read " + value;
                return false;
            }
            body["bulletin_base64"] = qinghe::sim::base64_encode(bytes.str());
            continue;
        }
        // Dashes become underscores, so "--no-sync-key" sends "no_sync_key" and "--tts-delay-ms
        // 50" sends "tts_delay_ms": "50". Non-flag values stay strings for the server to
        // interpret.
        std::string key = name;
        for (char& c : key) {
            c = c == '-' ? '_' : c;
        }
        if (flag_options.count(name) != 0) {
            // "--twice=false" sends false, because only the value "true" counts as set.
            body[key] = value == "true";
        } else {
            body[key] = value;
        }
    }
    // The single positional word becomes the amount of pay or the role of fault. Other commands
    // were already refused any positional word in run_command.
    if (args.command == "pay" && !args.positional.empty()) {
        body["amount"] = args.positional.front();
    }
    if (args.command == "fault" && !args.positional.empty()) {
        body["role"] = args.positional.front();
    }
    return true;
}

// Checks the command name and its positional words locally, then posts the JSON arguments to
// /<command> on the simulator and prints the reply. It returns 0 when the reply has "ok" true, 1
// when "ok" is false or missing, and 2 for misuse, no connection or a reply that is not JSON.
int run_command(const Arguments& args) {
    static const std::set<std::string> commands = {
        "scan", "confirm", "expire", "refuse-login", "pay",      "message",      "drop",
        "set",  "fault",   "state",  "requests",     "shutdown", "expire-tokens"};
    if (commands.count(args.command) == 0) {
        return usage("unknown command " + args.command);
    }
    // pay needs exactly one amount, while fault takes zero or one, since "fault --clear" has no
    // role.
    if (args.command == "pay" && args.positional.size() != 1) {
        return usage("pay needs one amount");
    }
    const bool takes_one = args.command == "pay" || args.command == "fault";
    if (args.command == "fault" && args.positional.size() > 1) {
        return usage("fault takes one role");
    }
    if (!takes_one && !args.positional.empty()) {
        return usage("unexpected argument " + args.positional.front());
    }
    const std::string url = control_url(args);
    if (url.empty()) {
        return usage("no running simulator: give --dir DIR, --control URL or QINGHE_SIM_DIR");
    }
    Json arguments;
    std::string problem;
    if (!command_arguments(args, arguments, problem)) {
        return usage(problem);
    }
    httplib::Client client(url);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    // Every command, state and requests included, goes as a POST with the JSON text as body.
    const auto result = client.Post("/" + args.command, arguments.dump(), "application/json");
    if (!result) {
        std::cerr << "qinghe-sim: no answer from " << url << ": "
                  << httplib::to_string(result.error()) << "\n";
        return 2;
    }
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    const Json reply = Json::parse(result->body, nullptr, false);
    if (reply.is_discarded()) {
        std::cerr << "qinghe-sim: unexpected answer: " << result->body << "\n";
        return 2;
    }
    // requests prints one compact line per recorded request, state is indented by two spaces, and
    // everything else is one line. The replace handler keeps dump from throwing when a string
    // holds bytes that are not valid UTF-8.
    if (args.command == "requests" && reply.contains("requests")) {
        for (const Json& request : reply["requests"]) {
            std::cout << request.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
        }
    } else if (args.command == "state") {
        std::cout << reply.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        std::cout << reply.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    return reply.value("ok", false) ? 0 : 1;
}

} // namespace

// serve is dispatched before help, so "serve --help" is refused as an unknown option. For any
// other command, --help prints the usage text and exits 0 without contacting a simulator.
int main(int argc, char** argv) {
    Arguments args;
    std::string problem;
    if (!parse_arguments(argc, argv, args, problem)) {
        return usage(problem);
    }
    if (args.command == "serve") {
        if (!args.positional.empty()) {
            return usage("unexpected argument " + args.positional.front());
        }
        return run_serve(args);
    }
    if (args.command == "help" || args.options.count("help") != 0) {
        std::cout << usage_text;
        return 0;
    }
    return run_command(args);
}
