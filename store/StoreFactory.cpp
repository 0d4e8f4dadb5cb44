/*
 * Picks a storage backend by the prefix of an address, after replacing an empty address with the
 * default file. Keys bound for a hosted server are checked against the address before a client is
 * built. A refusal there gives a store whose requests all fail, while an unknown prefix gives null
 * and an error text.
 */
#include "store/StoreFactory.h"

#include "engine/Files.h"
#include "store/UnavailableStore.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchStore.h"
#include "store/sqlite/SqliteStore.h"

namespace vesk::store {

std::string defaultStoreAddress() {
    return "sqlite:" + (engine::defaultDataDirectory() / "store.sqlite").string();
}

std::unique_ptr<DocumentStore> openDocumentStore(const StoreSettings& settings,
                                                 engine::TaskQueue& loop, engine::Http& http,
                                                 engine::Log& log, std::string* error) {
    // Either arm yields a temporary string, which this reference keeps alive until the function
    // returns.
    const std::string& address =
        settings.address.empty() ? defaultStoreAddress() : settings.address;
    if (address.rfind("sqlite:", 0) == 0) {
        // Dropping the seven characters of the prefix turns "sqlite:/a/b" into the path "/a/b".
        return makeSqliteStore(address.substr(7), loop, error, &log);
    }
    if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0) {
        bool keys = !settings.apiKey.empty() || !settings.secretKey.empty();
        if (keys && !couch::mayCarryCredentials(address)) {
            // Never sent where anyone on the way could read them: the game plays on offline.
            std::string line =
                "the store's keys are sent only over https, or over http to this machine; "
                "not using the store at " +
                address;
            log.info("store: " + line);
            return makeUnavailableStore(loop, line);
        }
        StoreSettings hosted = settings;
        hosted.address = address;
        return makeCouchStore(hosted, http, loop, log, error);
    }
    if (error) *error = "unknown store address (use sqlite:PATH or an http(s) address)";
    return nullptr;
}

}  // namespace vesk::store
