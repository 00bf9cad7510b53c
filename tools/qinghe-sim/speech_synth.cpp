#include "speech_synth.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qinghe::sim {

namespace {

struct VoiceShape {
    int speed; ///< words a minute
    int pitch; ///< 0..99
};

// The service's voices: 0 a woman, 1 a man, 3 a warm male voice, 4 a child, 5 a young woman.
VoiceShape voice_shape(int voice) {
    switch (voice) {
    case 0:
        return {165, 70};
    case 1:
        return {160, 25};
    case 3:
        return {150, 40};
    case 4:
        return {175, 90};
    case 5:
        return {150, 60};
    default:
        return {160, 50};
    }
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Starts `args` with standard input and output on the given descriptors and standard error on
// /dev/null, with default signal handling and nothing blocked (the simulator blocks and ignores
// signals the child must not inherit). The child's pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool exited_well(pid_t pid) {
    if (pid < 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// espeak-ng | lame, the text on espeak-ng's standard input; the mp3 bytes, or nothing.
std::optional<std::string> speak(const std::string& text, int voice) {
    const VoiceShape shape = voice_shape(voice);
    int text_pipe[2] = {-1, -1};
    int wav_pipe[2] = {-1, -1};
    int mp3_pipe[2] = {-1, -1};
    if (pipe2(text_pipe, O_CLOEXEC) != 0 || pipe2(wav_pipe, O_CLOEXEC) != 0 ||
        pipe2(mp3_pipe, O_CLOEXEC) != 0) {
        for (int* fds : {text_pipe, wav_pipe, mp3_pipe}) {
            close_fd(fds[0]);
            close_fd(fds[1]);
        }
        return std::nullopt;
    }
    const pid_t espeak =
        spawn({"espeak-ng", "-v", "cmn-latn-pinyin", "-s", std::to_string(shape.speed), "-p",
               std::to_string(shape.pitch), "--stdin", "--stdout"},
              text_pipe[0], wav_pipe[1]);
    // Low quality and a low bit rate: the audio is for a test, and lame's time is most of the
    // cost of an answer.
    const pid_t lame =
        spawn({"lame", "--quiet", "-q", "9", "-b", "32", "-", "-"}, wav_pipe[0], mp3_pipe[1]);
    close_fd(text_pipe[0]);
    close_fd(wav_pipe[0]);
    close_fd(wav_pipe[1]);
    close_fd(mp3_pipe[1]);
    // A sentence is far smaller than a pipe's buffer; a writer that died makes the write fail
    // (EPIPE: the simulator ignores SIGPIPE).
    std::string_view rest = text;
    while (espeak >= 0 && !rest.empty()) {
        const ssize_t written = write(text_pipe[1], rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    close_fd(text_pipe[1]);
    std::string mp3;
    char buffer[16384];
    while (lame >= 0) {
        const ssize_t got = read(mp3_pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        mp3.append(buffer, static_cast<std::size_t>(got));
    }
    close_fd(mp3_pipe[0]);
    const bool espeak_ok = exited_well(espeak);
    const bool lame_ok = exited_well(lame);
    if (!espeak_ok || !lame_ok || mp3.empty()) {
        return std::nullopt;
    }
    return mp3;
}

} // namespace

std::optional<std::string> SpeechSynth::mp3(const std::string& utf8_text, int voice) {
    const Key key{utf8_text, voice};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = cache_.find(key);
        if (it != cache_.end()) {
            return it->second;
        }
    }
    std::optional<std::string> made = speak(utf8_text, voice);
    if (made) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cache_.emplace(key, *made).second) {
            order_.push_back(key);
            if (order_.size() > cache_size) {
                cache_.erase(order_.front());
                order_.pop_front();
            }
        }
    }
    return made;
}

} // namespace qinghe::sim
