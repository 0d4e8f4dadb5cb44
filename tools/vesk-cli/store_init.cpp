// vesk-cli store init: readies a store for the game. On a CouchDB-protocol server it creates the
// database and the design document that keeps every ledger document insert-only at the server;
// with --operator it sets the server up so that only the house writes money (docs/operator.md).
// The embedded store needs only its file. vesk-cli store open: opens a signed-up player's
// account on an operator's server.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "store/couch/CouchOperator.h"
#include "store/couch/CouchSetup.h"
#include "store/couch/CouchSignUps.h"
#include "store_commands.h"

namespace vesk::cli {
namespace {

constexpr const char* kUsage =
    "store init ADDRESS [DATABASE] [--operator --house-key-file FILE [--rotate-house-key]] "
    "[--key-file FILE | --key KEY --secret SECRET]   (DATABASE: veskDB)";
constexpr const char* kOpenUsage =
    "store open ADDRESS ACCOUNT [DATABASE] [--key-file FILE]   opens a signed-up player's "
    "account on an operator's server (administrator's keys); store open ADDRESS --follow "
    "[DATABASE] opens every sign-up as it comes, until stopped";

bool takeFlag(std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

// The value after `flag`, taken out of `args`; false when the flag has no value.
bool takeValue(std::vector<std::string>& args, const std::string& flag, std::string& value) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return true;
    if (it + 1 == args.end() || (it + 1)->empty()) return false;
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

// Written whole under a temporary name, readable by its owner alone, then moved into place, so
// the file is never seen half written or open to others.
bool writeKeyFile(const std::string& path, const std::string& key, const std::string& secret) {
    std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = key + "\n" + secret + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

template <typename Start>
int runOperatorStep(engine::Engine& engine, Start start, const store::StoreSettings& settings,
                    CommandIo& io, const char* command) {
    std::optional<store::OperatorResult> result;
    start([&](const store::OperatorResult& r) { result = r; });
    if (!engine.runUntil([&] { return result.has_value(); }, 120000)) {
        io.err << "vesk-cli " << command << ": the store did not answer\n";
        return 1;
    }
    for (std::size_t i = 0; i < result->lines.size(); ++i) {
        bool last = i + 1 == result->lines.size();
        std::ostream& out = (!result->ok && last) ? io.err : io.out;
        out << ((!result->ok && last) ? std::string("vesk-cli ") + command + ": " : "")
            << maskedText(result->lines[i], settings) << "\n";
    }
    return result->ok ? 0 : 1;
}

int initOperator(const store::StoreSettings& settings, const std::string& database,
                 const std::string& houseKeyFile, bool rotate, CommandIo& io) {
    std::string house = store::houseUserName(database);
    std::string password;
    bool fileHolds = false;
    std::error_code ec;
    if (!rotate && std::filesystem::exists(houseKeyFile, ec)) {
        store::StoreSettings held;
        if (!readKeyFile(houseKeyFile, held, io.err, "store init")) return 1;
        if (held.apiKey != house) {
            io.err << "vesk-cli store init: " << houseKeyFile << " holds another user's key, not "
                   << house << "'s\n";
            return 1;
        }
        password = held.secretKey;
        fileHolds = true;
    } else {
        password = engine::systemRandomHex(32);
        if (password.empty()) {
            io.err << "vesk-cli store init: the system gives no randomness for a password\n";
            return 1;
        }
        // Kept before the server is told, so that a password the server holds is never lost.
        store::StoreSettings back;
        if (!writeKeyFile(houseKeyFile, house, password) ||
            !readKeyFile(houseKeyFile, back, io.err, "store init") || back.secretKey != password) {
            io.err << "vesk-cli store init: cannot write the house key file " << houseKeyFile
                   << "\n";
            return 1;
        }
    }
    engine::Engine engine(engine::EngineConfig{});
    int rc = runOperatorStep(
        engine,
        [&](auto done) {
            store::initOperatorServer(settings, database, password, rotate, engine.http(), engine,
                                      engine.log(), done);
        },
        settings, io, "store init");
    if (rc == 0)
        io.out << "house key file " << houseKeyFile << ": "
               << (fileHolds ? "unchanged" : "written (mode 0600)") << "\n";
    return rc;
}

int storeInit(const std::vector<std::string>& arguments, CommandIo& io) {
    std::vector<std::string> args = arguments;
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "store init")) return 2;
    bool operatorMode = takeFlag(args, "--operator");
    bool rotate = takeFlag(args, "--rotate-house-key");
    std::string houseKeyFile;
    if (!takeValue(args, "--house-key-file", houseKeyFile) || args.empty() || args.size() > 2 ||
        args[0].empty() || (args.size() == 2 && args[1].empty()) ||
        (operatorMode != !houseKeyFile.empty()) || (rotate && !operatorMode)) {
        io.err << "usage: vesk-cli " << kUsage << "\n";
        return 2;
    }
    settings.address = args[0];
    std::string database = args.size() == 2 ? args[1] : "veskDB";
    engine::Engine engine(engine::EngineConfig{});
    if (settings.address.rfind("sqlite:", 0) == 0) {
        if (operatorMode) {
            io.err << "vesk-cli store init: --operator needs a CouchDB-protocol server\n";
            return 2;
        }
        std::string error;
        auto store =
            store::openDocumentStore(settings, engine, engine.http(), engine.log(), &error);
        if (!store) {
            io.err << "vesk-cli store init: cannot open the store: " << maskedText(error, settings)
                   << "\n";
            return 1;
        }
        io.out << "the embedded store is ready\n";
        return 0;
    }
    if (settings.address.rfind("http://", 0) != 0 && settings.address.rfind("https://", 0) != 0) {
        io.err << "vesk-cli store init: ADDRESS is sqlite:PATH or an http(s) address\n";
        return 2;
    }
    if (operatorMode) return initOperator(settings, database, houseKeyFile, rotate, io);
    std::optional<std::pair<bool, std::string>> result;
    store::initCouchDatabase(
        settings, database, engine.http(), engine, engine.log(),
        [&](bool ok, const std::string& message) { result = std::make_pair(ok, message); });
    if (!engine.runUntil([&] { return result.has_value(); }, 120000)) {
        io.err << "vesk-cli store init: the store did not answer\n";
        return 1;
    }
    (result->first ? io.out : io.err) << (result->first ? "" : "vesk-cli store init: ")
                                      << maskedText(result->second, settings) << "\n";
    return result->first ? 0 : 1;
}

volatile std::sig_atomic_t followStopped = 0;

extern "C" void onFollowStop(int) {
    followStopped = 1;
}

// Runs beside the house, never in it: it holds the administrator's credential, which can lift
// every rule, while the house holds money's.
int followSignUps(const store::StoreSettings& settings, const std::string& database,
                  CommandIo& io) {
    // Real time, 60 frames a second: a service that waits on the feed, not a busy loop.
    engine::EngineConfig config;
    config.timeScale = 1;
    engine::Engine engine(config);
    store::SignUpFollower follower(
        settings, database, engine.http(), engine, engine.timers(), engine.log(),
        [&](const std::string& code, const store::OperatorResult& result) {
            std::ostream& out = result.ok ? io.out : io.err;
            std::string last = result.lines.empty() ? "" : result.lines.back();
            out << code << "\t" << (result.ok ? "open" : "not opened") << "\t"
                << maskedText(last, settings) << std::endl;
        });
    std::string error;
    if (!follower.start(&error)) {
        io.err << "vesk-cli store open: " << maskedText(error, settings) << "\n";
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onFollowStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    io.out << "following the sign-ups of " << maskedText(settings.address, settings) << std::endl;
    std::uint64_t watcher = engine.addPoller([&engine] {
        if (followStopped) engine.quit();
    });
    engine.runPaced(-1);
    engine.removePoller(watcher);
    // An opening under way is let finish: stopped halfway it is finished at the next start.
    follower.stop();
    engine.runUntil([&follower] { return follower.idle(); }, 30000);
    io.out << "stopped" << std::endl;
    return 0;
}

int storeOpen(const std::vector<std::string>& arguments, CommandIo& io) {
    std::vector<std::string> args = arguments;
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "store open")) return 2;
    if (takeFlag(args, "--follow")) {
        if (args.empty() || args.size() > 2 || args[0].empty() ||
            (args.size() == 2 && args[1].empty())) {
            io.err << "usage: vesk-cli " << kOpenUsage << "\n";
            return 2;
        }
        settings.address = args[0];
        return followSignUps(settings, args.size() == 2 ? args[1] : "veskDB", io);
    }
    if (args.size() < 2 || args.size() > 3 || args[0].empty() || args[1].empty() ||
        (args.size() == 3 && args[2].empty())) {
        io.err << "usage: vesk-cli " << kOpenUsage << "\n";
        return 2;
    }
    settings.address = args[0];
    std::string database = args.size() == 3 ? args[2] : "veskDB";
    engine::Engine engine(engine::EngineConfig{});
    return runOperatorStep(
        engine,
        [&](auto done) {
            store::openPlayerAccount(settings, database, args[1], engine.http(), engine,
                                     engine.log(), done);
        },
        settings, io, "store open");
}

const StoreSubcommandRegistration reg("init", kUsage, &storeInit);
const StoreSubcommandRegistration openReg("open", kOpenUsage, &storeOpen);

}  // namespace
}  // namespace vesk::cli
