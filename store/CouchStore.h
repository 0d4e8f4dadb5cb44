#pragma once
#include <memory>
#include <string>

#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::store {

struct StoreSettings;

// Tuning of the hosted backend; the defaults suit the game.
struct CouchOptions {
    // Every request ends by then, with an answer or a failure.
    long requestTimeoutMs = 15000;
    // Documents per listing request, so no single answer grows with the collection.
    int pageSize = 500;
    // Read-modify-write rounds of mergeKeys (and removeDocument) before a conflict is a failure.
    int conflictAttempts = 10;
};

// The hosted store over the CouchDB HTTP API. nullptr (and `error`) when the address is not a
// usable http(s) address or the keys are malformed.
std::unique_ptr<DocumentStore> makeCouchStore(const StoreSettings& settings, engine::Http& http,
                                              engine::TaskQueue& loop, engine::Log& log,
                                              std::string* error);
std::unique_ptr<DocumentStore> makeCouchStore(const StoreSettings& settings, engine::Http& http,
                                              engine::TaskQueue& loop, engine::Log& log,
                                              std::string* error, const CouchOptions& options);

}  // namespace vesk::store
