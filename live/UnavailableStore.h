#pragma once
#include <memory>
#include <string>

#include "engine/TaskQueue.h"
#include "live/DocumentStore.h"

namespace vesk::live {

// Stands in when the configured store cannot be opened: every request fails (on a later loop
// turn, as any store answers), so the game plays on without its online parts.
std::unique_ptr<DocumentStore> makeUnavailableStore(engine::TaskQueue& loop, std::string reason);

}  // namespace vesk::live
