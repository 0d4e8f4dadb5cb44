#pragma once
// A CouchDB-protocol server for the benchmarks that compare the hosted store with the embedded
// one: pouchdb-server from tools/couch, started in a temporary directory on a loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vesk::bench {

namespace fs = std::filesystem;

inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    if (fd >= 0) ::close(fd);
    return port;
}

// pouchdb-server in a temporary directory on a loopback port, for as long as the object lives.
// `inMemory`: its databases in memory instead of on disk (the same server, protocol and rules).
class LoopbackServer {
  public:
    explicit LoopbackServer(bool inMemory = false) {
        fs::path tool = fs::path(VESK_SOURCE_DIR) / "tools/couch/node_modules/.bin/pouchdb-server";
        if (!fs::exists(tool)) return;
        dir_ = fs::temp_directory_path() / ("vesk-bench-couch-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        port_ = freeLoopbackPort();
        std::string portText = std::to_string(port_);
        std::string toolText = tool.string();
        std::string dirText = dir_.string();
        std::string config = (dir_ / "config.json").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpgid(0, 0);
            if (::chdir(dirText.c_str()) != 0) ::_exit(127);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (inMemory) {
                ::execl(toolText.c_str(), toolText.c_str(), "--port", portText.c_str(), "--host",
                        "127.0.0.1", "--dir", dirText.c_str(), "--config", config.c_str(),
                        "--in-memory", "--no-stdout-logs", "--no-color",
                        static_cast<char*>(nullptr));
            } else {
                ::execl(toolText.c_str(), toolText.c_str(), "--port", portText.c_str(), "--host",
                        "127.0.0.1", "--dir", dirText.c_str(), "--config", config.c_str(),
                        "--no-stdout-logs", "--no-color", static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }
    ~LoopbackServer() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    bool started() const { return pid_ > 0; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The server's process (its CPU is read from /proc) and its port (its connections).
    pid_t pid() const { return pid_; }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    fs::path dir_;
};

}  // namespace vesk::bench
