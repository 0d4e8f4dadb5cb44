// vesk-cli store: the document store as people who run the game see it. This file owns the word
// "store" and its sub-command registry, and holds "store list": a collection as JSON lines.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "store/DocumentStore.h"
#include "store_commands.h"

namespace vesk::cli {
namespace {

struct Subcommand {
    const char* usage;
    CommandFn fn;
};

std::map<std::string, Subcommand>& subcommands() {
    static std::map<std::string, Subcommand> registry;
    return registry;
}

void printUsage(std::ostream& out) {
    out << "usage:\n";
    for (const auto& [name, sub] : subcommands())
        out << "  vesk-cli " << sub.usage << "\n";
    out << "ADDRESS is sqlite:PATH or an http(s) address; without --store, $VESK_STORE or the "
           "game's own embedded store ("
        << store::defaultStoreAddress() << ").\n";
}

int store(const std::vector<std::string>& args, CommandIo& io) {
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        printUsage(args.empty() ? io.err : io.out);
        return args.empty() ? 2 : 0;
    }
    auto it = subcommands().find(args[0]);
    if (it == subcommands().end()) {
        io.err << "vesk-cli store: unknown sub-command '" << args[0] << "'\n";
        printUsage(io.err);
        return 2;
    }
    return it->second.fn(std::vector<std::string>(args.begin() + 1, args.end()), io);
}

std::string textOf(const std::string& value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One document per line, its fields in the order people read them.
std::string jsonLine(const store::StoredDocument& d) {
    return "{\"documentId\":" + textOf(d.documentId) + ",\"createdTime\":" + textOf(d.createdTime) +
           ",\"updatedTime\":" + textOf(d.updatedTime) +
           ",\"body\":" + d.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

constexpr double kAnswerTimeoutMs = 60000;

int list(const std::vector<std::string>& arguments, CommandIo& io) {
    std::vector<std::string> args = arguments;
    store::StoreSettings settings;
    if (!takeStoreSettings(args, settings, io.err, "store list")) return 2;
    if (args.size() != 2 || args[0].empty() || args[1].empty()) {
        io.err << "usage: vesk-cli store list DATABASE COLLECTION [--store ADDRESS]\n";
        return 2;
    }
    engine::Engine engine(engine::EngineConfig{});
    std::string error;
    auto documentStore = store::openDocumentStore(settings, engine, &error);
    if (!documentStore) {
        io.err << "vesk-cli store list: cannot open the store: " << error << "\n";
        return 2;
    }
    bool answered = false;
    bool listed = false;
    std::vector<store::StoredDocument> documents;
    store::StoreFailure failure;
    documentStore->listDocuments(
        args[0], args[1],
        [&](const std::vector<store::StoredDocument>& docs) {
            documents = docs;
            listed = answered = true;
        },
        [&](const store::StoreFailure& f) {
            failure = f;
            answered = true;
        });
    if (!engine.runUntil([&] { return answered; }, kAnswerTimeoutMs)) {
        io.err << "vesk-cli store list: the store did not answer\n";
        return 1;
    }
    if (!listed) {
        io.err << "vesk-cli store list: " << failure.message << " (error " << failure.appErrorCode
               << ", HTTP " << failure.httpCode << "): " << failure.details << "\n";
        return 1;
    }
    for (const auto& d : documents)
        io.out << jsonLine(d) << "\n";
    return 0;
}

std::string fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

CommandRegistration storeCommand(
    "store", "store list DATABASE COLLECTION [--store ADDRESS]   (all: vesk-cli store help)",
    &store);
StoreSubcommandRegistration listCommand(
    "list", "store list DATABASE COLLECTION [--store ADDRESS]   a collection as JSON lines", &list);

}  // namespace

StoreSubcommandRegistration::StoreSubcommandRegistration(const char* name, const char* usage,
                                                         CommandFn fn) {
    subcommands()[name] = Subcommand{usage, fn};
}

bool takeStoreSettings(std::vector<std::string>& args, store::StoreSettings& settings,
                       std::ostream& err, const std::string& command) {
    settings.address = fromEnv("VESK_STORE");
    settings.apiKey = fromEnv("VESK_STORE_KEY");
    settings.secretKey = fromEnv("VESK_STORE_SECRET");
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* target = a == "--store"    ? &settings.address
                              : a == "--key"    ? &settings.apiKey
                              : a == "--secret" ? &settings.secretKey
                                                : nullptr;
        if (!target) {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) {
            err << "vesk-cli " << command << ": " << a << " needs a value\n";
            return false;
        }
        *target = args[++i];
    }
    if (settings.address.empty()) settings.address = store::defaultStoreAddress();
    args = std::move(rest);
    return true;
}

}  // namespace vesk::cli
