// The simulator's connections send every piece of a reply at once (TCP_NODELAY): with Nagle's
// algorithm on, the end of a reply waits for the client's delayed acknowledgement, and every
// latency measured against the simulator grows by up to 40 ms. The test takes a duplicate of
// the connection the simulator accepted (pidfd_getfd) and reads the option on it.

#include "support/sim_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace qinghe::test {
namespace {

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A plain TCP connection to 127.0.0.1:port; nothing is sent on it.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int local_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

int peer_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// The processes this test started (the simulator among them).
std::vector<pid_t> children() {
    std::vector<pid_t> list;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return list;
    }
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold spaces, so read from the last ")".
        const auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid()) {
            list.push_back(pid);
        }
    }
    closedir(proc);
    return list;
}

enum class Lookup { found, not_yet, not_permitted };

// Finds, among the sockets of this test's children, the one that accepted the connection from
// `client_port` to `server_port`, and reads its TCP_NODELAY.
Lookup accepted_nodelay(int server_port, int client_port, int& nodelay) {
    for (const pid_t pid : children()) {
        const Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (pidfd.get() < 0) {
            continue;
        }
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* dir = opendir(fd_dir.c_str());
        if (dir == nullptr) {
            continue;
        }
        std::vector<int> fds;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                fds.push_back(std::atoi(entry->d_name));
            }
        }
        closedir(dir);
        for (const int target : fds) {
            char link[64] = {};
            const std::string path = fd_dir + "/" + std::to_string(target);
            if (readlink(path.c_str(), link, sizeof link - 1) <= 0 ||
                std::strncmp(link, "socket:", 7) != 0) {
                continue;
            }
            const Fd copy(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), target, 0)));
            if (copy.get() < 0) {
                if (errno == EPERM || errno == ENOSYS) {
                    return Lookup::not_permitted;
                }
                continue;
            }
            if (local_port(copy.get()) != server_port || peer_port(copy.get()) != client_port) {
                continue;
            }
            socklen_t size = sizeof nodelay;
            if (getsockopt(copy.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) != 0) {
                return Lookup::not_yet;
            }
            return Lookup::found;
        }
    }
    return Lookup::not_yet;
}

// A lookup retried until the simulator's listen thread has accepted the connection; the bound
// only keeps a broken simulator from hanging the test.
std::optional<int> nodelay_of_connection_to(int server_port, bool& permitted) {
    const Fd client(connect_to(server_port));
    if (client.get() < 0) {
        ADD_FAILURE() << "cannot connect to port " << server_port;
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int nodelay = -1;
        switch (accepted_nodelay(server_port, local_port(client.get()), nodelay)) {
        case Lookup::found:
            return nodelay;
        case Lookup::not_permitted:
            permitted = false;
            return std::nullopt;
        case Lookup::not_yet:
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no accepted connection for port " << server_port;
    return std::nullopt;
}

TEST(SimSocketTest, EveryAcceptedConnectionSendsWithoutNagleDelay) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const int control_port =
        std::atoi(sim.control_url().substr(sim.control_url().rfind(':') + 1).c_str());
    // The other web host ("localhost:PORT") is named only in the simulator's state.
    const std::string other = sim.state().value("other_web_host", "");
    const int other_port = std::atoi(other.substr(other.rfind(':') + 1).c_str());
    ASSERT_GT(other_port, 0) << sim.state().dump();
    const std::vector<std::pair<std::string, int>> servers = {
        {"primary_web_host", sim.port("primary_web_host")},
        {"login_host", sim.port("login_host")},
        {"qr_host", sim.port("qr_host")},
        {"primary_push_host", sim.port("primary_push_host")},
        {"secondary_push_host", sim.port("secondary_push_host")},
        {"secondary_web_host", sim.port("secondary_web_host")},
        {"control", control_port},
        {"other_web_host", other_port},
    };
    for (const auto& [name, port] : servers) {
        SCOPED_TRACE(name);
        bool permitted = true;
        const std::optional<int> nodelay = nodelay_of_connection_to(port, permitted);
        if (!permitted) {
            GTEST_SKIP() << "this system does not let a process read its child's sockets";
        }
        ASSERT_TRUE(nodelay.has_value());
        EXPECT_EQ(*nodelay, 1);
    }
}

} // namespace
} // namespace qinghe::test
