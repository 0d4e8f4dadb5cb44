#pragma once
// The front every backend stands behind: the rules a request's arguments must meet are the same
// whichever backend answers, so they are checked here once, and a backend sees only requests it
// can take. A refused request fails with 400 and kBadArgument on a later loop turn, like any other
// answer. What only one backend cannot take (a hosted database name too long for the server, an
// embedded chosen id of the form its own ids have) that backend still refuses itself.
#include <memory>

#include "engine/Log.h"
#include "engine/TaskQueue.h"
#include "store/DocumentStore.h"

namespace vesk::store {

// `backend` behind the checks; refusals answer on `loop` and are written to `log` when there is
// one.
std::unique_ptr<DocumentStore> withCheckedArguments(std::unique_ptr<DocumentStore> backend,
                                                    engine::TaskQueue& loop, engine::Log* log);

}  // namespace vesk::store
