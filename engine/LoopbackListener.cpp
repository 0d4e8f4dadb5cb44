/*
 * Serves one short HTTP exchange per connection without ever waiting. open binds the listening
 * socket and learns its port. Each poll then accepts what is waiting, reads what has arrived on
 * every connection, answers the requests whose headers are complete and closes those connections.
 * Unfinished ones stay in connections_ with their bytes and a poll count until a later call, so
 * the owner has to keep calling poll for anything to move.
 */
#include "engine/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::engine {

namespace {

// A request line and its headers fit in this; anything longer is not a browser coming back.
constexpr std::size_t kMaxRequestBytes = 8192;
constexpr std::size_t kMaxConnections = 8;
// A connection that has sent no whole request after this many polls (about 10 s) is closed.
constexpr int kMaxPolls = 600;

const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        default:
            return "Error";
    }
}

}  // namespace

std::unique_ptr<LoopbackListener> LoopbackListener::open(Log& log) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log.info("loopback listener: no socket");
        return nullptr;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;  // the system picks a free port
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 was only a request for a free one, so getsockname writes the port actually given back
    // into `addr`, still in network byte order.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        log.info("loopback listener: no loopback port");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, ntohs(addr.sin_port), log));
}

LoopbackListener::~LoopbackListener() {
    for (auto& c : connections_)
        ::close(c.fd);
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackListener::poll(const std::function<LoopbackAnswer(const LoopbackRequest&)>& handle) {
    for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) break;
        // New connections are appended, so the front one is the oldest. It gives way, and idle
        // connections cannot keep a newly arrived browser out.
        if (connections_.size() >= kMaxConnections) {
            ::close(connections_.front().fd);
            connections_.erase(connections_.begin());
        }
        connections_.push_back(Connection{c, {}, 0});
    }
    std::vector<Connection> open;
    for (auto& c : connections_) {
        bool closed = false;
        char buf[2048];
        for (;;) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.received.append(buf, static_cast<std::size_t>(n));
                if (c.received.size() > kMaxRequestBytes) break;
                continue;
            }
            // A result of 0 means the other side has finished sending, while EAGAIN only means
            // nothing more has arrived yet. A whole request received before that end is still
            // answered below.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            break;
        }
        // The blank line after the headers ends the request, with bare line feeds accepted too. A
        // body is not waited for.
        std::size_t end = c.received.find("\r\n\r\n");
        if (end == std::string::npos) end = c.received.find("\n\n");
        if (end != std::string::npos || c.received.size() > kMaxRequestBytes) {
            LoopbackAnswer answer{400, "<p>Bad request.</p>"};
            std::string line = c.received.substr(0, c.received.find_first_of("\r\n"));
            std::size_t sp1 = line.find(' ');
            // For "GET /done?x=1 HTTP/1.1" the spaces are at 3 and 13, so the method is "GET" and
            // the target the 9 characters from 4. Without a first space, sp2 is npos as well.
            std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
            // An oversized request or a line without two spaces keeps the 400 answer and never
            // reaches `handle`.
            if (end != std::string::npos && sp2 != std::string::npos) {
                LoopbackRequest r{line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1)};
                // This runs in the middle of the loop over connections_, so `handle` must not call
                // poll on the same listener.
                answer = handle(r);
            }
            std::string page =
                "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vesk "
                "Rummy</title></head><body>" +
                answer.html + "</body></html>";
            std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                              reasonOf(answer.status) +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(page.size()) +
                              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
            // A page this small fits the socket's buffer; a browser that does not read it loses
            // only the page.
            (void)!::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            closed = true;
        } else if (++c.polls > kMaxPolls) {
            closed = true;
        }
        if (closed) {
            ::close(c.fd);
        } else {
            open.push_back(c);
        }
    }
    connections_ = std::move(open);
}

}  // namespace vesk::engine
