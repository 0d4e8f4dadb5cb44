#pragma once
// Prepares a CouchDB-protocol server for the game: the database and the design document whose
// validation function makes every ledger ("transactions-...") document insert-only at the server.
#include <functional>
#include <string>

#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"

namespace vesk::store {

struct StoreSettings;

// The design document's id and its validation function, as stored.
extern const char* const kCouchDesignId;
std::string ledgerValidationFunction();

// Creates the database (if missing) and writes or refreshes the design document. `done` runs
// once, later on the loop, with a line to show a person.
void initCouchDatabase(const StoreSettings& settings, const std::string& database,
                       engine::Http& http, engine::TaskQueue& loop, engine::Log& log,
                       std::function<void(bool ok, const std::string& message)> done,
                       long timeoutMs = 15000);

}  // namespace vesk::store
