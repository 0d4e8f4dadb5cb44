#pragma once
// A claim: one document inserted under an id made from what is claimed, so that of everyone who
// claims the same thing exactly one holds it. The store refuses a second insert under a taken id
// unless its body is equal, so a claimant that sends its own claim again (its answer was lost)
// still holds it, and any other claimant is told who does.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/DocumentStore.h"

namespace vesk::account {

struct ClaimResult {
    enum class Outcome {
        held,    // the claim is ours (first insert, or a repeat of our own)
        taken,   // another body holds the id: `holder` is it
        unknown  // the store could not say; claiming again with the same body is safe
    };
    Outcome outcome = Outcome::unknown;
    nlohmann::json holder;  // the body that holds a taken claim
    std::string reason;     // why the outcome is unknown, for the log
};

// A claim id for `key` in the form every backend takes as a chosen id: `prefix`, then the key
// with every byte outside A-Z a-z 0-9 '-' '_' written as '.' and two hex digits (one to one, so
// two keys never share an id). Nothing when the id would be longer than the stores take.
std::optional<std::string> claimId(const std::string& prefix, const std::string& key);

// Inserts `body` under `id` in `collection`; `done` gets the outcome on a later loop turn.
void claimById(store::DocumentStore& store, const std::string& database,
               const std::string& collection, const std::string& id, const nlohmann::json& body,
               std::function<void(const ClaimResult&)> done);

}  // namespace vesk::account
