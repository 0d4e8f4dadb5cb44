#pragma once
#include <memory>
#include <string>

#include "engine/Log.h"
#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::store {

// The embedded store: one SQLite file, safe for several processes at once (its folder is made if
// missing). Callbacks are deferred through `loop`, so callers cannot tell it from a network store.
// nullptr (and `error`) when the file cannot be created or opened at all. A file that opens but
// cannot be used now (damaged, not a database, locked too long) still gives a store: each request
// fails cleanly and tries the file again, so the store comes back once the file is usable.
// Documents a list has to pass over (damaged on disk) are named in `log`, when there is one.
std::unique_ptr<DocumentStore> makeSqliteStore(const std::string& path, engine::TaskQueue& loop,
                                               std::string* error, engine::Log* log = nullptr);

}  // namespace vesk::store
