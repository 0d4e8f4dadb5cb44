#pragma once
#include <memory>
#include <string>

#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::store {

// How the game reaches its document store. `address` is "sqlite:PATH" for the embedded store (the
// default, one file on this machine) or an "http://" / "https://" address of a CouchDB-protocol
// server. The two keys are the hosted store's credentials; they are never logged.
struct StoreSettings {
    std::string address;
    std::string apiKey;
    std::string secretKey;
};

// The embedded store's default file, in the user's data directory.
std::string defaultStoreAddress();

// Opens the store the address names; nullptr (and `error` set) when the address is not understood
// or the store cannot be opened. The store answers on `loop`, reaches a hosted server through
// `http` and writes its diagnostics to `log`; all three must outlive it.
std::unique_ptr<DocumentStore> openDocumentStore(const StoreSettings& settings,
                                                 engine::TaskQueue& loop, engine::Http& http,
                                                 engine::Log& log, std::string* error);

}  // namespace vesk::store
