/*
 * Turns a command line into a running house and its end into an exit status. The options are read
 * and checked first, then the signal handlers are set, and only then is the engine built and the
 * store opened. Two questions to the store, about the credential and about the server's layout,
 * must both be answered well before any desk starts. After that the engine's loop carries
 * everything, and a poller in it watches for the stop that the signal handler has noted.
 */
#include "house/HouseProgram.h"

#include <csignal>
#include <filesystem>
#include <iostream>

#include "account/HouseAnnouncement.h"
#include "account/HouseRequests.h"
#include "app/App.h"
#include "app/BuildSettings.h"
#include "house/FundingDesk.h"
#include "house/GameDesk.h"
#include "house/WithdrawalDesk.h"
#include "store/KeyFile.h"
#include "store/TimeStamp.h"
#include "store/couch/CouchOperator.h"

namespace vesk::house {

const char* const kHouseUsage =
    "usage: vesk-house --store ADDRESS --config FILE --key-file FILE [--database NAME]\n"
    "\n"
    "The operator's service: the only writer of money on a server set up with\n"
    "`vesk-cli store init --operator`. It follows the store's change feed and serves the\n"
    "devices' requests (funding through the payment service, withdrawal of a balance), and\n"
    "deals and settles staked games (the stakes, every hand's shuffles, the replay of the\n"
    "moves, the prize), journaling every step in the store, so that it can be stopped or\n"
    "killed at any moment and started again; it announces itself in the store every 30\n"
    "seconds.\n"
    "\n"
    "  --store ADDRESS   the server (https, or http to this machine)\n"
    "  --config FILE     the payment service's settings, in the game settings file's keys\n"
    "                    (payPalProductionClientId, payPalProductionClientSecret,\n"
    "                    payPalRestBaseAddress, payPalWebAddress, payPalPayeeMerchantId,\n"
    "                    payPalPayeeEmail); keep it mode 0600\n"
    "  --key-file FILE   the house's store credential (first line the user, second the\n"
    "                    password), as `store init --operator --house-key-file` wrote it\n"
    "  --database NAME   the game's database (default veskDB)\n"
    "\n"
    "Logs go to standard error. SIGTERM or SIGINT stops it cleanly.\n";

namespace {

// Reads the value after the option at i and moves i onto it, so that the caller's own ++i steps
// past it: with the option at 0 and its value at 1, i becomes 1 here and 2 in the loop. A missing
// or empty value returns false and leaves i and out as they were.
bool takeValue(const std::vector<std::string>& args, std::size_t& i, std::string& out) {
    if (i + 1 >= args.size() || args[i + 1].empty()) return false;
    out = args[++i];
    return true;
}

// The only thing the handler touches. A signal can break in at any instruction, so logging,
// locking or allocating there is ruled out; the loop does the real work of stopping when it next
// looks.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
    stopSignal = signal;
}

}  // namespace

// The checks run from the cheapest to the ones that need files, and the first failure ends the
// reading. An option given twice keeps its last value. Warnings about the key file or the config
// are printed but do not by themselves refuse the options.
std::optional<HouseOptions> readHouseOptions(const std::vector<std::string>& args,
                                             std::ostream& err) {
    std::string address, config, keyFile, database = "veskDB";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool ok = true;
        if (a == "--store") {
            ok = takeValue(args, i, address);
        } else if (a == "--config") {
            ok = takeValue(args, i, config);
        } else if (a == "--key-file") {
            ok = takeValue(args, i, keyFile);
        } else if (a == "--database") {
            ok = takeValue(args, i, database);
        } else {
            err << "vesk-house: unknown option " << a << "\n" << kHouseUsage;
            return std::nullopt;
        }
        if (!ok) {
            err << "vesk-house: " << a << " needs a value\n";
            return std::nullopt;
        }
    }
    if (address.empty() || config.empty() || keyFile.empty()) {
        err << kHouseUsage;
        return std::nullopt;
    }
    // rfind with position 0 can match only at the start, which makes it a prefix test. It is
    // case-sensitive, and a plain path is refused here.
    if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) {
        err << "vesk-house: --store must be an operator's server (an http or https address)\n";
        return std::nullopt;
    }
    HouseOptions options;
    options.store.address = address;
    store::KeyFileRead read = store::readKeyFile(keyFile, options.store);
    if (!read.warning.empty()) err << "vesk-house: warning: " << read.warning << "\n";
    if (!read.ok) {
        err << "vesk-house: --key-file: " << read.error << "\n";
        return std::nullopt;
    }
    std::error_code ec;
    // The error_code overload reports an unreadable path as false instead of throwing, so it ends
    // in the same message as a missing file.
    if (!std::filesystem::is_regular_file(config, ec)) {
        err << "vesk-house: --config: no such file\n";
        return std::nullopt;
    }
    std::vector<std::string> warnings;
    app::BuildSettings settings = app::loadBuildSettings(config, &warnings);
    for (const std::string& w : warnings)
        err << "vesk-house: " << w << "\n";
    options.house.database = database;
    options.house.payments = app::paymentServiceSettings(settings);
    const account::PaymentServiceSettings& p = options.house.payments;
    if (p.productionClientId.empty() || p.productionClientSecret.empty() ||
        !account::usableRestBase(p.restBaseAddress)) {
        err << "vesk-house: --config: the payment service's client id, client secret and an "
               "https REST address (payPalRestBaseAddress) are needed\n";
        return std::nullopt;
    }
    return options;
}

// The house starts the desks in this order, but it follows no collection until all of them are
// ready.
std::vector<std::unique_ptr<Desk>> makeDesks() {
    std::vector<std::unique_ptr<Desk>> desks;
    desks.push_back(std::make_unique<FundingDesk>());
    desks.push_back(std::make_unique<WithdrawalDesk>());
    desks.push_back(std::make_unique<GameDesk>());
    return desks;
}

int runHouse(const HouseOptions& options, const std::function<bool()>& stopping) {
    engine::EngineConfig config;
    config.echoLog = true;
    config.logTime = true;
    config.timeScale = 1;
    engine::Engine engine(config);
    engine::Log& log = engine.log();
    log.setPrefix("vesk-house: ");
    // The secrets are registered with the log before the store is opened or any request is made.
    // The id and secret joined into one credential form a string of their own, so that is
    // registered too.
    log.addSecret(options.store.secretKey);
    const account::PaymentServiceSettings& p = options.house.payments;
    log.addSecret(p.productionClientSecret);
    log.addSecret(account::basicCredentials(p.productionClientId, p.productionClientSecret));

    std::string error;
    auto store = store::openDocumentStore(options.store, engine, engine.http(), log, &error);
    if (!store) {
        log.info("the store cannot be opened: " + error);
        return 1;
    }
    // Before serving anyone: the credential must be the house's, on a server set up for it.
    std::optional<bool> signedIn, operatorServer;
    // Kept apart from the optionals because an empty optional is itself an answer: it means that
    // the question could not be settled, while false means a clear no. The two cases get different
    // log lines below.
    bool answered = false, layoutAnswered = false;
    store::checkStoreUser(options.store, engine.http(), engine, log,
                          [&](std::optional<bool> accepted) {
                              signedIn = accepted;
                              answered = true;
                          });
    account::house::askOperatorServer(*store, options.house.database,
                                      [&](std::optional<bool> isOperator) {
                                          operatorServer = isOperator;
                                          layoutAnswered = true;
                                      });
    // The callbacks write into locals of this function, so the loop is turned here until both have
    // run. Each turn lasts at most 1000 ms, after which the stop is looked at again.
    while (!(answered && layoutAnswered) && !stopping())
        engine.runUntil([&] { return (answered && layoutAnswered) || stopping(); }, 1000);
    // Being told to stop while still waiting for the answers counts as a clean stop, not as a
    // failed start.
    if (stopping()) return 0;
    if (!signedIn || !*signedIn) {
        log.info(signedIn ? "the store refused the house's credential"
                          : "the store did not answer the sign-in");
        return 1;
    }
    if (!operatorServer || !*operatorServer) {
        log.info(operatorServer ? "the store is not set up for an operator (vesk-cli store init "
                                  "--operator)"
                                : "the store's layout could not be read");
        return 1;
    }

    House house(engine, *store, options.house);
    // The desks are moved out of the temporary vector one by one, and all before start(), since
    // the house takes none afterwards.
    for (auto& desk : makeDesks())
        house.addDesk(std::move(desk));
    house.start();
    // Devices offer what needs the house while this keeps being written.
    account::HouseAnnouncer announcer(*store, engine.timers(), log, options.house.database,
                                      store::wallClockMs);
    announcer.start();
    // This is what ends the paced run below: the run is given no end of its own here, so without
    // the poller a signal would be noted and never acted on.
    std::uint64_t watcher = engine.addPoller([&] {
        if (stopping()) engine.quit();
    });
    engine.runPaced(-1);
    engine.removePoller(watcher);
    log.info("stopping with " + std::to_string(house.open()) +
             " requests under way; the next "
             "start takes them up");
    house.stop();
    return 0;
}

int houseMain(const std::vector<std::string>& args) {
    // Help is looked for among all the arguments before any is checked, so it is given even beside
    // options that are wrong or incomplete, on standard output and with status 0.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << kHouseUsage;
            return 0;
        }
    }
    auto options = readHouseOptions(args, std::cerr);
    // Status 2 marks a command line that makes no house, apart from the 1 of a house that could
    // not start.
    if (!options) return 2;
    // The braces zero the flags, so SA_RESTART is not set and a system call that the signal
    // interrupts may return early instead of being resumed.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection that the other end has closed raises SIGPIPE, which by default kills
    // the process. Ignored, it becomes an ordinary write error.
    std::signal(SIGPIPE, SIG_IGN);
    return runHouse(*options, [] { return stopSignal != 0; });
}

}  // namespace vesk::house
