/*
 * Runs a pouchdb-server child process for the tests and talks to it over plain loopback sockets.
 * start() makes a temporary directory, picks a port, forks the server and polls it with
 * rawRequest() until the answer carries the right uuid, then registers an administrator. pid_ is
 * the state that counts: it turns positive only once the server has answered, and stop() sets it
 * back to -1. stop() also removes the directory, and it serves failed starts, the destructor and
 * the end of the test run alike.
 */
#include "CouchServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "engine/Base64.h"

namespace vesk::testing {

namespace {

namespace fs = std::filesystem;

// Hex digits need no escaping, so start() can paste the results straight into a URL path and into
// JSON text.
std::string randomHex(std::size_t digits) {
    std::random_device device;
    std::string out;
    while (out.size() < digits)
        out += "0123456789abcdef"[device() % 16];
    return out;
}

// send() may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the test
// process.
bool writeAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Stays null unless shared() ran. The shared object is never deleted, so its destructor does not
// run and TearDown() has to stop it.
CouchServer* sharedServer = nullptr;

// Stops the shared server once every test has run (if a test started it).
class ServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        if (sharedServer) sharedServer->stop();
    }
};

// The initializer registers the environment before main() runs the tests. GoogleTest takes
// ownership of it, so it must not be deleted here.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. Returns 0 on
// failure. Nothing holds the port after the close, so another process may take it before the
// caller does.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    ::close(fd);
    return port;
}

// The first colon ends the user name in Basic authentication, so the key must not contain one; hex
// keys don't.
std::string basicAuth(const std::string& key, const std::string& secret) {
    return "Basic " + engine::base64Encode(key + ":" + secret);
}

// The status stays 0 unless a complete header block arrived. The timeout applies to each blocking
// socket call, not to the exchange as a whole.
RawAnswer rawRequest(int port, const std::string& method, const std::string& path,
                     const std::string& body, const std::string& authorization, int timeoutMs) {
    RawAnswer answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return answer;
    }
    // With HTTP/1.0 the server closes the connection after its answer, so reading to the end of
    // the stream finds the end of the body without parsing lengths or chunks.
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    request += "Accept: application/json\r\nContent-Type: application/json\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string raw;
    if (writeAll(fd, request)) {
        char buffer[8192];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the peer closed; a negative value is an error or a timeout. Either way,
            // what has arrived so far is parsed below.
            if (n <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    auto space = raw.find(' ');
    auto end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/", 0) != 0 || space == std::string::npos || end == std::string::npos) {
        return answer;
    }
    // For "HTTP/1.1 200 OK" the space is at index 8, so atoi reads from index 9 and stops after
    // 200. The body starts past the four characters of the blank line.
    answer.status = std::atoi(raw.c_str() + space + 1);
    answer.body = raw.substr(end + 4);
    return answer;
}

bool CouchServer::requiredHere() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The static initializer runs once, so a failed start is not tried again: later callers get the
// same object, with its problem() set.
CouchServer& CouchServer::shared() {
    static CouchServer* server = [] {
        auto* s = new CouchServer;
        s->start();
        sharedServer = s;
        return s;
    }();
    return *server;
}

CouchServer::~CouchServer() {
    stop();
}

void CouchServer::start() {
    fs::path tool = fs::path(VESK_SOURCE_DIR) / "tools/couch/node_modules/.bin/pouchdb-server";
    if (!fs::exists(tool)) {
        problem_ =
            "pouchdb-server is not installed (run scripts/deps.sh, or npm ci in tools/couch)";
        return;
    }
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "vesk-couch-XXXXXX").string();
    // mkdtemp() overwrites the X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        problem_ = "no temporary directory";
        return;
    }
    // From here on stop() has a directory to remove, even if the server never comes up.
    dir_ = buffer.data();
    key_ = randomHex(64);
    secret_ = randomHex(64);
    // The uuid tells our server's answer from that of anything else that got the port first.
    std::string uuid = randomHex(32);
    {
        std::ofstream config(fs::path(dir_) / "config.json");
        config << "{\"couchdb\": {\"uuid\": \"" << uuid
               << "\"}, \"log\": {\"level\": \"error\"}}\n";
    }

    // A lost port or an early exit costs one attempt, and the next one picks a new port. pid_
    // stays -1 until an attempt succeeds.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        int port = freeLoopbackPort();
        if (port == 0) continue;
        // These strings are built before the fork because a child of a threaded process should not
        // allocate memory before exec: another thread may have held the allocator's lock.
        std::string portText = std::to_string(port);
        std::string toolText = tool.string();
        std::string configPath = (fs::path(dir_) / "config.json").string();
        pid_t child = ::fork();
        if (child < 0) break;
        // The child leads its own process group, so a signal to the negative pid also reaches
        // processes it starts. _exit() skips the exit handlers and buffered output inherited from
        // the test process.
        if (child == 0) {
            // The server dies with the test process, even when that one is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpgid(0, 0);
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl(toolText.c_str(), toolText.c_str(), "--port", portText.c_str(), "--host",
                    "127.0.0.1", "--dir", dir_.c_str(), "--config", configPath.c_str(),
                    "--no-stdout-logs", "--no-color", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool up = false;
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // This also reaps the child. Its pid may then be reused, so the kill below is skipped
            // when exited is set.
            if (::waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
            RawAnswer a = rawRequest(port, "GET", "/", {}, {}, 1000);
            if (a.status == 200 && a.body.find(uuid) != std::string::npos) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (up) {
            pid_ = child;
            port_ = port;
            break;
        }
        if (!exited) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    if (pid_ < 0) {
        problem_ = "pouchdb-server did not start";
        stop();
        return;
    }
    // The server starts open to all; from now on the key and secret are its administrator.
    RawAnswer admin = rawRequest(port_, "PUT", "/_config/admins/" + key_, "\"" + secret_ + "\"");
    // A status of 0 lands here too, when no answer came. stop() resets pid_, which makes
    // available() false.
    if (admin.status != 200) {
        problem_ =
            "pouchdb-server refused the administrator (" + std::to_string(admin.status) + ")";
        stop();
    }
}

// Can be called repeatedly: pid_ and dir_ are reset once handled, so a second call does nothing.
void CouchServer::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        bool gone = false;
        // Allows about two seconds (100 waits of 20 ms) for an orderly exit before SIGKILL.
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // Comes after the process has been reaped, so the server is no longer using its files. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
}

}  // namespace vesk::testing
