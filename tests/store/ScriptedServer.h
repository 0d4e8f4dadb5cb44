/*
 * Binds a socket to a free loopback port in the constructor, then answers one connection at a time
 * on its own thread until the destructor stops it. Each request is read up to the end of its
 * headers and then for as long as its declared body, and the handler gets the method with the
 * path, and the body. The code and text it gives go back as a JSON reply, and the connection is
 * closed. The handler runs on the server's thread, so what it shares with the test needs its own
 * synchronisation.
 */
#pragma once
// A loopback HTTP server for the hosted store's tests, answering each request as a script says:
// servers that page wrongly, or a cluster's answers (202, conflicts) that one real node never
// gives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace vesk::testing {

// A loopback HTTP server that answers each request with what `answer` makes of its target
// ("GET /db/_all_docs?..."): a status line's code and a body.
class ScriptedServer {
  public:
    using Handler = std::function<std::pair<int, std::string>(const std::string& target)>;
    // For answers that depend on what was sent: the request's body too.
    using BodyHandler = std::function<std::pair<int, std::string>(const std::string& target,
                                                                  const std::string& body)>;

    explicit ScriptedServer(Handler answer)
        : ScriptedServer(BodyHandler(
              [answer = std::move(answer)](const std::string& target, const std::string&) {
                  return answer(target);
              })) {}
    explicit ScriptedServer(BodyHandler answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        // The port is left at zero from the initialiser, which asks the kernel for any free one,
        // so servers in parallel test runs do not collide.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(listener_, 16) == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
            // The port is known only after binding, hence the getsockname call before it. It stays
            // 0 when bind or listen fails.
            port_ = ntohs(addr.sin_port);
        }
        // Started last, once the listener and port are set, because the new thread reads listener_
        // at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // The order matters: the flag ends the loop, the join waits for a request in progress, and
        // only then is the listener closed, so the thread does not poll a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }

  private:
    static std::size_t contentLength(const std::string& headers) {
        std::string lower;
        for (char c : headers)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break makes the name match only at the start of a header line. The
        // pattern is 17 characters long, which is the offset added below, and strtoul skips the
        // space before the digits.
        auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return static_cast<std::size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
    }

    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // Waits at most 20 ms, so a stop is noticed soon even when no client connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd in{fd, POLLIN, 0};
                if (::poll(&in, 1, 1000) <= 0) break;
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t headerEnd = request.find("\r\n\r\n");
            std::size_t length = contentLength(request.substr(0, headerEnd));
            // The 4 is the blank line's length: with headers ending at 100 and a length of 20,
            // reading goes on until 124 bytes are in. A client silent for a second ends the wait.
            while (headerEnd != std::string::npos && request.size() < headerEnd + 4 + length) {
                pollfd in{fd, POLLIN, 0};
                if (::poll(&in, 1, 1000) <= 0) break;
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            ++requests_;
            std::string line = request.substr(0, request.find("\r\n"));
            // Cuts the protocol version off at the last space: "GET /db?x=1 HTTP/1.1" becomes "GET
            // /db?x=1".
            std::string target = line.substr(0, line.rfind(' '));
            std::string sent =
                headerEnd == std::string::npos ? std::string() : request.substr(headerEnd + 4);
            auto [status, body] = answer_(target, sent);
            std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                " X\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    BodyHandler answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace vesk::testing
