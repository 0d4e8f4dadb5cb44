#pragma once
// Sets a CouchDB-protocol server up for an operator: the server's own rules then keep every money
// write to the house. Ledgers live one to a database that only their player and the house may
// read, the house's collections (withdrawal requests) in a database only the house reads, and
// the shared database refuses a player any document that does not name its own account code.
// docs/operator.md has the layout and what the test server really enforces.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"

namespace vesk::store {

struct StoreSettings;

// The role the house's store user holds, and the role an opened player account holds.
inline constexpr const char* kHouseRole = "house";
inline constexpr const char* kPlayerRole = "player";

// The house's store user for app database `database` ("house.vesk(db)" for "veskDB").
std::string houseUserName(const std::string& database);

// The validation functions and access lists, as stored (tests and docs read them).
std::string sharedValidationFunction();
std::string ledgerDatabaseValidation(const std::string& collection);
std::string houseDatabaseValidation();
std::string usersValidationFunction();
nlohmann::json sharedSecurity();
nlohmann::json ledgerSecurity(const std::string& accountCode);
nlohmann::json houseSecurity();

struct OperatorResult {
    bool ok = false;
    // What was set up or found in place, one line each; on failure the last says why.
    std::vector<std::string> lines;
};

// `store init --operator`, with the server administrator's credential in `admin`. The house's
// store user gets `housePassword`; when it exists already its password is kept if it is this one
// (checked by signing in) and replaced only when `rotateHouse` is set, else the run fails. Runs
// again on a set-up server change nothing. `done` runs once, later on the loop.
void initOperatorServer(const StoreSettings& admin, const std::string& database,
                        const std::string& housePassword, bool rotateHouse, engine::Http& http,
                        engine::TaskQueue& loop, engine::Log& log,
                        std::function<void(const OperatorResult&)> done, long timeoutMs = 15000);

// Opens a signed-up player's account on an operator's server (administrator's credential): the
// role "player" on its store user and its ledger's database with the ledger's rules. A ledger
// database that exists without those rules and holds documents is left alone and reported.
// Idempotent like init.
void openPlayerAccount(const StoreSettings& admin, const std::string& database,
                       const std::string& accountCode, engine::Http& http, engine::TaskQueue& loop,
                       engine::Log& log, std::function<void(const OperatorResult&)> done,
                       long timeoutMs = 15000);

}  // namespace vesk::store

namespace vesk::store {

// A device's sign-up on an operator's server: a store user named `name` with `password`, made
// without credentials. `taken` when the name is someone's already (the server answers such a
// sign-up with 409, or the test server with 403 "only your own user document").
enum class SignUpOutcome { created, taken, failed };
void signUpStoreUser(const std::string& address, const std::string& name,
                     const std::string& password, engine::Http& http, engine::TaskQueue& loop,
                     engine::Log& log, std::function<void(SignUpOutcome, const std::string&)> done,
                     long timeoutMs = 15000);

// Whether the server at `address` wants a credential from a device that has none: an operator's
// server refuses an anonymous reading of the app database (401), a plain one answers. `done`
// gets true, false, or nothing when the server did not answer.
void needsOwnCredential(const std::string& address, const std::string& database, engine::Http& http,
                        engine::TaskQueue& loop, engine::Log& log,
                        std::function<void(std::optional<bool>)> done, long timeoutMs = 15000);

// Whether the server takes this credential: it signs in as that user (true), refuses it
// (false), or did not answer (nothing).
void checkStoreUser(const StoreSettings& settings, engine::Http& http, engine::TaskQueue& loop,
                    engine::Log& log, std::function<void(std::optional<bool>)> done,
                    long timeoutMs = 15000);

}  // namespace vesk::store
