/*
 * Runs the whole simulator process. It prepares the working directory and TLS files, then builds
 * one server per endpoint role, plus the other web host, the two speech hosts, the bulletin host
 * and a plain-HTTP control server. All servers are bound to loopback before endpoints.ini and the
 * control file are written, so ports chosen with 0 are known by then. Each listen loop then gets
 * its own thread, and every route set shares one SimState. A signal or the control interface calls
 * shut_down, which sets state.stopping under the state mutex; that wakes the main thread, which
 * stops and joins every server.
 */
#include "sim_server.h"

#include "bulletin_routes.h"
#include "control_routes.h"
#include "local_tls.h"
#include "speech_synth.h"
#include "tts_routes.h"
#include "wechat_routes.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace qinghe::sim {

namespace {

namespace fs = std::filesystem;

// Enough workers for several long polls held at once on one endpoint.
constexpr std::size_t endpoint_threads = 16;
// The control server's worker pool is separate from the endpoint pools.
constexpr std::size_t control_threads = 4;

// Writes to a ".tmp" sibling and then renames it over the target, so a reader of endpoints.ini or
// control sees either the previous file or the complete new one. Returns false when the flush or
// the rename fails.
bool write_atomically(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".tmp";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    fs::rename(temp, path, error);
    return !error;
}

// A wanted port of 0 asks httplib for any free loopback port, whose number (or a negative value on
// failure) lands in bound. Otherwise bound is set to wanted before the bind is tried, and the
// caller exits on failure.
bool bind_server(httplib::Server& server, int wanted, int& bound) {
    if (wanted == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
        return bound > 0;
    }
    bound = wanted;
    return server.bind_to_port("127.0.0.1", wanted);
}

// Turns Nagle's algorithm off. httplib writes a reply in several pieces (head, body, TLS
// records); with Nagle on, the last piece waits for the client's delayed acknowledgement, up to
// 40 ms, and every long poll that ends would look that much slower than it is. The option is
// set on the listening socket, and Linux hands it on to every accepted connection.
void answer_without_delay(httplib::Server& server) {
    server.set_tcp_nodelay(true);
}

} // namespace

int serve(const ServeOptions& options) {
    // Signals are taken by one thread with sigwait; every thread started below inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must happen before any thread is created: threads inherit the mask, so SIGINT and
    // SIGTERM can only be consumed by the sigwait thread rather than killing the process from a
    // worker.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A speech helper that dies makes writing to its pipe fail instead of ending the simulator.
    std::signal(SIGPIPE, SIG_IGN);

    std::error_code fs_error;
    // The error from create_directories is overwritten by fs::absolute below; the is_directory
    // check is what catches a directory that could not be made.
    fs::create_directories(options.dir, fs_error);
    const fs::path dir = fs::absolute(options.dir, fs_error);
    if (fs_error || !fs::is_directory(dir)) {
        std::cerr << "qinghe-sim: cannot use directory " << options.dir << "\n";
        return 1;
    }

    std::string cert = options.cert;
    std::string key = options.key;
    const fs::path ca_file = dir / "ca.pem";
    // Without a certificate, make_local_tls creates the certificate files in the directory. With
    // one, the CA file given (or the certificate itself when no CA is given) is copied to ca.pem,
    // so endpoints.ini can always name the same path.
    if (cert.empty()) {
        tools::LocalTlsFiles files;
        std::string error;
        if (!tools::make_local_tls(dir.string(), files, error)) {
            std::cerr << "qinghe-sim: cannot make certificates: " << error << "\n";
            return 1;
        }
        cert = files.server_cert;
        key = files.server_key;
    } else {
        const std::string ca = options.ca.empty() ? cert : options.ca;
        fs::copy_file(ca, ca_file, fs::copy_options::overwrite_existing, fs_error);
        if (fs_error) {
            std::cerr << "qinghe-sim: cannot copy " << ca << ": " << fs_error.message() << "\n";
            return 1;
        }
    }

    // The servers and routes only hold state by reference, and every listener is joined before
    // serve returns.
    SimState state;
    state.settings = options.settings;

    std::vector<std::unique_ptr<httplib::Server>> servers;
    // One HTTPS server per endpoint role; the role's enum value indexes both options.ports and
    // state.ports, so state.host can report the bound port later.
    for (const Role role : all_roles) {
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            std::cerr << "qinghe-sim: cannot load " << cert << " / " << key << "\n";
            return 1;
        }
        // httplib calls new_task_queue to create each server's worker pool.
        server->new_task_queue = [] { return new httplib::ThreadPool(endpoint_threads); };
        answer_without_delay(*server);
        add_wechat_routes(*server, role, state, options.verbose);
        const int index = static_cast<int>(role);
        if (!bind_server(*server, options.ports[index], state.ports[index])) {
            std::cerr << "qinghe-sim: cannot listen on 127.0.0.1:" << options.ports[index]
                      << " for " << role_key(role) << "\n";
            return 1;
        }
        servers.push_back(std::move(server));
    }
    // The other web host: web and push paths on one port, told apart by the Host header.
    {
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        server->new_task_queue = [] { return new httplib::ThreadPool(endpoint_threads); };
        answer_without_delay(*server);
        add_other_host_routes(*server, state, options.verbose);
        if (!bind_server(*server, options.other_port, state.other_port)) {
            std::cerr << "qinghe-sim: cannot listen on 127.0.0.1:" << options.other_port
                      << " for the other web host\n";
            return 1;
        }
        servers.push_back(std::move(server));
    }
    // The speech service: its token host speaks HTTPS, its text-to-speech host plain HTTP.
    SpeechSynth synth;
    {
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        server->new_task_queue = [] { return new httplib::ThreadPool(endpoint_threads); };
        answer_without_delay(*server);
        add_tts_token_routes(*server, state, options.verbose);
        if (!bind_server(*server, options.tts_token_port, state.tts_token_port)) {
            std::cerr << "qinghe-sim: cannot listen on 127.0.0.1:" << options.tts_token_port
                      << " for tts_token_host\n";
            return 1;
        }
        servers.push_back(std::move(server));
    }
    {
        auto server = std::make_unique<httplib::Server>();
        server->new_task_queue = [] { return new httplib::ThreadPool(endpoint_threads); };
        answer_without_delay(*server);
        add_tts_routes(*server, state, synth, options.verbose);
        if (!bind_server(*server, options.tts_port, state.tts_port)) {
            std::cerr << "qinghe-sim: cannot listen on 127.0.0.1:" << options.tts_port
                      << " for tts_host\n";
            return 1;
        }
        servers.push_back(std::move(server));
    }

    // The maker's bulletin host, plain HTTP like the real one.
    {
        auto server = std::make_unique<httplib::Server>();
        server->new_task_queue = [] { return new httplib::ThreadPool(endpoint_threads); };
        answer_without_delay(*server);
        add_bulletin_routes(*server, state, options.verbose);
        if (!bind_server(*server, options.bulletin_port, state.bulletin_port)) {
            std::cerr << "qinghe-sim: cannot listen on 127.0.0.1:" << options.bulletin_port
                      << " for bulletin_host\n";
            return 1;
        }
        servers.push_back(std::move(server));
    }

    // Both the signal thread and the control interface end the simulator through this lambda; it
    // changes stopping under the mutex so the waiting main thread cannot miss it.
    auto shut_down = [&state] {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopping = true;
        state.notify();
    };
    auto control = std::make_unique<httplib::Server>();
    control->new_task_queue = [] { return new httplib::ThreadPool(control_threads); };
    answer_without_delay(*control);
    add_control_routes(*control, state, shut_down);
    int control_port = 0;
    if (!bind_server(*control, options.control_port, control_port)) {
        std::cerr << "qinghe-sim: cannot listen on 127.0.0.1:" << options.control_port
                  << " for the control interface\n";
        return 1;
    }
    servers.push_back(std::move(control));
    const std::string control_url = "http://127.0.0.1:" + std::to_string(control_port);

    // Each line maps a role key to state.host(role), which returns host:port with the ports bound
    // above.
    std::string ini = "; written by qinghe-sim\n[endpoints]\n";
    for (const Role role : all_roles) {
        ini += std::string(role_key(role)) + "=" + state.host(role) + "\n";
    }
    for (const Role role : {Role::tts_token, Role::tts, Role::bulletin}) {
        ini += std::string(role_key(role)) + "=" + state.host(role) + "\n";
    }
    ini += "ca_file=" + ca_file.string() + "\n";
    if (!options.stats_host.empty()) {
        ini += "stats_host=" + options.stats_host + "\n";
    }
    std::string account;
    // Each statistics value is written only when non-empty, and the section header only when at
    // least one was written.
    for (const auto& [key, value] :
         {std::pair{"user", &options.stats_user}, std::pair{"password", &options.stats_password},
          std::pair{"database", &options.stats_database}}) {
        if (!value->empty()) {
            account += std::string(key) + "=" + *value + "\n";
        }
    }
    if (!account.empty()) {
        ini += "[statistics]\n" + account;
    }
    const fs::path ini_file = dir / "endpoints.ini";
    // Both files are written before the listen threads start; the sockets are already bound, so a
    // client that reads them early can still connect.
    if (!write_atomically(ini_file, ini) ||
        !write_atomically(dir / "control", control_url + "\n")) {
        std::cerr << "qinghe-sim: cannot write into " << dir << "\n";
        return 1;
    }

    std::vector<std::thread> listeners;
    for (auto& server : servers) {
        // Each lambda captures a reference to an element of servers, which is not resized after
        // this point.
        listeners.emplace_back([&server] { server->listen_after_bind(); });
    }
    // sigwait returns once SIGINT or SIGTERM arrives, because both signals are blocked in every
    // thread.
    std::thread signal_waiter([&signals, &shut_down] {
        int signal = 0;
        sigwait(&signals, &signal);
        shut_down();
    });

    // The ready line comes only after the files exist and the listeners are started, so a parent
    // process can wait for it.
    std::cout << "ready " << control_url << " " << ini_file.string() << std::endl;

    {
        std::unique_lock<std::mutex> lock(state.mutex);
        // The predicate covers spurious wakeups and a stop requested before this wait began.
        state.changed.wait(lock, [&state] { return state.stopping; });
    }
    for (auto& server : servers) {
        // stop() does nothing to a server whose listen loop has not started yet.
        for (int i = 0; i < 2000 && !server->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server->stop();
    }
    for (auto& listener : listeners) {
        listener.join();
    }
    // Wake the signal thread if the stop came from the control interface.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    if (options.verbose) {
        std::cerr << "qinghe-sim: stopped\n";
    }
    return 0;
}

} // namespace qinghe::sim
