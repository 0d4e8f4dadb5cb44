#pragma once
// A real CouchDB-protocol server (pouchdb-server from tools/couch) on a free loopback port, in a
// fresh temporary directory, for the hosted-store tests. One per test process, started on first
// use and stopped when the tests end.
#include <string>

#include <sys/types.h>

namespace vesk::testing {

class CouchServer {
  public:
    // The shared server; started on the first call. `available()` tells whether it runs.
    static CouchServer& shared();

    bool available() const { return pid_ > 0; }
    // Why it is not available (the tool is not installed, it would not start).
    const std::string& problem() const { return problem_; }
    // In CI the server must be there: its absence is a failure, not a skip.
    static bool requiredHere();

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The admin credentials the server was given (64 lowercase hex each).
    const std::string& key() const { return key_; }
    const std::string& secret() const { return secret_; }

    void stop();
    ~CouchServer();

  private:
    CouchServer() = default;
    void start();

    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::string key_;
    std::string secret_;
    std::string problem_;
};

// A plain blocking HTTP/1.0 exchange with a loopback server, for setting a server up and for
// looking behind the store's back. Gives the status (0 when nothing answered) and the body.
struct RawAnswer {
    int status = 0;
    std::string body;
};
RawAnswer rawRequest(int port, const std::string& method, const std::string& path,
                     const std::string& body = {}, const std::string& authorization = {},
                     int timeoutMs = 5000);

// "Basic ..." for the key and secret.
std::string basicAuth(const std::string& key, const std::string& secret);

// A loopback port nothing listens on (bound once and let go).
int freeLoopbackPort();

}  // namespace vesk::testing
