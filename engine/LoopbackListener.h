#pragma once
// A small HTTP listener on the loopback address, for a browser that comes back to the game (the
// payment service sends the player's browser to an address of ours when the payment is approved
// or cancelled). Bound to 127.0.0.1 only, on a port the system picks; nothing blocks: the loop
// polls it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Log.h"

namespace vesk::engine {

struct LoopbackRequest {
    std::string method;
    std::string target;  // the path with its query, as sent
};

struct LoopbackAnswer {
    int status = 200;
    std::string html;
};

class LoopbackListener {
  public:
    // Nothing when no loopback port could be had.
    static std::unique_ptr<LoopbackListener> open(Log& log);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }

    // Takes new connections and reads what has arrived; each complete request is handed to
    // `handle`, whose answer goes back before the connection is closed.
    void poll(const std::function<LoopbackAnswer(const LoopbackRequest&)>& handle);

  private:
    LoopbackListener(int fd, int port, Log& log) : fd_(fd), port_(port), log_(log) {}
    struct Connection {
        int fd = -1;
        std::string received;
        int polls = 0;
    };
    int fd_ = -1;
    int port_ = 0;
    Log& log_;
    std::vector<Connection> connections_;
};

}  // namespace vesk::engine
