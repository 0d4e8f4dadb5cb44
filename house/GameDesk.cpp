/*
 * Runs staked two-player games from acceptance to payout: it takes both stakes, writes each hand's
 * shuffles, replays the players' moves through a referee, and pays the winner. Each game moves
 * through the states staking, staked, and settled or refused, held in its houseGame record;
 * advance() reads that state and starts the next step. Store answers come back through guarded
 * callbacks that end in idle(), which goes on at once, or again(), which waits and retries. A
 * game's busy flag keeps a second step from starting while one is under way. Postings carry ids
 * fixed by the game, so a step repeated after a restart meets its own earlier posting instead of
 * moving money twice.
 */
#include "house/GameDesk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "account/AccountCode.h"
#include "account/Claim.h"
#include "account/DebitClaim.h"
#include "account/GameMoney.h"
#include "account/Ledger.h"
#include "engine/SystemRandom.h"
#include "game/Deck.h"
#include "game/GameTypes.h"
#include "game/LiveKeys.h"
#include "game/Referee.h"

namespace vesk::house {

using nlohmann::json;

namespace {

// Pending move documents kept for one game beyond the next expected one: an honest game has a
// few at most, so more only come from a device writing ahead of the game.
constexpr std::size_t kMostPendingMoves = 512;

using game::moveId;
using game::readMove;
using game::shufflesOf;
using game::textOf;
using game::wholeNumber;

// Equal only when all three lists hold the same cards in the same order. checkDeal() relies on
// this to tell a deal from the house's lists from any other.
bool sameShuffles(const game::Shuffles& a, const game::Shuffles& b) {
    return a.firstShuffle == b.firstShuffle && a.secondShuffle == b.secondShuffle &&
           a.thirdShuffle == b.thirdShuffle;
}

// Three passes over the ordered deck, as a dealing device makes them, each from a generator
// whose whole state comes from the operating system: no clock, no 32-bit seed.
std::optional<game::Shuffles> drawShuffles() {
    // The ordered deck is built once and only read afterwards; each call starts its first pass
    // from it.
    static const std::vector<game::CardNumber> ordered = game::orderedDeck();
    common::RandomGenerator random;
    game::Shuffles s;
    const std::vector<game::CardNumber>* from = &ordered;
    // Each pass shuffles the result of the pass before: the ordered deck gives firstShuffle, that
    // gives secondShuffle, and that gives thirdShuffle. All three are kept because the dealer
    // publishes all three.
    for (std::vector<game::CardNumber>* pass :
         {&s.firstShuffle, &s.secondShuffle, &s.thirdShuffle}) {
        // Sixteen fresh bytes per pass: the first eight become the generator's state, the last
        // eight its stream. If the system gives none, the whole draw is dropped, so no partly
        // drawn set reaches a game.
        std::array<unsigned char, 16> bytes{};
        if (!engine::systemRandomBytes(bytes.data(), bytes.size())) return std::nullopt;
        std::uint64_t state = 0, stream = 0;
        std::memcpy(&state, bytes.data(), 8);
        std::memcpy(&stream, bytes.data() + 8, 8);
        random.seedFully(state, stream);
        game::shufflePass(*from, random, *pass);
        from = pass;
    }
    return s;
}

}  // namespace

// The desk's working part, held by a shared_ptr so that callbacks can keep a weak reference to it.
// An answer that arrives after the desk is gone then finds nothing to act on.
struct GameDesk::Core : std::enable_shared_from_this<GameDesk::Core> {
    // One game in memory, from takeUp() until finish() erases it. Pointers to it stay good while
    // other games come and go, but not past its own erasure, so callbacks carry the id and call
    // find() again.
    struct Game {
        std::string id;
        std::string type;
        long long stake = 0;
        // The index is the player's seat throughout, in the referee's calls as well, so 1 - seat
        // is the other player.
        std::array<std::string, 2> codes;  // 0 the poster (first dealer), 1 the claimant
        // Changed only after the store has confirmed a write, so it never runs ahead of what a
        // restart would read.
        json record;                       // houseGame as stored
        bool loaded = false;               // shuffles, moves and game document read
        game::Referee referee;
        // A hand may be here without being in `stored`: its lists are drawn but their write is not
        // confirmed. Only a hand in both is dealt to the referee.
        std::map<int, game::Shuffles> shuffles;  // drawn (and kept until stored), by hand
        std::set<int> stored;                    // hands whose shuffles are in the store
        // Keyed by document id, so moves may arrive in any order; replay() takes out the one it
        // expects next and leaves later ones waiting.
        std::map<std::string, json> moves;       // transcript documents not yet replayed
        std::optional<json> gameDocument;
        // Holds the winner, prize, reason and points between decide() and the confirmed write.
        // While it is set, decide() ignores further decisions and advance() resumes the payment or
        // the write rather than the replay.
        std::optional<json> deciding;  // the end, decided and not yet journaled
        // Set when the game document has been asked for, and left set when the store has none, so
        // that replay() does not ask for a missing document over and over.
        bool documentAsked = false;
        int dealtHand = 0;  // the last hand its dealer has published
        // True while a step waits for the store. advance() and replay() do nothing meanwhile; new
        // documents are only kept. Where a problem is left for the operator after a step has
        // begun, it stays true and so holds the game still.
        bool busy = false;
        // Failures in a row; it sets the length of the next wait in again() and goes back to zero
        // in idle().
        int tries = 0;
        engine::TimerId retry = 0;
        engine::TimerId clock = 0;
        // Names the situation the running clock was set for, so that armClock() can tell a new
        // wait from the same one seen again.
        std::string clockKey;
        // Raised with each new clock. A callback carrying an older number belongs to a wait that
        // has ended and is ignored.
        std::uint64_t epoch = 0;

        std::string state() const { return textOf(record, "state"); }
        // True once the winner is in the stored record, which is later than the moment `deciding`
        // is set.
        bool decided() const { return !textOf(record, "winner").empty(); }
    };

    explicit Core(GameDeskOptions o) : options(std::move(o)) {}

    GameDeskOptions options;
    HouseContext* house = nullptr;
    // Set by stopsAfter() and never cleared: guarded callbacks, advance() and handle() then do
    // nothing more.
    bool frozen = false;
    std::map<std::string, Game> games;
    // Ids that need no more work in this run: closed games, and also those passed over or left for
    // the operator. Documents that still arrive for them are ignored.
    std::set<std::string> done;
    // Ids whose houseGame record is being inserted. The game is not yet in `games`, so this is
    // what stops a second sighting from starting a second insert.
    std::set<std::string> opening;
    std::size_t finishedCount = 0;
    std::mt19937 jitter{std::random_device{}()};

    const std::string& db() const { return house->settings.database; }
    store::DocumentStore& store() { return house->store; }
    engine::Engine& engine() { return house->engine; }
    account::LedgerAccess ledger() {
        return account::LedgerAccess{house->store, house->random, &house->log(), db(), nullptr};
    }
    void note(const std::string& id, const std::string& line) {
        house->log().info("game " + id + ": " + line);
    }

    template <class F>
    auto guarded(F f) {
        // The callback holds a weak reference and does nothing once the core is gone or frozen.
        // Any callback given to the store, the timers or the debit calls should pass through here,
        // or it could touch a destroyed core or act after a stop.
        return [weak = weak_from_this(), f](auto&&... args) {
            auto core = weak.lock();
            if (core && !core->frozen) f(*core, std::forward<decltype(args)>(args)...);
        };
    }
    // The same condition as in guarded(), as a question the debit calls can ask for themselves.
    std::function<bool()> wanted() {
        return [weak = weak_from_this()] {
            auto core = weak.lock();
            return core && !core->frozen;
        };
    }

    Game* find(const std::string& id) {
        auto it = games.find(id);
        return it == games.end() ? nullptr : &it->second;
    }

    // Stopped dead after this step, as a house killed right after the write.
    bool stopsAfter(const std::string& step) {
        if (options.stopAfter != step) return false;
        frozen = true;
        return true;
    }

    // Ends a failed step: frees the game, then calls advance() after a growing wait. The step
    // itself is not remembered; advance() finds it again from the record, so each step must bear
    // being run from its start.
    void again(const std::string& id, const std::string& why) {
        Game* g = find(id);
        if (!g) return;
        g->busy = false;
        ++g->tries;
        const account::RetryPolicy& policy = house->settings.retry;
        // The wait doubles per failure up to the longest delay. With a first delay of 500 ms and a
        // longest of 1500, the third failure goes 500, 1000, 2000 and is cut to 1500.
        double delay = std::max(1.0, policy.firstDelayMs);
        for (int i = 1; i < g->tries && delay < policy.longestDelayMs; ++i)
            delay *= 2;
        delay = std::min(delay, std::max(1.0, policy.longestDelayMs));
        // A random wait between half the delay and the whole of it, 750 to 1500 ms in that
        // example, so that games that failed together do not all come back together.
        delay = std::uniform_real_distribution<double>(delay / 2, delay)(jitter);
        note(id, why + "; tried again in " + std::to_string(static_cast<long>(delay)) + " ms");
        // One retry per game: an older timer is cancelled before its id is overwritten, as the id
        // is the only means of cancelling it.
        if (g->retry) engine().timers().cancel(g->retry);
        g->retry = engine().timers().once(delay, guarded([id](Core& c) {
                                              // The timer has fired, so its id is cleared first;
                                              // otherwise a later step or the destructor would try
                                              // to cancel a timer that is already spent.
                                              if (Game* x = c.find(id)) x->retry = 0;
                                              c.advance(id);
                                          }));
    }

    // Ends a successful step: frees the game, forgets earlier failures and goes straight on with
    // whatever the record now asks for.
    void idle(const std::string& id) {
        if (Game* g = find(id)) {
            g->busy = false;
            g->tries = 0;
        }
        advance(id);
    }

    // houseGame's keys, written over what it said; the record in memory follows once stored.
    void record(const std::string& id, json keys, std::function<void(Core&)> then) {
        keys["updatedMs"] = engine().wallMs();
        // `then` runs only after the write is confirmed and the memory updated, and the game is
        // still busy at that point. On failure `then` is dropped and again() leads back to the
        // step through advance().
        store().mergeKeys(db(), kHouseGames, id, keys, guarded([id, keys, then](Core& c) {
                              Game* g = c.find(id);
                              if (!g) return;
                              for (auto it = keys.begin(); it != keys.end(); ++it)
                                  g->record[it.key()] = it.value();
                              then(c);
                          }),
                          guarded([id](Core& c, const store::StoreFailure& f) {
                              c.again(id, "houseGame could not be written (" + f.message + ")");
                          }));
    }

    // Closes a settled or refused game. The timers are cancelled and the log line made before the
    // erase, because both need the Game, and the id goes into `done` so that later documents do
    // not open it again.
    void finish(const std::string& id) {
        Game* g = find(id);
        if (!g) return;
        if (g->retry) engine().timers().cancel(g->retry);
        if (g->clock) engine().timers().cancel(g->clock);
        note(id, g->state() == kGameSettled ? "settled: " + textOf(g->record, "winner") +
                                                  " wins by " + textOf(g->record, "reason")
                                            : "refused: " + textOf(g->record, "why"));
        games.erase(id);
        done.insert(id);
        ++finishedCount;
    }

    // --- Taking games on.

    void readRecords(std::function<void()> ready) {
        // `ready` is called only after a listing has succeeded; a failed one is repeated after the
        // first retry delay. Without the records the desk could not tell a new game from one it
        // has closed.
        store().listDocuments(
            db(), kHouseGames,
            guarded([ready](Core& c, const std::vector<store::StoredDocument>& docs) {
                std::size_t open = 0;
                for (const auto& d : docs) {
                    std::string state = textOf(d.body, "state");
                    // Closed games are remembered by id alone, which is enough for gameDocument()
                    // to pass over their documents.
                    if (state == kGameSettled || state == kGameRefused) {
                        c.done.insert(d.documentId);
                    } else if (c.takeUp(d.documentId, d.body)) {
                        ++open;
                    }
                }
                c.house->log().info("game: " + std::to_string(open) +
                                    " games taken up from houseGame");
                ready();
            }),
            guarded([ready](Core& c, const store::StoreFailure& f) {
                c.house->log().info("game: houseGame could not be read (" + f.message +
                                    "); reading it again");
                c.engine().timers().once(c.house->settings.retry.firstDelayMs,
                                         c.guarded([ready](Core& k) { k.readRecords(ready); }));
            }));
    }

    // A record the house wrote in an earlier run (or a moment ago, by another path).
    bool takeUp(const std::string& id, const json& record) {
        // A game in work or done with is not taken up twice, so the startup listing, a fresh
        // insert and a record found already present may all call this for the same id.
        if (games.count(id) || done.count(id)) return false;
        const game::GameType* type = game::findGameType(textOf(record, "gameType"));
        std::string poster = textOf(record, "posterCode"),
                    claimant = textOf(record, "claimantCode");
        // The record must still make sense before money moves on it: a live staked type, two
        // different player accounts, and the very stake that the type has now. A record of 50 for
        // a type whose stake is 100 is not taken up.
        if (!type || !type->live || !type->staked() || !account::isPlayerAccount(poster) ||
            !account::isPlayerAccount(claimant) || poster == claimant ||
            wholeNumber(record, "stake") != type->stake) {
            note(id, "houseGame does not read; left for the operator");
            done.insert(id);
            return false;
        }
        Game& g = games[id];
        g.id = id;
        g.type = type->id;
        g.stake = type->stake;
        g.codes = {poster, claimant};
        g.record = record;
        std::string state = g.state();
        // Neither case needs the transcript. Shuffles are written only from the staked state on,
        // so a game still staking has no hand to replay, and a decided one only has its prize to
        // pay.
        if (state == kGameStaking || g.decided()) {
            g.loaded = true;
            advance(id);
        } else {
            load(id);
        }
        return true;
    }

    // What the store holds of a game under way: its shuffles, its transcript, its document.
    void load(const std::string& id) {
        // Reads the shuffles first, then the moves, and sets `loaded` only when both are in. A
        // failure in between leaves it unset, so the retry reads both again.
        Game* g = find(id);
        if (!g) return;
        g->busy = true;
        store().findDocuments(
            db(), kHouseShuffles, "gameID", id,
            guarded([id](Core& c, const std::vector<store::StoredDocument>& docs) {
                Game* x = c.find(id);
                if (!x) return;
                for (const auto& d : docs) {
                    auto hand = wholeNumber(d.body, "hand");
                    // The id must agree with the contents: for game "g7", hand 2 counts only under
                    // "g7-2". Other documents are skipped.
                    if (!hand || *hand < 1 || d.documentId != id + "-" + std::to_string(*hand))
                        continue;
                    x->shuffles[static_cast<int>(*hand)] = shufflesOf(d.body);
                    // Marked as stored as well, so replay() deals from these lists and does not
                    // write the hand again.
                    x->stored.insert(static_cast<int>(*hand));
                }
                c.loadMoves(id, [id](Core& k) {
                    if (Game* y = k.find(id)) y->loaded = true;
                    k.idle(id);
                });
            }),
            guarded([id](Core& c, const store::StoreFailure& f) { c.loadFailed(id, f); }));
    }

    // The game document says whether the dealer has published the hand under way; read once
    // after a restart, when the transcript leaves the game open (the feed brings it after).
    void readGameDocument(const std::string& id) {
        // replay() has just found the game, so the pointer is not checked here.
        Game* g = find(id);
        g->busy = true;
        g->documentAsked = true;
        store().fetchDocument(db(), "game-" + g->type, id,
                              guarded([id](Core& c, const store::StoredDocument& d) {
                                  if (Game* x = c.find(id)) x->gameDocument = d.body;
                                  c.idle(id);
                              }),
                              guarded([id](Core& c, const store::StoreFailure& f) {
                                  // No such document is an answer, not a failure. documentAsked
                                  // stays true, so the next replay passes this point and sets the
                                  // clock.
                                  if (f.httpCode == 404) {
                                      c.idle(id);
                                      return;
                                  }
                                  // Cleared so that the replay after the wait asks again; the game
                                  // is already loaded, so advance() goes to replay() and not to
                                  // load().
                                  if (Game* x = c.find(id)) x->documentAsked = false;
                                  c.loadFailed(id, f);
                              }));
    }

    void loadFailed(const std::string& id, const store::StoreFailure& f) {
        again(id, "the game could not be read (" + f.message + ")");
        // The retry loads again: advance() finds it not loaded.
    }

    void loadMoves(const std::string& id, std::function<void(Core&)> then) {
        store().findDocuments(
            db(), kGameMoves, "gameID", id,
            guarded([id, then](Core& c, const std::vector<store::StoredDocument>& docs) {
                for (const auto& d : docs)
                    c.keepMove(id, d);
                then(c);
            }),
            guarded([id](Core& c, const store::StoreFailure& f) { c.loadFailed(id, f); }));
    }

    // Keeps a move for the replay if it could still be needed, without judging it; judge() does
    // that when its turn comes. The first document kept under an id stands, and a later one with
    // the same id is ignored.
    void keepMove(const std::string& id, const store::StoredDocument& d) {
        Game* g = find(id);
        if (!g || g->moves.count(d.documentId)) return;
        auto hand = wholeNumber(d.body, "hand");
        auto counter = wholeNumber(d.body, "statusIndex");
        // Counters start at 2 because 1 is the dealer's publication in the game document. The
        // upper bound keeps both numbers well inside an int for the casts that follow.
        if (!hand || !counter || *hand < g->referee.hand() || *hand > 100000 || *counter < 2 ||
            *counter > 100000)
            return;
        // The id must be the one that the document's own hand and counter lead to, because
        // replay() looks moves up by that id alone.
        if (d.documentId != moveId(id, static_cast<int>(*hand), static_cast<int>(*counter))) return;
        if (g->moves.size() >= kMostPendingMoves) return;
        g->moves[d.documentId] = d.body;
    }

    // A game document of a staked type.
    void gameDocument(const std::string& collection, const store::StoredDocument& d) {
        const std::string& id = d.documentId;
        if (done.count(id)) return;
        // A known game just gets the newer document. If it is loading or busy, nothing is started
        // here; the replay that follows the running step reads what is kept.
        if (Game* g = find(id)) {
            g->gameDocument = d.body;
            if (g->loaded && !g->busy) advance(id);
            return;
        }
        if (textOf(d.body, "opponentReady") != "YES") return;
        // Drops the five characters of "game-", so a collection "game-abc" gives the type "abc".
        // handle() has checked the prefix.
        openGame(collection.substr(5), d);
    }

    // An accepted game the house has not seen: its record first, under the game's id, so that
    // a game is taken on once however often (and by whichever run) it is seen.
    void openGame(const std::string& type, const store::StoredDocument& d) {
        const std::string& id = d.documentId;
        if (opening.count(id)) return;
        std::string poster = textOf(d.body, "opponentCode"),
                    claimant = textOf(d.body, "accountCode");
        // The stake comes from the game's type, not from the document, which is asked only for the
        // two players' codes.
        auto stake = game::stakeOf(type);
        if (!stake || *stake <= 0 || !account::isPlayerAccount(poster) ||
            !account::isPlayerAccount(claimant) || poster == claimant ||
            !account::claimId("stakeback-", id)) {
            // Names no two players the house can stake, or an id no posting can be made from.
            note(id, "not a game the house can stake; passed over");
            // Remembered for this run only; nothing is written to the store about it.
            done.insert(id);
            return;
        }
        json record = {{"gameID", id},
                       {"gameType", type},
                       {"posterCode", poster},
                       {"claimantCode", claimant},
                       {"stake", *stake},
                       {"state", kGameStaking},
                       {"updatedMs", engine().wallMs()}};
        // Entered before the insert is sent and removed on each way out of it, since an id left
        // here would never be opened again in this run.
        opening.insert(id);
        store().insertDocumentWithId(
            db(), kHouseGames, id, record,
            guarded([id, record, d](Core& c, const store::StoredDocument&) {
                c.opening.erase(id);
                if (c.stopsAfter("staking")) return;
                // takeUp() creates the Game and starts the stakes, so the document can be attached
                // only after it. With it attached, replay() need not fetch it from the store.
                if (!c.takeUp(id, record)) return;
                if (Game* g = c.find(id)) g->gameDocument = d.body;
                c.note(id, "taken on: " + textOf(record, "posterCode") + " and " +
                               textOf(record, "claimantCode") + " for " +
                               std::to_string(record.value("stake", 0)) + " each");
            }),
            guarded([id, type, d](Core& c, const store::StoreFailure& f) {
                // Anything but 409 means the record may not exist, so the insert is tried again. A
                // 409 means the id is already taken, and the stored record decides how to go on.
                if (f.httpCode != 409) {
                    // Seen again at the next listing or change; until then, tried again here.
                    c.house->log().info("game " + id + ": houseGame could not be opened (" +
                                        f.message + ")");
                    c.engine().timers().once(c.house->settings.retry.firstDelayMs,
                                             c.guarded([id, type, d](Core& k) {
                                                 // Must come before the call, because openGame()
                                                 // returns at once for an id that is still listed as
                                                 // opening.
                                                 k.opening.erase(id);
                                                 // The game may have been taken up or closed during
                                                 // the wait; then there is nothing left to open.
                                                 if (!k.find(id) && !k.done.count(id))
                                                     k.openGame(type, d);
                                             }));
                    return;
                }
                // The known record is adopted as it stands, with its own state, not replaced by
                // the new one. If it cannot be read, the id is released and the next sighting of
                // the game document tries again.
                c.store().fetchDocument(
                    c.db(), kHouseGames, id,
                    c.guarded([id](Core& k, const store::StoredDocument& known) {
                        k.opening.erase(id);
                        std::string state = textOf(known.body, "state");
                        if (state == kGameSettled || state == kGameRefused) {
                            k.done.insert(id);
                        } else {
                            k.takeUp(id, known.body);
                        }
                    }),
                    c.guarded([id](Core& k, const store::StoreFailure&) { k.opening.erase(id); }));
            }));
    }

    // --- The walk of a game, from whatever its record holds.

    void advance(const std::string& id) {
        // Chooses the next step from the record and from `deciding`, never from where the last
        // step stopped. That makes it the one entry for new documents, retries and restarts alike,
        // and calling it once too often does no harm to a busy game.
        Game* g = find(id);
        if (!g || g->busy || frozen) return;
        std::string state = g->state();
        if (state == kGameStaking) {
            stake(id);
        } else if (state == kGameStaked) {
            // The order matters: a stored winner is paid before anything else, then a winner
            // decided but not yet stored, and only a game without either is loaded or replayed.
            if (g->decided()) {
                pay(id);
            } else if (g->deciding) {
                // Reached when a payment or a write failed after the decision. An end on points
                // goes back to the payment; the others must have their winner stored first.
                if (textOf(*g->deciding, "reason") == "points") {
                    pay(id);
                } else {
                    writeDecision(id);
                }
            } else if (!g->loaded) {
                load(id);
            } else {
                replay(id);
            }
        } else if (state == kGameSettled || state == kGameRefused) {
            finish(id);
        } else {
            // No step is started and no timer set. The game stays in `games`, so open() goes on
            // counting it.
            note(id, "houseGame holds an unknown state \"" + state + "\"; left for the operator");
        }
    }

    // --- The stakes: each player's under its account's debit claim, then the house's receipt.

    struct Ledgers {
        // Indexed by seat: whether the player's stake has been taken, and whether it has been
        // given back.
        std::array<bool, 2> stake{};
        std::array<bool, 2> back{};
        std::array<long long, 2> balance{};
        // The reader goes on when this reaches two, whichever ledger answers first.
        int answered = 0;
        // Keeps two failed reads from scheduling two retries, and a late good answer from going on
        // after a failure.
        bool failed = false;
    };

    // Reads both players' ledgers side by side and then does exactly one thing: calls `then` once
    // with both, or again() once. The postings found there, not a note in the record, say what has
    // been taken and returned.
    void readLedgers(const std::string& id, std::function<void(Core&, const Ledgers&)> then) {
        Game* g = find(id);
        auto got = std::make_shared<Ledgers>();
        std::string stakeId = stakePostingId(id), backId = stakeBackPostingId(id);
        for (int p : {0, 1}) {
            store().listDocuments(
                db(), account::ledgerCollection(g->codes[static_cast<std::size_t>(p)]),
                guarded([id, p, got, stakeId, backId, then](
                            Core& c, const std::vector<store::StoredDocument>& docs) {
                    auto i = static_cast<std::size_t>(p);
                    for (const auto& d : docs) {
                        if (d.documentId == stakeId) got->stake[i] = true;
                        if (d.documentId == backId) got->back[i] = true;
                    }
                    got->balance[i] = account::sumOfLedger(docs);
                    if (++got->answered == 2 && !got->failed) then(c, *got);
                }),
                guarded([id, got](Core& c, const store::StoreFailure& f) {
                    if (got->failed) return;
                    got->failed = true;
                    c.again(id, "a ledger could not be read (" + f.message + ")");
                }));
        }
    }

    // Starts or resumes the staking from what the ledgers show, so a house stopped between the two
    // debits takes only the missing one.
    void stake(const std::string& id) {
        Game* g = find(id);
        g->busy = true;
        readLedgers(id, [id](Core& c, const Ledgers& l) {
            Game* x = c.find(id);
            if (!x) return;
            // Once a return has begun, the game may only end in a refusal. Without this test a
            // restart would see a stake missing or returned and start taking stakes again.
            if (x->record.value("refusing", false) || l.back[0] || l.back[1]) {
                c.giveBack(id, textOf(x->record, "why"));
                return;
            }
            for (std::size_t p : {0u, 1u}) {
                // The balance matters only for a stake not yet taken. With a stake of 50, a player
                // who had 60 shows 10 after the debit; that is less than 50, but the stake is
                // already paid.
                if (!l.stake[p] && l.balance[p] < x->stake) {
                    std::string why = "the balance of " + x->codes[p] + " (" +
                                      std::to_string(l.balance[p]) +
                                      ") does not cover the stake of " + std::to_string(x->stake);
                    c.refusing(id, why, l.stake[0] || l.stake[1]);
                    return;
                }
            }
            // This first look avoids taking one stake when the other is plainly not covered. The
            // binding check is made again on the balance handed to hooks.plan.
            c.nextStake(id, std::make_shared<std::array<bool, 2>>(l.stake), 0);
        });
    }

    // Takes the stakes one after the other, the poster's first, skipping those held. `held` is
    // shared by the callbacks, so each debit that is stored shows up in the next pass; when both
    // are there the house books its receipt.
    void nextStake(const std::string& id, std::shared_ptr<std::array<bool, 2>> held, int rounds) {
        for (int p : {0, 1}) {
            if ((*held)[static_cast<std::size_t>(p)]) continue;
            takeStake(id, p, held, rounds);
            return;
        }
        receipt(id);
    }

    // One player's stake: the debit under the account's claim, planned on the balance read
    // under it, so that it never takes what a withdrawal on its way takes too.
    void takeStake(const std::string& id, int p, std::shared_ptr<std::array<bool, 2>> held,
                   int rounds) {
        Game* g = find(id);
        // Copied, because the hooks run later and must not depend on the Game still being there.
        const std::string code = g->codes[static_cast<std::size_t>(p)];
        const long long amount = g->stake;
        const std::string stakeId = stakePostingId(id);
        // `rounds` counts how often another debit was in the way, across both players. After the
        // fourth the game waits and starts over with fresh ledgers instead of circling without a
        // pause.
        if (rounds >= 4) {
            again(id, "the stake of " + code + " keeps meeting other debits");
            return;
        }
        // An outcome other than stored leaves open whether the debit arrived. The retry goes
        // through stake(), which looks in the ledger, so a debit that did arrive is counted as
        // held and not sent again.
        auto stored = guarded([id, p, held, rounds](Core& c, account::DebitOutcome outcome) {
            if (outcome != account::DebitOutcome::stored) {
                c.again(id, "the stake's debit is not confirmed");
                return;
            }
            (*held)[static_cast<std::size_t>(p)] = true;
            c.nextStake(id, held, rounds);
        });
        account::DebitClaimHooks hooks;
        // Not wrapped in guarded(), since it has to return a value; it takes the weak reference
        // itself. It gives no debit when the balance is below the stake or the posting cannot be
        // prepared.
        hooks.plan = [weak = weak_from_this(), id, code, amount,
                      stakeId](long long balance) -> std::optional<account::ClaimedDebit> {
            auto c = weak.lock();
            if (!c || balance < amount) return std::nullopt;
            account::Posting debit = account::gamePosting(-amount, code, id);
            // The fixed id makes each attempt the same posting, and it is how readLedgers() and
            // hooks.taken recognise it.
            debit.documentId = stakeId;
            std::string reason;
            auto prepared = account::preparePosting(c->ledger(), debit, reason);
            if (!prepared) return std::nullopt;
            return account::ClaimedDebit{std::move(*prepared), {}};
        };
        // The claim is now this game's, so the planned debit is sent and its outcome goes to
        // `stored`.
        hooks.held = guarded([stored](Core& c, const account::ClaimedDebit& claimed, long long) {
            account::sendClaimedDebit(c.ledger(), claimed, stored, {}, c.wanted());
        });
        hooks.taken = guarded([id, p, held, rounds, code, stakeId, stored](
                                  Core& c, const account::ClaimedDebit& holder, long long) {
            // The account is compared as well as the id, because both players' stakes carry the
            // same posting id, each in its own ledger.
            if (holder.debit.documentId == stakeId && holder.debit.accountCode == code) {
                // This game's own stake, claimed by an earlier run: the same debit is finished.
                account::sendClaimedDebit(c.ledger(), holder, stored, {}, c.wanted());
                return;
            }
            // Another debit of the account (a withdrawal on its way) goes first.
            account::sendClaimedDebit(
                c.ledger(), holder,
                c.guarded([id, p, held, rounds](Core& k, account::DebitOutcome) {
                    // Whatever became of the other debit, the attempt starts afresh, so the stake
                    // is planned on a newly read balance.
                    k.takeStake(id, p, held, rounds + 1);
                }),
                {}, c.wanted());
        });
        // The other player's stake may already be taken, so what is held decides whether the
        // refusal must first give something back.
        hooks.declined = guarded([id, p, held, code, amount](Core& c, long long balance) {
            c.refusing(id,
                       "the balance of " + code + " (" + std::to_string(balance) +
                           ") does not cover the stake of " + std::to_string(amount),
                       (*held)[0] || (*held)[1]);
        });
        hooks.failed = guarded([id](Core& c, const std::string& why) {
            c.again(id, "the stake could not be claimed (" + why + ")");
        });
        account::claimDebit(ledger(), code, std::move(hooks), wanted());
    }

    // A posting of this game under its fixed id. Only the house writes ledgers, so a posting
    // already under the id is this one, stored by an earlier attempt.
    void postFixed(const std::string& id, long long amount, const std::string& code,
                   const std::string& postingId, std::function<void(Core&)> then) {
        // Writes one posting and treats "already there" as success, which lets each caller repeat
        // its whole chain after a failure. `then` is called with the game still busy.
        account::Posting posting = account::gamePosting(amount, code, id);
        posting.documentId = postingId;
        std::string reason;
        auto prepared = account::preparePosting(ledger(), posting, reason);
        // Trying again would not help, so no retry is set and busy stays true: the game stands
        // still for this run, with its record as it was.
        if (!prepared) {
            note(id, "a posting cannot be made (" + reason + "); left for the operator");
            return;
        }
        store().insertDocumentWithId(
            db(), account::ledgerCollection(code), postingId, prepared->body,
            guarded([then](Core& c, const store::StoredDocument&) { then(c); }),
            guarded([id, then](Core& c, const store::StoreFailure& f) {
                if (f.httpCode == 409 || f.idTaken) {
                    then(c);
                    return;
                }
                c.again(id, "a posting is not stored yet (" + f.message + ")");
            }));
    }

    // Books both stakes as one receipt in the house's ledger: with a stake of 50, each player has
    // -50 and the house +100. Called only when both debits are stored.
    void receipt(const std::string& id) {
        Game* g = find(id);
        postFixed(id, 2 * g->stake, account::kHouseAccount, stakePostingId(id), [id](Core& c) {
            c.note(id, "both stakes taken");
            if (c.stopsAfter("stakes")) return;
            // The state changes after all three postings. A house stopped before this write comes
            // back as staking, finds both stakes held, meets its receipt under the fixed id and
            // arrives here again.
            c.record(id, {{"state", kGameStaked}}, [id](Core& k) {
                // A game that was staked in this run has no earlier hands to read, so advance()
                // may go straight to the replay.
                if (Game* x = k.find(id)) x->loaded = true;
                k.idle(id);
            });
        });
    }

    // A stake that cannot be taken: what was taken goes back first, the journal saying so
    // before the first posting back, then the refusal.
    void refusing(const std::string& id, const std::string& why, bool anyTaken) {
        // With nothing taken there is nothing to return, and one write closes the game.
        if (!anyTaken) {
            record(id, {{"state", kGameRefused}, {"why", why}}, [id](Core& c) { c.finish(id); });
            return;
        }
        // Written before any money goes back. stake() sees the flag after a restart and goes on
        // returning instead of debiting.
        record(id, {{"refusing", true}, {"why", why}}, [id, why](Core& c) { c.giveBack(id, why); });
    }

    void giveBack(const std::string& id, const std::string& why) {
        // The ledgers are read anew, because the return must follow the postings that are really
        // there. There is no house posting to undo, as the receipt is booked only once both stakes
        // are held.
        readLedgers(id, [id, why](Core& c, const Ledgers& l) { c.giveBackFrom(id, why, l, 0); });
    }

    // Goes through the seats from p, one posting at a time, and calls itself for the next seat
    // once a posting is stored. `l` is passed by value because it has to outlive the callback that
    // brought it.
    void giveBackFrom(const std::string& id, const std::string& why, Ledgers l, int p) {
        Game* g = find(id);
        if (!g) return;
        for (; p < 2; ++p) {
            auto i = static_cast<std::size_t>(p);
            // Only a stake taken and not yet returned goes back. If the ledgers show stakes {true,
            // false} and no returns, seat 0 is credited, seat 1 is skipped, and the refusal is
            // written.
            if (l.stake[i] && !l.back[i]) {
                postFixed(id, g->stake, g->codes[i], stakeBackPostingId(id),
                          [id, why, l, p](Core& c) { c.giveBackFrom(id, why, l, p + 1); });
                return;
            }
        }
        record(id, {{"state", kGameRefused}, {"why", why}}, [id](Core& c) { c.finish(id); });
    }

    // --- The replay.

    void replay(const std::string& id) {
        // Drives the referee as far as the kept documents allow: deal a hand, apply moves in
        // order, go on to the next hand. It stops when the next move is missing, when a store call
        // is needed, or when the game has ended. The game is looked up afresh on each pass because
        // a step may have changed or ended it.
        for (;;) {
            Game* g = find(id);
            if (!g || g->busy) return;
            game::Referee& r = g->referee;
            if (r.over()) {
                decide(id, r.winner(), "points", "");
                return;
            }
            if (r.awaitingShuffles()) {
                int hand = r.hand();
                // A hand is dealt only from lists that are in the store, so a restart replays it
                // from the same cards. writeShuffles() leads back here when it is done.
                if (!g->stored.count(hand)) {
                    writeShuffles(id, hand);
                    return;
                }
                if (std::string problem = r.deal(g->shuffles[hand]); !problem.empty()) {
                    note(id, "the house's own shuffles of hand " + std::to_string(hand) +
                                 " are refused (" + problem + "); left for the operator");
                    // The stored lists would be refused again each time, so the game is held still
                    // by leaving busy set.
                    g->busy = true;
                    return;
                }
                continue;
            }
            // The deal is checked before the moves, so a hand dealt from foreign lists ends the
            // game before a move on it is judged.
            if (checkDeal(*g)) return;
            // Looked up by the exact hand and counter. If counter 5 is expected and only 6 has
            // come, the replay waits and 6 stays kept.
            auto next = g->moves.find(moveId(id, r.hand(), r.nextCounter()));
            if (next == g->moves.end()) break;
            // Moved out before the erase, which destroys the stored copy.
            json body = std::move(next->second);
            g->moves.erase(next);
            // A move in this hand counts as a sign that the deal is out, even if the game document
            // showing it has not been seen.
            if (g->dealtHand < r.hand()) g->dealtHand = r.hand();
            if (judge(*g, body)) return;
        }
        // Documents of moves already replayed are not needed again.
        if (Game* g = find(id)) {
            // The clock's check reads the whole transcript again, and keepMove() turns away only
            // older hands, so replayed moves can come back. With the referee at hand 3, counter 5,
            // this drops hand 2 and hand 3 up to counter 4, and keeps counter 5 onward.
            for (auto it = g->moves.begin(); it != g->moves.end();) {
                auto hand = wholeNumber(it->second, "hand");
                auto counter = wholeNumber(it->second, "statusIndex");
                bool past = hand && counter &&
                            (*hand < g->referee.hand() ||
                             (*hand == g->referee.hand() && *counter < g->referee.nextCounter()));
                it = past ? g->moves.erase(it) : std::next(it);
            }
            // Asked before the clock is set, because the allowance depends on whether the deal has
            // been published.
            if (!g->gameDocument && !g->documentAsked) {
                readGameDocument(id);
                return;
            }
            armClock(*g);
        }
    }

    // The dealer's publication of a hand, in the game document: the counter 1 with the three
    // lists. Lists the house never wrote for this game are the dealer's forgery. True when that
    // ended the game.
    bool checkDeal(Game& g) {
        if (!g.gameDocument) return false;
        const json& body = *g.gameDocument;
        // Only counter 1 is the dealer's publication; a document at another counter says nothing
        // about the lists and is left alone.
        if (wholeNumber(body, "statusIndex") != 1) return false;
        game::Shuffles published = shufflesOf(body);
        const game::Referee& r = g.referee;
        auto current = g.shuffles.find(r.hand());
        // The lists of the hand under way: the dealer has done its part, and from now on the
        // player on turn is awaited.
        if (current != g.shuffles.end() && sameShuffles(current->second, published)) {
            g.dealtHand = std::max(g.dealtHand, r.hand());
            return false;
        }
        for (const auto& [hand, s] : g.shuffles)
            if (sameShuffles(s, published)) return false;  // an earlier hand's, read late
        // The hand's dealer is held responsible, so the other seat wins: dealer 0 makes seat 1 the
        // winner.
        int dealer = r.dealer();
        note(g.id, "the dealer " + g.codes[static_cast<std::size_t>(dealer)] +
                       " dealt from lists the house did not write");
        decide(g.id, 1 - dealer, "forged", "a deal from lists the house did not write");
        return true;
    }

    // The document at the next expected id decides: its writer must be on turn, its dealer flag
    // right and its move legal; otherwise its writer forged. True when the game ended.
    bool judge(Game& g, const json& body) {
        game::Referee& r = g.referee;
        const int onTurn = r.onTurn();
        const std::string writer = textOf(body, "accountCode");
        // The writer's seat, or -1 for someone outside the game, whose document cannot cost either
        // player the game.
        int w = writer == g.codes[0] ? 0 : writer == g.codes[1] ? 1 : -1;
        if (w < 0) {
            // Not a player of this game: nobody of it can be held to it.
            note(g.id, "a move document written by " + writer + " is passed over");
            return false;
        }
        std::string why;
        game::TurnMove move;
        auto flag = body.find("dealer");
        // The checks run from who wrote it to what it says, and the first that fails gives the
        // reason. r.apply() comes last because it changes the referee when it accepts; a document
        // with a wrong writer, flag or name must never get that far.
        if (w != onTurn) {
            why = "a move written by the player not on turn";
        } else if (flag == body.end() || !flag->is_boolean() ||
                   flag->get<bool>() != (onTurn == r.dealer())) {
            why = "a move with a wrong dealer flag";
        } else if (textOf(body, "opponentCode") != g.codes[static_cast<std::size_t>(1 - w)] ||
                   textOf(body, "gameID") != g.id ||
                   (body.contains("gameType") && textOf(body, "gameType") != g.type)) {
            why = "a move naming another game or player";
        } else if (std::string problem = readMove(body, move); !problem.empty()) {
            why = "a move that does not read: " + problem;
        } else if (std::string refused = r.apply(onTurn, move); !refused.empty()) {
            why = "a move the rules refuse: " + refused;
        }
        // No complaint means r.apply() has taken the move and the referee stands at the next one,
        // so the replay goes on.
        if (why.empty()) return false;
        note(g.id, writer + " forged: " + why);
        decide(g.id, 1 - w, "forged", why);
        return true;
    }

    void writeShuffles(const std::string& id, int hand) {
        Game* g = find(id);
        // Drawn once per hand: a retry after a failed write sends the same lists, since the failed
        // one may have reached the store after all.
        if (!g->shuffles.count(hand)) {
            auto drawn = drawShuffles();
            if (!drawn) {
                again(id, "the operating system gives no randomness");
                return;
            }
            // Kept before it goes out: a dealer quick enough to publish it before the answer
            // comes is not taken for a forger.
            g->shuffles[hand] = std::move(*drawn);
        }
        const game::Shuffles& s = g->shuffles[hand];
        json body = {{"gameID", id},
                     {"hand", hand},
                     {"dealerCode", g->codes[static_cast<std::size_t>(g->referee.dealer())]},
                     {"firstShuffle", s.firstShuffle},
                     {"secondShuffle", s.secondShuffle},
                     {"thirdShuffle", s.thirdShuffle}};
        g->busy = true;
        // One document per hand, "g7-2" for hand 2 of game "g7", so a second insert for the same
        // hand meets the first.
        std::string docId = id + "-" + std::to_string(hand);
        store().insertDocumentWithId(
            db(), kHouseShuffles, docId, body,
            guarded([id, hand](Core& c, const store::StoredDocument&) {
                // Only now may replay() deal the hand; it is reached again through idle().
                if (Game* x = c.find(id)) x->stored.insert(hand);
                // The stop at this step takes effect from the second hand on; the first hand's
                // write passes it.
                if (hand > 1 && c.stopsAfter("shuffles")) return;
                c.idle(id);
            }),
            guarded([id, hand, docId](Core& c, const store::StoreFailure& f) {
                if (f.httpCode != 409) {
                    c.again(id, "the shuffles could not be written (" + f.message + ")");
                    return;
                }
                // Written by an earlier run: those are the hand's.
                c.store().fetchDocument(
                    c.db(), kHouseShuffles, docId,
                    c.guarded([id, hand](Core& k, const store::StoredDocument& d) {
                        if (Game* x = k.find(id)) {
                            // The stored lists replace the ones drawn here, because the store's
                            // are those that a dealer's publication will be compared with.
                            x->shuffles[hand] = shufflesOf(d.body);
                            x->stored.insert(hand);
                        }
                        k.idle(id);
                    }),
                    c.guarded([id](Core& k, const store::StoreFailure& g2) {
                        k.again(id, "the shuffles could not be read (" + g2.message + ")");
                    }));
            }));
    }

    // --- The house's clock: the live game's 19 polls of 5 s, with what a new hand adds.

    bool dealt(const Game& g) const {
        // The deal is out if its publication was seen, or if the referee is past counter 2: the
        // first move of a hand has then been made, which nobody could do before the deal.
        return g.dealtHand >= g.referee.hand() || g.referee.nextCounter() > 2;
    }

    // Who the game waits for: the dealer until its deal is published, then the player on turn.
    int awaited(const Game& g) const { return dealt(g) ? g.referee.onTurn() : g.referee.dealer(); }

    void armClock(Game& g) {
        const game::Referee& r = g.referee;
        // Nothing is awaited from a player here: the game is not staked, has ended, or still needs
        // the house's own shuffles. The key is cleared too, so the next wait is sure to get a
        // clock.
        if (g.state() != kGameStaked || g.decided() || g.deciding || r.over() ||
            r.awaitingShuffles() || !g.stored.count(r.hand())) {
            if (g.clock) engine().timers().cancel(g.clock);
            g.clock = 0;
            g.clockKey.clear();
            return;
        }
        bool isDealt = dealt(g);
        // Hand 2 at counter 3 gives "2-3-dealt". A move, a new hand or the dealer's publication
        // changes the key; other documents do not.
        std::string key = std::to_string(r.hand()) + "-" + std::to_string(r.nextCounter()) +
                          (isDealt ? "-dealt" : "-dealing");
        // The same wait as before, so the running clock is left alone. Setting it anew on each
        // replay would let a stream of documents put off the end for ever.
        if (key == g.clockKey) return;
        g.clockKey = key;
        // With 19 polls of 5000 ms, an ordinary move has 19 * 5000 = 95000 ms, and the first move
        // after the deal has firstPollMs + 18 * 5000 = firstPollMs + 90000. Before the deal, the
        // dealing time is added to the 95000, and from the second hand on nextHandMs as well.
        double allowance;
        if (!isDealt) {
            // The countdown and the deal come before the dealer publishes; then the other
            // device waits for it its 19 polls.
            allowance = (r.hand() > 1 ? options.nextHandMs : 0) + options.dealMs +
                        options.lastPoll * options.pollMs;
        } else if (r.nextCounter() == 2) {
            // The dealer's first poll comes later, while the other deals from the lists.
            allowance = options.firstPollMs + (options.lastPoll - 1) * options.pollMs;
        } else {
            allowance = options.lastPoll * options.pollMs;
        }
        if (g.clock) engine().timers().cancel(g.clock);
        // The new number is captured by this clock's callback; clockRanOut() compares it to see
        // whether the wait is still the same.
        std::uint64_t epoch = ++g.epoch;
        std::string id = g.id;
        g.clock = engine().timers().once(allowance, guarded([id, epoch](Core& c) {
                                             if (Game* x = c.find(id)) x->clock = 0;
                                             c.clockRanOut(id, epoch);
                                         }));
    }

    // The expected move has not been seen in time. The store is asked once more (a change the
    // feed has not brought yet counts), and only then does the waiting player win.
    void clockRanOut(const std::string& id, std::uint64_t epoch) {
        // The game is gone, or a newer clock has been set since; this one has nothing more to say.
        Game* g = find(id);
        if (!g || g->epoch != epoch) return;
        // A running step may be bringing the very move awaited, so the question is put off by one
        // poll under the same epoch.
        if (g->busy) {
            g->clock = engine().timers().once(
                options.pollMs, guarded([id, epoch](Core& c) { c.clockRanOut(id, epoch); }));
            return;
        }
        g->busy = true;
        // Shared by both reads below. A player must not lose because the store is unreachable, so
        // the same check is set again after one poll. It does not go through again(), so the
        // failure count is untouched.
        auto retryLater = [id, epoch](Core& c, const store::StoreFailure& f) {
            Game* x = c.find(id);
            if (!x) return;
            x->busy = false;
            c.note(id, "the clock ran out but the store cannot be read (" + f.message +
                           "); asked again");
            x->clock = c.engine().timers().once(
                c.options.pollMs, c.guarded([id, epoch](Core& k) { k.clockRanOut(id, epoch); }));
        };
        store().findDocuments(
            db(), kGameMoves, "gameID", id,
            guarded([id, epoch, retryLater](Core& c,
                                            const std::vector<store::StoredDocument>& docs) {
                for (const auto& d : docs)
                    c.keepMove(id, d);
                Game* x = c.find(id);
                if (!x) return;
                c.store().fetchDocument(
                    c.db(), "game-" + x->type, id,
                    c.guarded([id, epoch](Core& k, const store::StoredDocument& d) {
                        Game* y = k.find(id);
                        if (!y) return;
                        // The newest document replaces the kept one, so a deal published but not
                        // yet seen is noticed by the replay.
                        y->gameDocument = d.body;
                        // Cleared before the call, because replay() returns at once for a busy
                        // game.
                        y->busy = false;
                        k.replay(id);
                        // The replay may have changed everything, so the game is looked up again
                        // and each sign of progress is tested. A move or deal that did arrive
                        // gives a new key and so a new epoch, an end sets `deciding`, and a
                        // shuffle write sets busy; in each case nobody is late.
                        y = k.find(id);
                        if (!y || y->busy || y->epoch != epoch || y->decided() || y->deciding)
                            return;
                        // Nothing changed, so the one awaited loses. With seat 0 on turn and no
                        // new document, the key and epoch are as before, late is 0 and seat 1
                        // wins.
                        int late = k.awaited(*y);
                        k.note(id,
                               y->codes[static_cast<std::size_t>(late)] + " made no move in time");
                        k.decide(id, 1 - late, "timeout", "no move in time");
                    }),
                    c.guarded(retryLater));
            }),
            guarded(retryLater));
    }

    // --- The end: the winner journaled, the prize paid, then "settled".

    void decide(const std::string& id, int winner, const std::string& reason,
                const std::string& why) {
        Game* g = find(id);
        // The first decision stands. A later one, from a clock or a document that comes during the
        // payment, changes nothing.
        if (!g || g->decided() || g->deciding) return;
        if (g->clock) engine().timers().cancel(g->clock);
        g->clock = 0;
        json points = json::object();
        // The points reached so far are recorded under the players' codes, also when the game ends
        // early by forgery or timeout.
        for (std::size_t p : {0u, 1u})
            points[g->codes[p]] = g->referee.total(static_cast<int>(p));
        json keys = {{"winner", g->codes[static_cast<std::size_t>(winner)]},
                     {"prize", account::prizeOf(g->stake)},
                     {"reason", reason},
                     {"points", points}};
        if (!why.empty()) keys["why"] = why;
        g->deciding = std::move(keys);
        // pay() and writeDecision() both set busy again at once.
        g->busy = false;
        if (reason == "points") {
            // The transcript is insert-only and the shuffles fixed: a replay after a restart
            // ends the same way, so this end needs no journal before the prize.
            pay(id);
            return;
        }
        // An end by timeout or forgery is journaled before money moves. A timeout depends on its
        // moment: after a restart the late move could be in the transcript, and the replay would
        // go on as if nothing had been decided.
        writeDecision(id);
    }

    // Kept until stored: the replay that decided it may not decide it again after a failure.
    void writeDecision(const std::string& id) {
        Game* g = find(id);
        g->busy = true;
        record(id, *g->deciding, [id](Core& c) {
            // The record now names the winner, so decided() takes over and idle() leads to pay()
            // through it.
            if (Game* x = c.find(id)) x->deciding.reset();
            if (c.stopsAfter("decided")) return;
            c.idle(id);
        });
    }

    void pay(const std::string& id) {
        Game* g = find(id);
        g->busy = true;
        // The winner comes from the stored record if it is there, otherwise from `deciding`; an
        // end on points gets here with only the latter.
        const json& end = g->decided() ? g->record : *g->deciding;
        std::string winner = textOf(end, "winner");
        if (winner != g->codes[0] && winner != g->codes[1]) {
            note(id, "houseGame names a winner who is not a player of it; left for the operator");
            // No retry and busy left set: no prize is posted for a name that is neither player.
            return;
        }
        const long long prize = account::prizeOf(g->stake);
        const std::string prizeId = account::prizePostingId(id);
        // The winner's credit is stored first, then the house's debit of the same amount, both
        // under the same id in their own ledgers. A failure after either one runs pay() again, and
        // the postings already there are passed over.
        postFixed(id, prize, winner, prizeId, [id, prize, prizeId](Core& c) {
            c.postFixed(id, -prize, account::kHouseAccount, prizeId, [id](Core& k) {
                if (k.stopsAfter("prize")) return;
                Game* x = k.find(id);
                if (!x) return;
                // For an end on points, the winner, prize, reason and points are written here
                // together with the state. For the other ends they are in the record already and
                // `deciding` is empty, so only the state is added.
                json keys = x->deciding.value_or(json::object());
                keys["state"] = kGameSettled;
                k.record(id, keys, [id](Core& m) { m.finish(id); });
            });
        });
    }
};

GameDesk::GameDesk(GameDeskOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

// Cancels the timers of games still open. Callbacks left elsewhere hold only weak references and
// lapse once the core is gone. The engine is reached through the house, so the context given to
// start() must outlive the desk.
GameDesk::~GameDesk() {
    // A desk that was never started has no house and no timers.
    if (!core_->house) return;
    for (auto& [id, g] : core_->games) {
        if (g.retry) core_->engine().timers().cancel(g.retry);
        if (g.clock) core_->engine().timers().cancel(g.clock);
    }
}

// The same id serves both players' debits and the house's receipt, each in its own ledger.
std::string GameDesk::stakePostingId(const std::string& gameID) {
    return account::claimId("stake-", gameID).value_or("");
}

// openGame() tests this same claim id before it takes a game on and passes over a game for which
// none can be made.
std::string GameDesk::stakeBackPostingId(const std::string& gameID) {
    return account::claimId("stakeback-", gameID).value_or("");
}

// One game collection for each live staked type, then the moves, which all types share. handle()
// tells the two kinds apart by name.
std::vector<std::string> GameDesk::collections() const {
    std::vector<std::string> out;
    for (const game::GameType& t : game::kGameTypes)
        if (t.live && t.staked()) out.push_back(std::string("game-") + t.id);
    out.push_back(kGameMoves);
    return out;
}

void GameDesk::start(HouseContext& house, std::function<void()> ready) {
    // Set before the records are read, since the store, engine and log are all reached through it.
    core_->house = &house;
    core_->readRecords(std::move(ready));
}

void GameDesk::handle(const std::string& collection, const store::StoredDocument& document) {
    Core& c = *core_;
    // Documents that come before start() or after a stop are dropped.
    if (!c.house || c.frozen) return;
    if (collection == kGameMoves) {
        std::string id = textOf(document.body, "gameID");
        // A move of a game not in memory is dropped here. It is not lost, as load() and the
        // clock's last check read the transcript from the store.
        if (Core::Game* g = c.find(id)) {
            c.keepMove(id, document);
            // While the game is loading or busy the move is only kept; the replay after the
            // running step finds it.
            if (g->loaded && !g->busy) c.advance(id);
        }
        return;
    }
    if (collection.rfind("game-", 0) == 0) c.gameDocument(collection, document);
}

// Counts games in memory, including those standing still for the operator, but not those whose
// record is still being inserted.
std::size_t GameDesk::open() const {
    return core_->games.size();
}

bool GameDesk::stoppedStill() const {
    return core_->frozen;
}

// Games settled or refused during this run; those already closed when the records were read are
// not included.
std::size_t GameDesk::finished() const {
    return core_->finishedCount;
}

}  // namespace vesk::house
