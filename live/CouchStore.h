#pragma once
#include <memory>
#include <string>

#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"
#include "live/DocumentStore.h"

namespace vesk::live {

struct StoreSettings;

// The hosted store over the CouchDB HTTP API. nullptr (and `error`) when the address is not a
// usable http(s) address.
std::unique_ptr<DocumentStore> makeCouchStore(const StoreSettings& settings, engine::Http& http,
                                              engine::TaskQueue& loop, engine::Log& log,
                                              std::string* error);

}  // namespace vesk::live
