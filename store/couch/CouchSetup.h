#pragma once
// Prepares a CouchDB-protocol server for the game: the database and the design document whose
// validation function makes every ledger ("transactions-...") document insert-only at the server.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"

namespace vesk::store {

struct StoreSettings;

// The design document's id and its validation function, as stored.
extern const char* const kCouchDesignId;
std::string ledgerValidationFunction();

// The body keys the game looks documents up by (findDocuments), each with an index on the server.
const std::vector<std::string>& couchIndexedKeys();
// The `POST /db/_index` body for the index of one key: on the key, then the id, so that the
// documents holding one value come in the order of their ids.
nlohmann::json couchIndexRequest(const std::string& key);

// Creates the database (if missing) and writes or refreshes the design document. `done` runs
// once, later on the loop, with a line to show a person.
void initCouchDatabase(const StoreSettings& settings, const std::string& database,
                       engine::Http& http, engine::TaskQueue& loop, engine::Log& log,
                       std::function<void(bool ok, const std::string& message)> done,
                       long timeoutMs = 15000);

}  // namespace vesk::store
