#include "engine/Browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>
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

// What a browser needs of the game's environment to find the desktop, the user's files and
// language; nothing else goes (store keys, payment credentials, tokens the game was given).
bool passedToBrowser(std::string_view name) {
    static const char* const exact[] = {"PATH",
                                        "HOME",
                                        "USER",
                                        "LOGNAME",
                                        "SHELL",
                                        "LANG",
                                        "LANGUAGE",
                                        "TZ",
                                        "TMPDIR",
                                        "DISPLAY",
                                        "WAYLAND_DISPLAY",
                                        "XAUTHORITY",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "DESKTOP_SESSION",
                                        "KDE_FULL_SESSION",
                                        "KDE_SESSION_VERSION",
                                        "GNOME_DESKTOP_SESSION_ID",
                                        "BROWSER"};
    for (const char* e : exact)
        if (name == e) return true;
    return name.starts_with("LC_") || name.starts_with("XDG_");
}

std::vector<std::string> browserEnvironment(const Log& log) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || !passedToBrowser(entry.substr(0, eq))) continue;
        // A secret the game knows stays with the game, whatever variable holds it.
        if (log.holdsSecret(entry.substr(eq + 1))) continue;
        out.emplace_back(entry);
    }
    return out;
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
    std::vector<std::string> environment = browserEnvironment(log);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        log.info("browser: " + program + " could not be started");
        return false;
    }
    children().push_back(pid);
    return true;
}

}  // namespace vesk::engine
