#pragma once
#include <memory>
#include <string>

#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::store {

// Stands in when the configured store cannot be opened: every request fails (on a later loop
// turn, as any store answers), so the game plays on without its online parts.
std::unique_ptr<DocumentStore> makeUnavailableStore(engine::TaskQueue& loop, std::string reason);

}  // namespace vesk::store
