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
    // Rounds after a conflict wait a random while first, growing with each round, so that many
    // writers of one document spread out instead of colliding again.
    int conflictAttempts = 40;
    // The longest such wait, in milliseconds.
    long conflictBackoffMaxMs = 400;
    // A listing or query of more pages than this, or that takes longer than this, fails as a
    // whole: a server that keeps sending pages cannot hold it for ever.
    int maxPages = 5000;
    long listingTimeoutMs = 300000;
    // The largest answer the store parses; a page over it is asked for again in smaller pages,
    // down to single documents, and a single document over it is passed over.
    std::size_t maxAnswerBytes = 4u * 1024u * 1024u;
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
