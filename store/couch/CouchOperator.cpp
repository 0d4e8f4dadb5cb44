/*
 * Prepares a CouchDB server so that players, the house and each ledger get their own read and
 * write rights, and lets a device sign up or test a credential. The set-up calls queue steps in a
 * shared Run, where each step sends a request and its callback either starts the next step or ends
 * the run with the lines reported so far. Steps compare before they write, so a repeated run
 * mostly reports things unchanged. The remaining calls send one request each and turn its status
 * into an outcome. Outcomes reach the caller through a callback on a later loop turn.
 */
#include "store/couch/CouchOperator.h"

#include <memory>

#include "store/StoreFactory.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"
#include "store/couch/CouchSetup.h"

namespace vesk::store {

using nlohmann::json;

namespace {

// Ledger documents and withdrawal requests are only ever inserted (the same rule the plain
// store's guard keeps, here for the house too).
const char* const kInsertOnly = R"JS(
  if (oldDoc) throw({forbidden: 'these documents are never changed or deleted'});
  if (newDoc._deleted) throw({forbidden: 'these documents are never deleted'});
  if (newDoc._rev && String(newDoc._rev).indexOf('1-') !== 0)
    throw({forbidden: 'these documents are only inserted'});
)JS";

// Dumping a JSON string gives a quoted, escaped literal that JavaScript reads as the same text, so
// a value placed in a rule cannot end its string early. The range start of
// transactions-123456789012 becomes "transactions-123456789012:" with its quotes.
std::string jsText(const std::string& text) {
    return json(text).dump();
}

}  // namespace

// For veskDB this gives house.vesk(db). The dot and letters keep it outside the 12-digit form that
// sign-ups must use, so no account code can equal it.
std::string houseUserName(const std::string& database) {
    return "house." + couch::databaseName(database);
}

// Players: signed in, opened ("player"), and writing only what names them. A claim removes
// another's game request, so a request's removal is any player's; registrations stay as written.
// What the house tells devices ("house..." collections) is the house's alone.
std::string sharedValidationFunction() {
    // The order of the tests carries the rules. Ledger and house records are refused first, even
    // from the administrator. A gameMove is judged before the general pass for the house, so its
    // shape binds the house too: game G, hand 1, counter 3 must be stored as gameMove:G-1-3 with
    // dealer true, since 3 is odd. Only then does the house pass freely and a player's write get
    // tested for the names in it. Names are compared as ordered lists, so swapping the two players
    // of a game is refused as well.
    return R"JS(function (newDoc, oldDoc, userCtx, secObj) {
  var id = newDoc._id || (oldDoc && oldDoc._id) || '';
  var roles = userCtx.roles || [];
  var admin = roles.indexOf('_admin') !== -1;
  function starts(p) { return id.indexOf(p) === 0; }
  if (starts('transactions-') || starts('withdrawalRequest:') || starts('withdrawalPaid:') ||
      starts('debitClaim:') || starts('paymentClaims:') || starts('houseJournal:') ||
      starts('withdrawalJournal:'))
    throw({forbidden: 'ledgers and the house records live in databases of their own'});
  if (starts('storeLayout:')) {
    if (!admin) throw({forbidden: 'only the administrator writes the layout'});
    return;
  }
  var house = admin || roles.indexOf('house') !== -1;
  if (starts('houseAnnouncement:')) {
    if (!house) throw({forbidden: 'only the house announces itself'});
    return;
  }
  if (starts('house')) {
    if (!house) throw({forbidden: 'only the house writes what the house tells'});
    return;
  }
  if (starts('gameMove:')) {
    // A live game's transcript: each move once, by its mover, under the id its keys make. Whose
    // turn it was and whether the move fits the cards is the house's to judge by replay.
    if (oldDoc || newDoc._deleted) throw({forbidden: 'a move is never changed or removed'});
    var m = newDoc.body;
    if (!m || typeof m !== 'object') throw({forbidden: 'a move has a body'});
    if (!house) {
      if (!userCtx.name) throw({unauthorized: 'sign in first'});
      if (roles.indexOf('player') === -1)
        throw({forbidden: 'this account is not open on this server'});
      if (m.accountCode !== userCtx.name) throw({forbidden: 'a player writes only its own moves'});
    }
    if (typeof m.accountCode !== 'string' || typeof m.opponentCode !== 'string' ||
        m.accountCode === m.opponentCode)
      throw({forbidden: 'a move names its mover and the other player'});
    function whole(v) { return typeof v === 'number' && Math.floor(v) === v; }
    if (!whole(m.hand) || m.hand < 1 || !whole(m.statusIndex) || m.statusIndex < 2)
      throw({forbidden: 'a move counts hands from 1 and moves from 2'});
    if (typeof m.gameID !== 'string' ||
        id !== 'gameMove:' + m.gameID + '-' + m.hand + '-' + m.statusIndex)
      throw({forbidden: 'a move is stored under its game, hand and counter'});
    if (typeof m.dealer !== 'boolean' || (m.statusIndex % 2 === 1) !== m.dealer)
      throw({forbidden: 'the dealer moves on odd counters, the other player on even ones'});
    return;
  }
  if (house) return;
  if (!userCtx.name) throw({unauthorized: 'sign in first'});
  if (roles.indexOf('player') === -1) throw({forbidden: 'this account is not open on this server'});
  var me = userCtx.name;
  function names(doc) {
    var b = doc && doc.body, out = [];
    if (!b || typeof b !== 'object') return out;
    if (typeof b.accountCode === 'string') out.push(b.accountCode);
    if (starts('game-') && typeof b.opponentCode === 'string') out.push(b.opponentCode);
    return out;
  }
  function mine(doc) { return names(doc).indexOf(me) !== -1; }
  if (newDoc._deleted) {
    if (!oldDoc) throw({forbidden: 'nothing to remove'});
    if (starts('accountCode:')) throw({forbidden: 'registrations are kept'});
    if (starts('gameRequest-')) return;
    if (!mine(oldDoc)) throw({forbidden: 'a player removes only its own documents'});
    return;
  }
  if (!mine(newDoc))
    throw({forbidden: 'a player writes only documents that name its own account code'});
  if (starts('game-')) {
    // "YES" is the poster's acceptance, and on it the house takes both stakes: a claimant must
    // not be able to give it in the poster's name, neither at creation nor later.
    var ready = newDoc.body.opponentReady;
    var was = oldDoc && oldDoc.body && typeof oldDoc.body === 'object' ? oldDoc.body.opponentReady
                                                                       : undefined;
    if (!oldDoc && ready !== undefined && ready !== 'NO')
      throw({forbidden: 'a game is opened waiting for the poster'});
    if (ready === 'YES' && was !== 'YES' && newDoc.body.opponentCode !== me)
      throw({forbidden: 'only the poster accepts a game'});
  }
  if (oldDoc) {
    if (starts('accountCode:')) throw({forbidden: 'registrations are kept as written'});
    if (!mine(oldDoc) || JSON.stringify(names(oldDoc)) !== JSON.stringify(names(newDoc)))
      throw({forbidden: 'a document keeps the players it names'});
  }
})JS";
}

// Builds the rule from three tests in a row: the writer's role, the id's prefix, then the
// insert-only text. The prefix includes the separator, so a ledger whose name merely begins with
// this one does not match. The insert-only part has no exception for the administrator or the
// house.
std::string ledgerDatabaseValidation(const std::string& collection) {
    return "function (newDoc, oldDoc, userCtx, secObj) {\n"
           "  var roles = userCtx.roles || [];\n"
           "  if (roles.indexOf('_admin') === -1 && roles.indexOf('house') === -1)\n"
           "    throw({forbidden: 'only the house writes ledgers'});\n"
           "  var id = newDoc._id || (oldDoc && oldDoc._id) || '';\n"
           "  if (id.indexOf(" +
           jsText(couch::rangeStart(collection)) +
           ") !== 0)\n"
           "    throw({forbidden: 'this database holds one ledger'});" +
           kInsertOnly + "}";
}

// The early return splits the house's collections in two. Withdrawal requests and their paid
// records fall through to the insert-only text, while documents of other collections leave before
// it and may be changed or deleted by the house. A new collection that must never change has to be
// added to that condition.
std::string houseDatabaseValidation() {
    // The explicit string is needed because the joined literals and kInsertOnly are both character
    // pointers, which C++ cannot add together.
    return std::string(
               "function (newDoc, oldDoc, userCtx, secObj) {\n"
               "  var roles = userCtx.roles || [];\n"
               "  if (roles.indexOf('_admin') === -1 && roles.indexOf('house') === -1)\n"
               "    throw({forbidden: 'only the house writes here'});\n"
               "  var id = newDoc._id || (oldDoc && oldDoc._id) || '';\n"
               "  if (id.indexOf('withdrawalRequest:') !== 0 && id.indexOf('withdrawalPaid:') !== "
               "0)\n"
               "    return;") +
           kInsertOnly + "}";
}

// Sign-ups take an account code's name, so a name taken is a code taken, and no one signs up as
// the house.
std::string usersValidationFunction() {
    // The administrator leaves before the name test, which is what lets ensureHouse write a user
    // whose name is not an account code. Everyone else needs exactly 12 digits with no leading
    // zero, the same form openPlayerAccount demands: 123456789012 passes, 012345678901 does not.
    return R"JS(function (newDoc, oldDoc, userCtx, secObj) {
  if ((userCtx.roles || []).indexOf('_admin') !== -1) return;
  if (!/^org\.couchdb\.user:[1-9][0-9]{11}$/.test(newDoc._id || ''))
    throw({forbidden: 'store users sign up under an account code'});
})JS";
}

// With roles listed under members the database is not public: a signed-up user without the player
// role cannot read it until openPlayerAccount grants that role. The rules above test the literal
// words 'house' and 'player', so both constants must hold that same text. The empty lists are
// spelled json::array() because empty braces would give null.
json sharedSecurity() {
    return {{"admins", {{"names", json::array()}, {"roles", json::array()}}},
            {"members", {{"names", json::array()}, {"roles", {kHouseRole, kPlayerRole}}}}};
}

// CouchDB admits a member by name or by role, so the ledger of 123456789012 is readable by that
// one user and by whoever holds the house role. The account code works as a user name here because
// sign-ups use the code as their name.
json ledgerSecurity(const std::string& accountCode) {
    json names = json::array();
    // The house's own ledger has no player to read it.
    if (accountCode != "house") names.push_back(accountCode);
    return {{"admins", {{"names", json::array()}, {"roles", json::array()}}},
            {"members", {{"names", names}, {"roles", {kHouseRole}}}}};
}

// Passing "house" leaves the names list empty, so the house role is the sole way in besides the
// server's administrator.
json houseSecurity() {
    return ledgerSecurity("house");
}

namespace {

// Server names may hold characters that are not plain in a path: vesk(db) becomes /vesk%28db%29,
// and the '+' of a ledger or house database becomes %2B.
std::string dbPathOf(const std::string& serverName) {
    return "/" + couch::urlEncode(serverName);
}

// CouchDB keys its users by the prefix org.couchdb.user: followed by the name. The whole id is
// encoded as one segment, colon included, and must agree with the _id in the document being
// written.
std::string userPath(const std::string& name) {
    return "/_users/" + couch::urlEncode("org.couchdb.user:" + name);
}

// One set-up job and all it needs between answers. Each queued step captures a shared pointer to
// the run, so the run keeps itself alive through its own list until finish empties it. `client`
// signs in as the administrator; `house` signs in with the house's key and is set only by
// initOperatorServer.
struct Run {
    std::unique_ptr<couch::Client> client;
    std::unique_ptr<couch::Client> house;
    std::vector<std::function<void()>> steps;
    std::size_t next = 0;
    OperatorResult result;
    std::function<void(const OperatorResult&)> done;

    // Starts the next queued step, or reports success when none is left. A callback calls this
    // once after its work is done, and never after fail: by then the list is empty while `next` is
    // above zero, so the end test would not match and the index would lie outside the list.
    void step() {
        if (next == steps.size()) {
            result.ok = true;
            finish();
            return;
        }
        // The step is copied out of the list, so it and the run it captures stay alive during the
        // call even if the list is cleared meanwhile.
        auto s = steps[next++];
        s();
    }
    // Failure lines are added after those of the finished steps, so the caller sees how far the
    // run got. What was already written on the server stays there; nothing is rolled back.
    void fail(const std::string& what, const couch::Answer& a) {
        result.ok = false;
        result.lines.push_back(couch::Client::failure(what, a).message);
        finish();
    }
    void fail(const std::string& line) {
        result.ok = false;
        result.lines.push_back(line);
        finish();
    }
    void finish() {
        // The callback is taken out before it is called, so a second finish would find none and
        // report nothing. It receives a reference to the run's own result, so a caller that needs
        // the lines later has to copy them.
        auto callback = std::move(done);
        done = nullptr;
        // The steps hold the run; letting them go ends it once its last answer is delivered.
        auto held = std::move(steps);
        steps.clear();
        if (callback) callback(result);
    }
    void line(const std::string& text) { result.lines.push_back(text); }
};

using RunPtr = std::shared_ptr<Run>;

// Queues the creation and sends nothing yet. CouchDB answers 412 when a database of that name
// exists, and this counts as success so that an already prepared server can be set up again.
void ensureDatabase(const RunPtr& run, const std::string& name) {
    run->steps.push_back([run, name] {
        run->client->send("PUT", dbPathOf(name), std::nullopt, [run, name](couch::Answer& a) {
            if (a.ok()) {
                run->line("database " + name + ": created");
            } else if (a.status == 412) {
                run->line("database " + name + ": in place");
            } else {
                run->fail("creating database " + name, a);
                return;
            }
            run->step();
        });
    });
}

// Reads `path`; writes `desired` when what is there differs in the keys `desired` holds (a
// document keeps its revision).
void ensureJson(const RunPtr& run, const std::string& path, json desired, const std::string& what) {
    run->steps.push_back([run, path, desired, what] {
        run->client->send(
            "GET", path, std::nullopt, [run, path, desired, what](couch::Answer& got) {
                // The written document is made of the desired keys plus the revision, so extra
                // keys found on the server are dropped when a write happens, although they do not
                // cause one.
                json write = desired;
                if (got.ok() && got.parsed && got.json.is_object()) {
                    // Only keys in `desired` are compared. A stored document with the same
                    // language and rule but also a _rev counts as the same; a changed rule text
                    // makes it differ and leads to a write.
                    bool same = true;
                    for (auto it = desired.begin(); it != desired.end(); ++it) {
                        auto there = got.json.find(it.key());
                        if (there == got.json.end() || *there != it.value()) same = false;
                    }
                    if (same) {
                        run->line(what + ": unchanged");
                        run->step();
                        return;
                    }
                    // CouchDB refuses an update that lacks the current revision. A _security
                    // object carries none, so the key is added only when the answer had one.
                    auto rev = got.json.find("_rev");
                    // Besides a readable object, only a 404 leads on to the write, as a first
                    // creation. Other answers, a 200 with an unreadable body among them, end the
                    // run rather than overwrite something unknown.
                    if (rev != got.json.end()) write["_rev"] = *rev;
                } else if (got.status != 404) {
                    run->fail("reading " + what, got);
                    return;
                }
                run->client->send("PUT", path, write, [run, what](couch::Answer& put) {
                    if (!put.ok()) {
                        run->fail("writing " + what, put);
                        return;
                    }
                    run->line(what + ": set");
                    run->step();
                });
            });
    });
}

json designDocument(const std::string& id, const std::string& validation) {
    return {{"_id", id}, {"language", "javascript"}, {"validate_doc_update", validation}};
}

// Queues two steps, read access first and the write rule second. The database must exist by then,
// so the matching ensureDatabase has to be queued earlier.
void ensureRules(const RunPtr& run, const std::string& db, const json& security,
                 const std::string& validation) {
    ensureJson(run, dbPathOf(db) + "/_security", security, "access of " + db);
    ensureJson(run, dbPathOf(db) + "/_design/vesk", designDocument("_design/vesk", validation),
               "rules of " + db);
}

// Queued ahead of the other steps, so that a wrong credential ends the run before anything is
// written.
void checkAdministrator(const RunPtr& run) {
    run->steps.push_back([run] {
        run->client->send("GET", "/_session", std::nullopt, [run](couch::Answer& a) {
            // A successful status alone proves little, since /_session also answers a request that
            // is not signed in. The decision rests on finding _admin among the roles, and a
            // missing or oddly shaped userCtx leaves it false.
            bool admin = false;
            if (a.ok() && a.parsed && a.json.is_object() && a.json.contains("userCtx")) {
                const json& ctx = a.json["userCtx"];
                if (ctx.contains("roles") && ctx["roles"].is_array()) {
                    for (const auto& r : ctx["roles"])
                        if (r == "_admin") admin = true;
                }
            }
            if (!admin) {
                // Two different failures share this branch: a successful answer without the role
                // gets the plain sentence, and an unsuccessful one gets the client's own
                // description of what went wrong.
                run->fail(a.ok() ? "the credential given is not the server's administrator"
                                 : couch::Client::failure("signing in", a).message);
                return;
            }
            run->step();
        });
    });
}

// A document that is no object, or whose roles are missing or not a list, counts as not holding
// the role instead of raising an error.
bool holdsRole(const json& doc, const std::string& role) {
    if (!doc.is_object() || !doc.contains("roles") || !doc["roles"].is_array()) return false;
    for (const auto& r : doc["roles"])
        if (r == role) return true;
    return false;
}

// The house's user: made with the given password, or found signing in with it.
void ensureHouse(const RunPtr& run, const std::string& name, const std::string& password,
                 bool rotate) {
    // Four outcomes are possible for an existing or missing user: 404 creates it, rotate replaces
    // it with the new password, a sign-in with the given password keeps it, and a failed sign-in
    // ends the run so that a password in use elsewhere is not overwritten unasked.
    run->steps.push_back([run, name, password, rotate] {
        run->client->send(
            "GET", userPath(name), std::nullopt, [run, name, password, rotate](couch::Answer& got) {
                json user = {{"_id", "org.couchdb.user:" + name},
                             {"name", name},
                             {"type", "user"},
                             {"roles", {kHouseRole}},
                             {"password", password}};
                // Shared by the three cases that write. It takes its document by value, and the
                // caller decides whether that document carries a _rev: a new user has none, an
                // existing one must have it.
                auto write = [run, name](json doc, std::string done) {
                    run->client->send("PUT", userPath(name), doc,
                                      [run, name, done](couch::Answer& put) {
                                          if (!put.ok()) {
                                              run->fail("writing the house's user " + name, put);
                                              return;
                                          }
                                          run->line("house user " + name + ": " + done);
                                          run->step();
                                      });
                };
                if (got.status == 404) {
                    write(user, "created (role house)");
                    return;
                }
                if (!got.ok() || !got.parsed || !got.json.is_object()) {
                    run->fail("reading the house's user " + name, got);
                    return;
                }
                // Copied because the sign-in check below needs it in a later callback, after this
                // answer is gone.
                json found = got.json;
                if (rotate) {
                    // Rotation sends the freshly built document under the old revision, so the
                    // house role becomes the user's only role and earlier extra fields are not
                    // carried over.
                    user["_rev"] = found.value("_rev", "");
                    write(user, "new password (role house)");
                    return;
                }
                // Kept only when the key file holds its password: signing in says so.
                run->house->send(
                    "GET", "/_session", std::nullopt,
                    [run, name, found, write](couch::Answer& a) mutable {
                        // The name is read with a null JSON default because CouchDB gives a null
                        // name when nobody is signed in. A null compares unequal to the house's
                        // name, whereas reading it as a string would throw.
                        bool signedIn = a.ok() && a.parsed && a.json.is_object() &&
                                        a.json.contains("userCtx") &&
                                        a.json["userCtx"].value("name", json()) == name;
                        if (!signedIn) {
                            run->fail("the house's user " + name +
                                      " exists and the house key file does not hold its "
                                      "password (--rotate-house-key gives it a new one)");
                            return;
                        }
                        if (holdsRole(found, kHouseRole)) {
                            run->line("house user " + name + ": unchanged");
                            run->step();
                            return;
                        }
                        found["roles"].push_back(kHouseRole);
                        // The document goes back as it was read, revision and stored password
                        // fields included, with one role added, so the password keeps working.
                        write(found, "role house given back");
                    });
            });
    });
}

// Takes `done` by reference and moves it exactly once, either into the run or into the posted
// failure. After a null return the caller must simply leave, as the failure is already on its way.
RunPtr makeRun(const StoreSettings& admin, engine::Http& http, engine::TaskQueue& loop,
               engine::Log& log, std::function<void(const OperatorResult&)>& done, long timeoutMs) {
    auto run = std::make_shared<Run>();
    std::string error;
    run->client = couch::Client::make(admin, http, log, timeoutMs, &error);
    if (!run->client) {
        // Posted instead of called directly, so the caller's callback never runs inside the call
        // that started the job.
        loop.post([done = std::move(done), error] {
            if (done) done(OperatorResult{false, {error}});
        });
        return nullptr;
    }
    run->done = std::move(done);
    return run;
}

}  // namespace

void initOperatorServer(const StoreSettings& admin, const std::string& database,
                        const std::string& housePassword, bool rotateHouse, engine::Http& http,
                        engine::TaskQueue& loop, engine::Log& log,
                        std::function<void(const OperatorResult&)> done, long timeoutMs) {
    // For veskDB the three names are vesk(db), vesk(db)+house and vesk(db)+transactions-house. The
    // collection withdrawalRequest serves as one example of the house's collections, which all
    // share a database. An empty name means empty or too long, and is refused before any request.
    std::string shared = couch::databaseName(database);
    std::string house = couch::operatorDatabaseName(database, "withdrawalRequest");
    std::string houseLedger = couch::operatorDatabaseName(database, "transactions-house");
    if (shared.empty() || house.empty() || houseLedger.empty()) {
        loop.post([done = std::move(done)] {
            if (done) done(OperatorResult{false, {"bad database name"}});
        });
        return;
    }
    RunPtr run = makeRun(admin, http, loop, log, done, timeoutMs);
    if (!run) return;
    std::string houseName = houseUserName(database);
    StoreSettings houseSettings{admin.address, houseName, housePassword};
    std::string error;
    // A second client with the house's own key, used only by ensureHouse to learn whether that key
    // signs in. The error is posted with the run captured, which keeps the run alive until it has
    // reported.
    run->house = couch::Client::make(houseSettings, http, log, timeoutMs, &error);
    if (!run->house) {
        loop.post([run, error] { run->fail("the house's credential: " + error); });
        return;
    }
    // These calls only queue; the order here is the order of the requests. Databases come before
    // their rules because the rules are stored inside them.
    checkAdministrator(run);
    ensureDatabase(run, shared);
    ensureDatabase(run, house);
    ensureDatabase(run, houseLedger);
    ensureRules(run, shared, sharedSecurity(), sharedValidationFunction());
    ensureRules(run, house, houseSecurity(), houseDatabaseValidation());
    ensureRules(run, houseLedger, ledgerSecurity("house"),
                ledgerDatabaseValidation("transactions-house"));
    for (const std::string& key : couchIndexedKeys()) {
        json index = couchIndexRequest(key);
        std::string path = dbPathOf(shared) + "/_index";
        // The request, path and key are captured by copy, since the steps run after this loop and
        // its variables are gone.
        run->steps.push_back([run, index, path, key] {
            run->client->send("POST", path, index, [run, key](couch::Answer& a) {
                if (!a.ok()) {
                    run->fail("making the index of " + key, a);
                    return;
                }
                // The server accepts an index that is already there and says so in `result`, so
                // only the word "created" counts as new and any other accepted answer is reported
                // as unchanged.
                bool made =
                    a.parsed && a.json.is_object() && a.json.value("result", "") == "created";
                run->line("index of " + key + ": " + (made ? "created" : "unchanged"));
                run->step();
            });
        });
    }
    // A fixed stamp keeps the layout document identical from run to run. With the real time,
    // ensureJson would find a difference and write a new revision each time.
    std::string now = "1970-01-01T00:00:00.000Z";
    // Queued after the databases, rules and indexes, and a failed step stops the run, so a device
    // that reads this document finds those in place. The colon of storeLayout:operator is encoded
    // as %3A in the path.
    ensureJson(run,
               dbPathOf(shared) + "/" +
                   couch::urlEncode(couch::documentId(couch::kLayoutCollection, couch::kLayoutId)),
               {{"body", {{"layout", "operator"}}}, {"createdTime", now}, {"updatedTime", now}},
               "layout document (devices read it)");
    ensureJson(run, "/_users/_design/vesk-names",
               designDocument("_design/vesk-names", usersValidationFunction()),
               "sign-up rule of _users");
    ensureHouse(run, houseName, housePassword, rotateHouse);
    // Sends the first request. From here each answer drives the next step, and this function
    // returns at once.
    run->step();
}

void openPlayerAccount(const StoreSettings& admin, const std::string& database,
                       const std::string& accountCode, engine::Http& http, engine::TaskQueue& loop,
                       engine::Log& log, std::function<void(const OperatorResult&)> done,
                       long timeoutMs) {
    // The length is tested first, so looking at the first character is valid even for an empty
    // code. 123456789012 passes; 012345678901 and 12345678901a are refused before they can become
    // part of a database name.
    bool code = accountCode.size() == 12 && accountCode[0] >= '1' && accountCode[0] <= '9' &&
                accountCode.find_first_not_of("0123456789") == std::string::npos;
    std::string collection = "transactions-" + accountCode;
    std::string ledger = couch::operatorDatabaseName(database, collection);
    if (!code || ledger.empty()) {
        loop.post([done = std::move(done)] {
            if (done) done(OperatorResult{false, {"an account code is 12 digits, not 0 first"}});
        });
        return;
    }
    RunPtr run = makeRun(admin, http, loop, log, done, timeoutMs);
    if (!run) return;
    checkAdministrator(run);
    // The user must have signed up already: a 404 ends the run here and no user is created. A user
    // who already holds the role passes straight on, so a run that stopped at the ledger can be
    // repeated.
    run->steps.push_back([run, accountCode] {
        run->client->send(
            "GET", userPath(accountCode), std::nullopt, [run, accountCode](couch::Answer& got) {
                if (!got.ok() || !got.parsed || !got.json.is_object()) {
                    run->fail("reading the store user " + accountCode + " (signed up?)", got);
                    return;
                }
                if (holdsRole(got.json, kPlayerRole)) {
                    run->line("store user " + accountCode + ": open");
                    run->step();
                    return;
                }
                // The whole document is written back, not just the roles, because a PUT replaces
                // it; this keeps the _rev the server asks for and the stored password fields.
                json user = got.json;
                if (!user.contains("roles") || !user["roles"].is_array())
                    user["roles"] = json::array();
                user["roles"].push_back(kPlayerRole);
                run->client->send("PUT", userPath(accountCode), user,
                                  [run, accountCode](couch::Answer& put) {
                                      if (!put.ok()) {
                                          run->fail("opening the store user " + accountCode, put);
                                          return;
                                      }
                                      run->line("store user " + accountCode + ": opened (player)");
                                      run->step();
                                  });
            });
    });
    ensureDatabase(run, ledger);
    // A database made by someone else before its rules were there may hold planted documents:
    // those are not given the ledger's name.
    run->steps.push_back([run, ledger] {
        run->client->send(
            "GET", dbPathOf(ledger) + "/_security", std::nullopt,
            [run, ledger](couch::Answer& sec) {
                bool ours =
                    sec.ok() && sec.parsed && sec.json.is_object() && sec.json.contains("members");
                if (ours) {
                    run->step();
                    return;
                }
                // Two rows are enough to decide. At most one of them can be the ledger's own rule
                // document, so if any other document exists, at least one of the rows shows it.
                run->client->send(
                    "GET", dbPathOf(ledger) + "/_all_docs?limit=2", std::nullopt,
                    [run, ledger](couch::Answer& all) {
                        if (!all.ok() || !all.parsed || !all.json.is_object()) {
                            run->fail("reading " + ledger, all);
                            return;
                        }
                        const json& rows = all.json.value("rows", json::array());
                        for (const auto& r : rows) {
                            // A row without an id reads as empty text and counts as a foreign
                            // document, which stops the run.
                            if (r.value("id", "") != "_design/vesk") {
                                run->fail("database " + ledger +
                                          " holds documents but not the ledger's rules; look at "
                                          "it before opening the account");
                                return;
                            }
                        }
                        run->step();
                    });
            });
    });
    // The player's code goes into the read access and the full collection name into the write
    // rule: for 123456789012, that user may read, and only ids starting with
    // transactions-123456789012: may be inserted by the house.
    ensureRules(run, ledger, ledgerSecurity(accountCode), ledgerDatabaseValidation(collection));
    run->step();
}

}  // namespace vesk::store

namespace vesk::store {

void signUpStoreUser(const std::string& address, const std::string& name,
                     const std::string& password, engine::Http& http, engine::TaskQueue& loop,
                     engine::Log& log, std::function<void(SignUpOutcome, const std::string&)> done,
                     long timeoutMs) {
    // Unlike the set-up calls, this one and the two below call `done` without testing it, so it
    // must not be empty.
    std::string error;
    std::shared_ptr<couch::Client> client =
        couch::Client::make(StoreSettings{address, {}, {}}, http, log, timeoutMs, &error);
    // The client has no keys here, so the password in the body needs its own test of the address:
    // https or a loopback host. The message is replaced only when a client was made, which keeps
    // the client's own reason otherwise.
    if (!client || !couch::mayCarryCredentials(address)) {
        if (client) error = "a password is sent only over https, or over http to this machine";
        loop.post([done = std::move(done), error] { done(SignUpOutcome::failed, error); });
        return;
    }
    // The password travels in the body, never in a log line.
    log.addSecret(password);
    // Roles start empty, so a new user can sign in but has no access to the shared database until
    // openPlayerAccount adds the player role.
    json user = {{"_id", "org.couchdb.user:" + name},
                 {"name", name},
                 {"type", "user"},
                 {"roles", json::array()},
                 {"password", password}};
    // The callback holds the client because destroying a client drops its pending callbacks;
    // without that capture the client would end with this function and `done` would never run.
    client->send(
        "PUT", "/_users/" + couch::urlEncode("org.couchdb.user:" + name), user,
        [client, done = std::move(done)](couch::Answer& a) {
            if (a.ok()) {
                // A name in use shows up as 409, or as a 403 whose reason speaks of one's "own
                // user" document. Another 403, such as the sign-up rule's refusal of a name that
                // is not an account code, counts as failed.
                done(SignUpOutcome::created, {});
            } else if (a.status == 409 ||
                       (a.status == 403 && a.errorWord() == "forbidden" &&
                        a.json.value("reason", "").find("own user") != std::string::npos)) {
                done(SignUpOutcome::taken, {});
            } else {
                done(SignUpOutcome::failed, couch::Client::failure("signing up", a).message);
            }
        });
}

// Asks for the database without credentials and judges by the status: 401 gives true, and other
// answers below 500, such as 200 or 404, give false. No value means the question could not be
// settled.
void needsOwnCredential(const std::string& address, const std::string& database, engine::Http& http,
                        engine::TaskQueue& loop, engine::Log& log,
                        std::function<void(std::optional<bool>)> done, long timeoutMs) {
    std::string error;
    std::shared_ptr<couch::Client> client =
        couch::Client::make(StoreSettings{address, {}, {}}, http, log, timeoutMs, &error);
    std::string db = couch::databaseName(database);
    if (!client || db.empty()) {
        loop.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    client->send("GET", "/" + couch::urlEncode(db), std::nullopt,
                 [client, done = std::move(done)](couch::Answer& a) {
                     // Status 0 means no HTTP answer arrived, and 500 or above means the server
                     // itself failed; neither tells whether a credential is needed.
                     if (a.status == 0 || a.status >= 500) {
                         done(std::nullopt);
                         return;
                     }
                     done(a.status == 401);
                 });
}

// Gives true when the server names this user as signed in, false when the credential is refused or
// unusable, and no value when the answer does not tell, so a caller can keep a network failure
// apart from a wrong password.
void checkStoreUser(const StoreSettings& settings, engine::Http& http, engine::TaskQueue& loop,
                    engine::Log& log, std::function<void(std::optional<bool>)> done,
                    long timeoutMs) {
    std::string error;
    std::shared_ptr<couch::Client> client =
        couch::Client::make(settings, http, log, timeoutMs, &error);
    if (!client) {
        loop.post([done = std::move(done)] { done(false); });
        return;
    }
    client->send("GET", "/_session", std::nullopt,
                 [client, user = settings.apiKey, done = std::move(done)](couch::Answer& a) {
                     if (a.status == 401 || a.status == 403) {
                         done(false);
                     } else if (a.ok() && a.parsed && a.json.is_object() &&
                                a.json.contains("userCtx") && a.json["userCtx"].is_object()) {
                         // A successful answer is not enough: the signed-in name must equal the
                         // key that was sent. A null name, meaning nobody is signed in, compares
                         // unequal and gives false.
                         done(a.json["userCtx"].value("name", json()) == user);
                     } else {
                         // Reached for a failed transfer, a server error or a body without a
                         // usable userCtx, where the credential has been neither accepted nor
                         // refused.
                         done(std::nullopt);
                     }
                 });
}

}  // namespace vesk::store
