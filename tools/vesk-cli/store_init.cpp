// vesk-cli store init: readies a store for the game. On a CouchDB-protocol server it creates the
// database and the design document that keeps every ledger document insert-only at the server;
// the embedded store needs only its file.
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "store/couch/CouchSetup.h"
#include "store_commands.h"

namespace vesk::cli {
namespace {

constexpr const char* kUsage =
    "store init ADDRESS [DATABASE] [--key-file FILE | --key KEY --secret SECRET]   (DATABASE: "
    "veskDB)";

int storeInit(const std::vector<std::string>& arguments, CommandIo& io) {
    std::vector<std::string> args = arguments;
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "store init")) return 2;
    if (args.empty() || args.size() > 2 || args[0].empty() ||
        (args.size() == 2 && args[1].empty())) {
        io.err << "usage: vesk-cli " << kUsage << "\n";
        return 2;
    }
    settings.address = args[0];
    std::string database = args.size() == 2 ? args[1] : "veskDB";
    engine::Engine engine(engine::EngineConfig{});
    if (settings.address.rfind("sqlite:", 0) == 0) {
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

const StoreSubcommandRegistration reg("init", kUsage, &storeInit);

}  // namespace
}  // namespace vesk::cli
