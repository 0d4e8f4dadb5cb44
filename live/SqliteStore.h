#pragma once
#include <memory>
#include <string>

#include "engine/TaskQueue.h"
#include "live/DocumentStore.h"

namespace vesk::live {

// The embedded store: one SQLite file, safe for several processes at once. Callbacks are deferred
// through `loop`, so callers cannot tell it from a network store. nullptr (and `error`) when the
// file cannot be opened.
std::unique_ptr<DocumentStore> makeSqliteStore(const std::string& path, engine::TaskQueue& loop,
                                               std::string* error);

}  // namespace vesk::live
