// vesk-cli store: the document store as people who run the game see it. This file owns the word
// "store" and its sub-command registry, and holds "store list": a collection as JSON lines.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Base64.h"
#include "engine/Engine.h"
#include "store/DocumentStore.h"
#include "store/KeyFile.h"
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
        << store::defaultStoreAddress() << ").\n"
        << kStoreOptionsHelp;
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
    auto documentStore =
        store::openDocumentStore(settings, engine, engine.http(), engine.log(), &error);
    if (!documentStore) {
        io.err << "vesk-cli store list: cannot open the store: " << maskedText(error, settings)
               << "\n";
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
        io.err << "vesk-cli store list: " << maskedText(failure.message, settings) << " (error "
               << failure.appErrorCode << ", HTTP " << failure.httpCode
               << "): " << maskedText(failure.details, settings) << "\n";
        return 1;
    }
    for (const auto& d : documents)
        io.out << jsonLine(d) << "\n";
    return 0;
}

}  // namespace

bool readKeyFile(const std::string& path, store::StoreSettings& settings, std::ostream& err,
                 const std::string& command) {
    store::KeyFileRead read = store::readKeyFile(path, settings);
    if (!read.warning.empty())
        err << "vesk-cli " << command << ": warning: " << read.warning << "\n";
    if (!read.ok) err << "vesk-cli " << command << ": --key-file: " << read.error << "\n";
    return read.ok;
}

namespace {

std::string fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void maskAll(std::string& text, const std::string& secret) {
    if (secret.size() < 4) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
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

const char* const kStoreOptionsHelp =
    "Keys of a hosted store: $VESK_STORE_KEY and $VESK_STORE_SECRET, or --key-file FILE (first "
    "line the key, second the secret; chmod 600), or --key KEY --secret SECRET. Flags show in the "
    "process list (ps) to every user of this machine, and in shell history: prefer the "
    "environment or a key file.\n";

bool takeStoreSettings(std::vector<std::string>& args, store::StoreSettings& settings,
                       std::ostream& err, const std::string& command) {
    settings.address = fromEnv("VESK_STORE");
    settings.apiKey = fromEnv("VESK_STORE_KEY");
    settings.secretKey = fromEnv("VESK_STORE_SECRET");
    std::string keyFile;
    std::optional<std::string> key;
    std::optional<std::string> secret;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        bool known = a == "--store" || a == "--key" || a == "--secret" || a == "--key-file";
        if (!known) {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) {
            err << "vesk-cli " << command << ": " << a << " needs a value\n";
            return false;
        }
        value = args[++i];
        if (a == "--store") {
            settings.address = value;
        } else if (a == "--key") {
            key = value;
        } else if (a == "--secret") {
            secret = value;
        } else {
            keyFile = value;
        }
    }
    if (!keyFile.empty() && !readKeyFile(keyFile, settings, err, command)) return false;
    if (key) settings.apiKey = *key;
    if (secret) settings.secretKey = *secret;
    if (settings.address.empty()) settings.address = store::defaultStoreAddress();
    args = std::move(rest);
    return true;
}

std::string maskedText(const std::string& text, const store::StoreSettings& settings) {
    std::string out = text;
    if (!settings.apiKey.empty() || !settings.secretKey.empty())
        maskAll(out, engine::base64Encode(settings.apiKey + ":" + settings.secretKey));
    maskAll(out, settings.apiKey);
    maskAll(out, settings.secretKey);
    // An address may carry its own user and password: http://user:password@host/...
    auto scheme = settings.address.find("://");
    if (scheme != std::string::npos) {
        auto hostEnd = settings.address.find('/', scheme + 3);
        auto authority = settings.address.substr(
            scheme + 3, hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme - 3);
        auto at = authority.rfind('@');
        if (at != std::string::npos) maskAll(out, authority.substr(0, at));
    }
    constexpr std::size_t kLongest = 1000;
    if (out.size() > kLongest) out = out.substr(0, kLongest) + "...";
    for (char& c : out) {
        if (c < ' ' || c > '~') c = '?';
    }
    return out;
}

}  // namespace vesk::cli
