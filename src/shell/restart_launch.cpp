// Starting the restart script on POSIX systems: a shell in a session of its own.

#include "shell/restart_script.h"
#include "util/file_ops.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace qinghe {

namespace {

/// Spawn attributes that put the shell in a new session with every signal unblocked and at its
/// default (this process blocks SIGINT and SIGTERM for its watcher thread, which the child
/// would otherwise inherit).
struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};

    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
            sigaddset(&defaults, signal);
        }
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);
        for (const int fd : {0, 1, 2}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

} // namespace

std::string start_restart(const RestartRequest& request) {
    if (request.program_path.empty() || access(request.program_path.c_str(), X_OK) != 0) {
        return "the program file " + request.program_path + " cannot be started";
    }
    const std::string script = restart_shell_script(request);
    if (!write_file_durably(request.script_path, request.script_path + ".tmp", script)) {
        return "cannot write " + request.script_path;
    }
    chmod(request.script_path.c_str(), 0700);
    SpawnAttributes spawn;
    std::string shell = "/bin/sh";
    std::string path = request.script_path;
    char* const argv[] = {shell.data(), path.data(), nullptr};
    pid_t child = 0;
    const int failure =
        posix_spawn(&child, shell.c_str(), &spawn.actions, &spawn.attributes, argv, environ);
    if (failure != 0) {
        std::remove(request.script_path.c_str());
        return "cannot start " + shell + ": " + std::strerror(failure);
    }
    return {};
}

void terminate_self() {
    std::_Exit(0);
}

} // namespace qinghe
