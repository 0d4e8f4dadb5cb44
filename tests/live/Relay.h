/*
 * Passes bytes both ways between clients on a port picked by the system and a server on the same
 * machine, without parsing them. One background thread owns the sockets and loops over poll, while
 * the test's thread only sets atomic flags that the loop reads on its next turn. Each accepted
 * client is paired with its own new connection to the server, and the two are closed together.
 */
#pragma once
// A loopback relay in front of the test server: the devices reach the store through it, and a
// test can cut it (every connection closed, new ones refused) and mend it again, as a network
// that drops and comes back, or have it lose one answer: the request reaches the server, its
// answer never comes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::testing {

class LoopbackRelay {
  public:
    explicit LoopbackRelay(int targetPort) : target_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(0);
        // The address carries port 0, so bind lets the system pick a free port; getsockname then
        // reads back which one it was.
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0)
            throw std::runtime_error("the relay cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackRelay() {
        // The join has to come before closeAll, because the relay thread works on pairs_ without a
        // lock until it ends.
        stop_ = true;
        thread_.join();
        closeAll();
        ::close(listen_);
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int port() const { return port_; }
    // Only sets a flag: the connections close when the loop next comes round, so a request sent
    // right after this call may still get through. Mending revives no closed connection; clients
    // have to connect again.
    void cut() { cut_ = true; }
    void mend() { cut_ = false; }
    // The next answer from the server is dropped and its connection closed.
    void loseNextAnswer() { loseNext_ = true; }
    bool answerLost() const { return !loseNext_; }

  private:
    static sockaddr_in address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void closeAll() {
        for (auto [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        pairs_.clear();
    }

    void run() {
        std::vector<char> buffer(65536);
        while (!stop_) {
            if (cut_) closeAll();
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (auto [a, b] : pairs_) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            // The 10 ms limit lets an idle loop notice stop_ and cut_.
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            // A pair accepted below has no entry in fds, so only the first `polled` pairs are
            // examined this turn and a newer one is carried over unread. Pair i sits at fds[1 +
            // 2i] and fds[2 + 2i]: with two pairs, the second uses entries 3 and 4.
            const std::size_t polled = pairs_.size();
            if (fds[0].revents & POLLIN) {
                int client = ::accept(listen_, nullptr, nullptr);
                if (client >= 0 && cut_) {
                    ::close(client);
                } else if (client >= 0) {
                    int server = ::socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in t = address(target_);
                    if (server >= 0 &&
                        ::connect(server, reinterpret_cast<sockaddr*>(&t), sizeof t) == 0) {
                        pairs_.emplace_back(client, server);
                    } else {
                        ::close(client);
                        if (server >= 0) ::close(server);
                    }
                }
            }
            std::vector<std::pair<int, int>> kept(pairs_.begin() + polled, pairs_.end());
            for (std::size_t i = 0; i < polled; ++i) {
                auto [a, b] = pairs_[i];
                bool open = true;
                for (auto [from, to, ev] : {std::tuple{a, b, fds[1 + 2 * i].revents},
                                            std::tuple{b, a, fds[2 + 2 * i].revents}}) {
                    if (!open || !(ev & (POLLIN | POLLHUP | POLLERR))) continue;
                    ssize_t n = ::read(from, buffer.data(), buffer.size());
                    // End of stream or an error on either side ends both directions; a half-closed
                    // connection is not kept.
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    // The side is tested first, so bytes from the client never use up the flag.
                    // What was just read is dropped, and closing the pair keeps the rest of the
                    // answer from following.
                    if (from == b && loseNext_.exchange(false)) {
                        open = false;
                        break;
                    }
                    // A write may take fewer bytes than offered, so it repeats until the whole
                    // chunk is passed on.
                    for (ssize_t sent = 0; sent < n;) {
                        ssize_t w =
                            ::write(to, buffer.data() + sent, static_cast<std::size_t>(n - sent));
                        if (w <= 0) {
                            open = false;
                            break;
                        }
                        sent += w;
                    }
                }
                if (open) {
                    kept.emplace_back(a, b);
                } else {
                    ::close(a);
                    ::close(b);
                }
            }
            pairs_ = std::move(kept);
        }
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> loseNext_{false};
    std::vector<std::pair<int, int>> pairs_;
    std::thread thread_;
};

}  // namespace vesk::testing
