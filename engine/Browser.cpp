#include "engine/Browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace vesk::engine {

namespace {

bool openable(const std::string& url) {
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f) return false;
    return url.rfind("https://", 0) == 0 || url.rfind("http://127.0.0.1:", 0) == 0 ||
           url.rfind("http://127.0.0.1/", 0) == 0;
}

// xdg-open ends as soon as it has handed the address on; its exit is collected at the next call
// so no finished child lingers.
std::vector<pid_t>& children() {
    static std::vector<pid_t> pids;
    return pids;
}

void reap() {
    auto& pids = children();
    std::erase_if(pids, [](pid_t p) {
        int status = 0;
        return ::waitpid(p, &status, WNOHANG) != 0;
    });
}

}  // namespace

bool openInBrowser(const std::string& url, Log& log) {
    reap();
    if (!openable(url)) {
        log.info("browser: not an address to open");
        return false;
    }
    // $VESK_BROWSER names another program to hand the address to (as its one argument).
    const char* chosen = std::getenv("VESK_BROWSER");
    std::string program = chosen && *chosen ? chosen : "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        log.info("browser: " + program + " could not be started");
        return false;
    }
    children().push_back(pid);
    return true;
}

}  // namespace vesk::engine
