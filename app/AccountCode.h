#pragma once
// The account code of a first start: drawn from the operating system's randomness (never from
// the deal generator or the clock, so that two installations in the same second do not share a
// ledger), written to the settings file and read back, and only then registered in the store.
#include <functional>
#include <memory>
#include <string>

#include "app/LocalFiles.h"
#include "engine/Lifetime.h"
#include "store/DocumentStore.h"

namespace vesk::app {

// How many codes a first start draws when the store already knows the ones drawn before.
inline constexpr int kAccountCodeDraws = 5;

// Twelve digits, the first one 1 to 9, each uniform, from the operating system's random source;
// empty when the system gives no randomness.
std::string drawAccountCode();

// The registration document's insert; its outcome goes only to the log.
void insertAccountCode(store::DocumentStore& store, const std::string& code, engine::Log& log);

// First start: draws a code, writes the settings file and reads it back. False (no code for this
// run, nothing registered) when no code could be drawn or the file does not hold it. Otherwise
// the store is asked whether the code is already registered: a code it knows is replaced by a new
// draw (at most `kAccountCodeDraws` draws in all), a free one is registered, and when the store
// cannot answer the code is registered anyway. The answers are dropped once `alive` is over.
bool claimAccountCode(const LocalFiles& f, store::DocumentStore& store,
                      std::function<std::string()> draw, engine::LifetimeWatch alive);

// claimAccountCode's two halves, for a first start that must hear from the store before it
// registers: the code written and read back (false as above), and the registration of the code
// the settings file now holds, with its check and new draws.
bool keepNewAccountCode(const LocalFiles& f, const std::string& code);
void registerKeptAccountCode(const LocalFiles& f, store::DocumentStore& store,
                             std::function<std::string()> draw, engine::LifetimeWatch alive);

}  // namespace vesk::app
