// Where `vesk-cli` takes a hosted store's keys from, and that nothing a server says back can make
// it print them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/Base64.h"
#include "support/CliProcess.h"

namespace vesk::testing {
namespace {

// A server on loopback that answers every request with one fixed answer and keeps the
// Authorization header of each.
class FixedAnswerServer {
  public:
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns and waits in the backlog until it is served. If a call fails, port_
    // stays 0 and no thread runs.
    FixedAnswerServer(int status, std::string body) : status_(status), body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedAnswerServer() {
        // The thread must be joined before the listener closes, because serve() polls that
        // descriptor until it sees stop_. An idle thread notices within about 50 ms. A constructor
        // that returned early leaves nothing to join.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the lock, so a test can index it while the server thread appends.
    std::vector<std::string> authorizations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorizations_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            // The short timeout is what lets the loop look at stop_ again when no client comes.
            if (::poll(&ready, 1, 50) <= 0) continue;
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            // Connections are served one after another. answer() can return early at several
            // points, so the close belongs here and not in it.
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the headers, which may arrive over several recv
        // calls. A request body is not waited for, and the size limit ends the loop for headers
        // that never finish.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd ready{connection, POLLIN, 0};
            // A client silent for two seconds gets no reply and leaves no entry in
            // authorizations_.
            if (::poll(&ready, 1, 2000) <= 0) return;
            auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The leading line break ties the match to the start of a header line, so
        // "Proxy-Authorization: " does not count. The value runs from the end of this text to the
        // next line break.
        std::string header = "\r\nAuthorization: ";
        auto at = request.find(header);
        {
            // The entry is added before the reply goes out, so a client that has its answer is
            // already in the list. The inner block frees the lock before the send. A request
            // without the header is kept as an empty string and still counts.
            std::lock_guard<std::mutex> lock(mutex_);
            authorizations_.push_back(
                at == std::string::npos
                    ? ""
                    : request.substr(at + header.size(), request.find("\r\n", at + header.size()) -
                                                             at - header.size()));
        }
        // Content-Length counts the bytes of body_, and "Connection: close" matches serve(), which
        // closes after one answer. MSG_NOSIGNAL keeps a client that has hung up from ending the
        // test process with SIGPIPE.
        std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                            " Error\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int status_;
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written by the destructor's thread and read by serve(), hence atomic.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
};

std::string keyOf(char c) {
    return std::string(64, c);
}

// HTTP Basic credentials: Base64 over the key, a colon and the secret.
std::string basic(const std::string& key, const std::string& secret) {
    return "Basic " + engine::base64Encode(key + ":" + secret);
}

class StoreKeysCli : public ::testing::Test {
  protected:
    CliRun run(const std::string& args, const std::string& env = "") {
        return runCli(dir_, args, "", env);
    }
    std::string keyFile(const std::string& content) {
        // The counter gives each file of one test its own name, so a second call does not
        // overwrite the first.
        auto path = dir_ / ("keys-" + std::to_string(files_++));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a process.
        std::ofstream(path) << content;
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return path.string();
    }

    TempDir dir_;
    int files_ = 0;
};

TEST_F(StoreKeysCli, KeysComeFromTheEnvironmentThenAKeyFileThenTheFlags) {
    FixedAnswerServer server(404, R"({"error":"not_found","reason":"missing"})");
    const std::string env = "VESK_STORE_KEY=" + keyOf('1') + " VESK_STORE_SECRET=" + keyOf('2');
    // A key file holds the key on its first line and the secret on its second.
    const std::string file = keyFile(keyOf('3') + "\n" + keyOf('4') + "\n");
    struct Case {
        const char* how;
        std::string args;
        std::string env;
        std::string expected;
    };
    // Each case adds a source above the earlier ones. In the last, the flag gives only the secret,
    // so the key '3' still comes from the file and is paired with '6': sources are merged value by
    // value, not as whole pairs.
    const std::vector<Case> cases = {
        {"environment", "", env, basic(keyOf('1'), keyOf('2'))},
        {"key file over the environment", " --key-file '" + file + "'", env,
         basic(keyOf('3'), keyOf('4'))},
        {"flags over both", " --key-file '" + file + "' --secret " + keyOf('6'), env,
         basic(keyOf('3'), keyOf('6'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The server lives through all cases and its list keeps growing, so only entries from this
        // index on belong to this run. The ASSERT_GT below makes sure there is at least one, or
        // the loop would check nothing.
        auto before = server.authorizations().size();
        auto r = run("ledger balance house --store " + server.address() + c.args, c.env);
        EXPECT_EQ(r.status, 0) << r.err;  // no database yet: an empty ledger
        EXPECT_EQ(r.out, "0\n");
        auto sent = server.authorizations();
        ASSERT_GT(sent.size(), before);
        for (auto i = before; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], c.expected);
    }
}

TEST_F(StoreKeysCli, KeyFilesThatDoNotReadAreUsageErrors) {
    // The one-line file has a key but no secret, and the large one is 10000 characters with no
    // line break.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing", (dir_ / "no-such-file").string()},
        {"one line", keyFile(keyOf('3') + "\n")},
        {"too large", keyFile(std::string(10000, 'a'))},
        {"a folder", dir_.path().string()},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        auto r = run("ledger balance house --store http://127.0.0.1:9 --key-file '" + path + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--key-file"), std::string::npos) << r.err;
    }
}

TEST_F(StoreKeysCli, AServersErrorTextIsPrintedWithTheKeysMasked) {
    const std::string key = keyOf('a');
    const std::string secret = keyOf('b');
    // The echo holds the key, the secret and their Base64 form, then an escape sequence that
    // clears a terminal and a bell.
    const std::string echoed =
        "bad credentials " + key + " / " + secret + " in " + basic(key, secret) + " \x1b[2J\x07";
    // The secret is in both fields, so masking only one of them would fail. dump() writes the
    // control characters as JSON escapes, and they become real bytes again when the client parses
    // the body.
    FixedAnswerServer server(
        500, nlohmann::json({{"error", "unauthorized " + secret}, {"reason", echoed}}).dump());
    const std::string file = keyFile(key + "\n" + secret + "\n");
    for (const std::string& command :
         {std::string("store list veskDB accountCode"), std::string("ledger post 5 house"),
          std::string("withdrawals list")}) {
        SCOPED_TRACE(command);
        auto r = run(command + " --store " + server.address() + " --key-file '" + file + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find(key), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        // Looks for the Base64 text without "Basic ", so a changed or dropped scheme word cannot
        // hide a leak.
        EXPECT_EQ(r.err.find(engine::base64Encode(key + ":" + secret)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no terminal control from a server";
        // Without this, printing nothing at all would pass the checks above. The mask shows that
        // the server's text did reach the output.
        EXPECT_NE(r.err.find("***"), std::string::npos) << r.err;
    }
}

TEST_F(StoreKeysCli, HelpSaysTheFlagsShowInTheProcessList) {
    for (const std::string& help : {std::string("--help"), std::string("store help")}) {
        auto r = run(help);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("process list"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--key-file"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace vesk::testing
