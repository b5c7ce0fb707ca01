/*
 * Finds and runs binkd for tests that need a real binkp session on this machine. A test takes the
 * program from binkd_program and a port from free_port, and writes both the port and the node into
 * a configuration of its own. BinkdServer then forks the daemon and returns once the port answers
 * or its patience runs out, and binkp_poll makes a single calling session against it.
 */
#include "e2e/binkp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace urnkeep::test {

namespace {

bool on_path(const std::string& program) {
    return run_command({"sh", "-c", "command -v " + program}, "/").status == 0;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

}  // namespace

std::string binkd_program() {
    if (on_path("binkd")) return "binkd";
    // The sbin directories are often absent from an ordinary user's PATH, so they are tried by
    // full path.
    for (const char* p : {"/usr/sbin/binkd", "/usr/local/sbin/binkd"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick an unused port; getsockname then tells which. A result of 0
    // means that failed.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

BinkdServer::BinkdServer(const std::string& binkd, const std::string& config, int port) {
    pid_ = ::fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp(binkd.c_str(), binkd.c_str(), "-s", "-q", config.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 100 tries with 50 ms between them, about 5 seconds, so a first poll does not come
    // before the daemon listens.
    for (int i = 0; i < 100 && !accepts_connections(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

BinkdServer::~BinkdServer() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

CommandResult binkp_poll(const std::string& binkd, const std::string& config,
                         const std::string& callee, const std::string& cwd) {
    // The timeout command ends a stuck session after 60 seconds. For callee "2:280/1" the address
    // passed is "2:280/1@fidonet".
    return run_command({"timeout", "60", binkd, "-p", "-q", "-P", callee + "@fidonet", config},
                       cwd);
}

}  // namespace urnkeep::test
