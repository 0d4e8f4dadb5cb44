#include "live/Matchmaking.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "account/AccountCode.h"
#include "account/Ledger.h"
#include "app/App.h"
#include "app/DisplayName.h"
#include "app/TableCode.h"
#include "game/GameTypes.h"
#include "live/AcceptedGames.h"
#include "live/LiveGame.h"
#include "store/TimeStamp.h"

namespace vesk::live {

namespace {

using nlohmann::json;
using store::StoredDocument;
using store::StoreFailure;

// The text at `key` of a body, or "" when it is missing or not a text: bodies are outside input.
std::string textAt(const json& body, const char* key) {
    if (!body.is_object()) return "";
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Beside `accountCode` in a request and in a game: the display name of that account's player.
constexpr const char* kNameKey = "accountName";

// Only a player's account can be an opponent: a request or a game document naming the house, or
// something that is no account code at all, is passed over.
using account::isPlayerAccount;

}  // namespace

bool claimableRequest(const json& body, const std::string& ownCode, std::int64_t nowMs) {
    std::string code = textAt(body, "accountCode");
    if (code == ownCode || !isPlayerAccount(code)) return false;
    auto it = body.find(kRefreshedTimeKey);
    if (it == body.end()) return true;
    if (!it->is_number()) return false;
    // A time ahead of this clock is a poster whose clock runs ahead: it is there.
    double refreshed = it->get<double>();
    return static_cast<double>(nowMs) - refreshed <= static_cast<double>(kRequestStaleMs);
}

namespace {

// Removes the player's requests of one room; `done` (if given) runs once they are asked to go.
void removeOwnRequests(store::DocumentStore& store, engine::Log& log, const std::string& ownCode,
                       const std::string& collection, std::function<void()> done) {
    store.findDocuments(
        app::kDatabase, collection, "accountCode", json(ownCode),
        [&store, &log, collection, ownCode, done](const std::vector<StoredDocument>& own) {
            for (const StoredDocument& r : own) {
                if (textAt(r.body, "accountCode") != ownCode) continue;
                store.removeDocument(
                    app::kDatabase, collection, r.documentId,
                    [&log, collection] {
                        log.info("waiting room: a request of an earlier visit removed from " +
                                 collection);
                    },
                    [](const StoreFailure&) {});
            }
            if (done) done();
        },
        [done](const StoreFailure&) {
            if (done) done();
        });
}

}  // namespace

void removeLeftoverRequests(store::DocumentStore& store, engine::Log& log,
                            const std::string& ownCode, const std::string& exceptType) {
    if (!isPlayerAccount(ownCode)) return;
    for (const game::GameType& type : game::kGameTypes) {
        if (type.live && type.id != exceptType)
            removeOwnRequests(store, log, ownCode, requestCollection(type.id), {});
    }
}

const char* stateName(WaitingRoomState state) {
    switch (state) {
        case WaitingRoomState::searching:
            return "searching";
        case WaitingRoomState::claiming:
            return "claiming";
        case WaitingRoomState::creating:
            return "creating";
        case WaitingRoomState::restoring:
            return "restoring";
        case WaitingRoomState::settling:
            return "settling";
        case WaitingRoomState::awaitingAcceptance:
            return "awaiting acceptance";
        case WaitingRoomState::declining:
            return "declining";
        case WaitingRoomState::declined:
            return "declined";
        case WaitingRoomState::posting:
            return "posting";
        case WaitingRoomState::awaitingGame:
            return "awaiting game";
        case WaitingRoomState::accepting:
            return "accepting";
        case WaitingRoomState::idle:
            return "idle";
    }
    return "?";
}

std::string requestCollection(const std::string& gameType) {
    return "gameRequest-" + gameType;
}

bool privateRequest(const json& body) {
    return body.is_object() && body.contains(kTableCodeKey);
}

Matchmaking::Matchmaking(MatchmakingContext context, MatchmakingView& view)
    : context_(std::move(context)), view_(view) {}

Matchmaking::~Matchmaking() {
    visit_.end();
    stopTimers();
}

std::int64_t Matchmaking::wallNow() const {
    return context_.wallMs ? context_.wallMs() : store::wallClockMs();
}

void Matchmaking::start() {
    if (joining()) {
        if (!isPlayerAccount(context_.ownCode) || !app::isTableCode(context_.tableCode)) {
            noTable("No open table has the code " + context_.tableCode);
            return;
        }
        // A friend joining waits on no request of its own: any left from before goes.
        removeLeftoverRequests(context_.store, context_.log, context_.ownCode);
        findTable(0);
        return;
    }
    stake_ = game::stakeOf(context_.gameType).value_or(-1);
    if (stake_ < 0 || !isPlayerAccount(context_.ownCode)) {
        context_.log.info("waiting room: cannot play game type '" + context_.gameType +
                          "' without an account code");
        setState(WaitingRoomState::idle);
        return;
    }
    if (context_.openPrivate && !app::isTableCode(context_.tableCode)) {
        context_.log.info("waiting room: no code for a private table");
        setState(WaitingRoomState::idle);
        return;
    }
    // Requests an earlier visit or run could not withdraw go first: nobody may take a stake for
    // them while this player is not waiting on them. This room's are looked up before the search,
    // so that the own request posted later is never among them.
    removeLeftoverRequests(context_.store, context_.log, context_.ownCode, context_.gameType);
    removeOwnRequests(context_.store, context_.log, context_.ownCode,
                      requestCollection(context_.gameType), visit_.guard([this] {
                          // Only the friend with the code may claim a private table: it never
                          // claims a stranger's.
                          if (context_.openPrivate)
                              postOwnRequest();
                          else
                              search();
                      }));
}

void Matchmaking::stop() {
    visit_.end();
    stopTimers();
    if (ownRequestPosted_) {
        // Nobody should claim a request whose poster has gone; the answer is not awaited.
        ownRequestPosted_ = false;
        engine::Log& log = context_.log;
        context_.store.removeDocument(
            app::kDatabase, requestCollection(context_.gameType), requestId_,
            [&log] { log.info("waiting room: own request removed on leaving"); },
            [&log](const StoreFailure& f) {
                log.info("waiting room: own request not removed on leaving: " + f.message);
            });
    }
}

void Matchmaking::leave() {
    visit_.end();
    stopTimers();
}

void Matchmaking::stopTimers() {
    stopTimer(gamePollTimer_);
    stopTimer(readyPollTimer_);
    stopTimer(relistTimer_);
    stopTimer(refreshTimer_);
    stopTimer(feedPollTimer_);
    watch_.reset();
    ledgerWatch_.reset();
    readyWatch_.reset();
}

void Matchmaking::stopTimer(engine::TimerId& id) {
    if (id) context_.timers.cancel(id);
    id = 0;
}

engine::TimerId Matchmaking::startTimer(double periodMs, void (Matchmaking::*step)()) {
    return context_.timers.start(periodMs, 0, visit_.guard([this, step](int) { (this->*step)(); }));
}

// The way home is there at every moment. Only a standing own request is withdrawn first; when it
// has just been claimed, the game is on its way: the room says so and waits for it, and a further
// tap goes home all the same.
void Matchmaking::home() {
    if (!visit_.on()) return;
    if (!ownRequestPosted_ || homeBusy_) {
        // A tap while the withdrawal is on its way: leaving withdraws the request once more.
        leave();
        view_.goHome();
        return;
    }
    homeBusy_ = true;
    engine::LifetimeWatch v = visit_.watch();
    context_.store.removeDocument(
        app::kDatabase, requestCollection(context_.gameType), requestId_,
        [this, v] {
            if (!active(v)) return;
            homeBusy_ = false;
            ownRequestPosted_ = false;
            leave();
            view_.goHome();
        },
        [this, v](const StoreFailure& f) {
            if (!active(v)) return;
            homeBusy_ = false;
            if (f.httpCode != 404) {
                // The store is out of reach: leaving withdraws it again, and a request nobody
                // refreshes is passed over soon.
                leave();
                view_.goHome();
                return;
            }
            // Someone has claimed the request: the game document is on its way.
            requestGone();
            view_.showEntering();
        });
}

void Matchmaking::systemEvent() {
    if (!visit_.on() || !gameID_.empty()) return;
    leave();
    view_.goHome();
}

// Searching: the first fresh request of another player is claimed; after five searches without
// one the device turns poster. Own requests left from before were removed at entry.
void Matchmaking::search() {
    setState(WaitingRoomState::searching);
    engine::LifetimeWatch v = visit_.watch();
    context_.store.listDocuments(
        app::kDatabase, requestCollection(context_.gameType),
        [this, v](const std::vector<StoredDocument>& requests) {
            if (!active(v)) return;
            const std::int64_t now = wallNow();
            for (const StoredDocument& r : requests) {
                if (claimableRequest(r.body, context_.ownCode, now) && !privateRequest(r.body)) {
                    claim(r);
                    return;
                }
            }
            if (++searchAttempts_ < kSearches)
                search();
            else
                postOwnRequest();
        },
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            if (++searchAttempts_ < kSearches)
                search();
            else
                postOwnRequest();
        });
}

void Matchmaking::putBack(const json& body) {
    engine::Log& log = context_.log;
    context_.store.insertDocument(
        app::kDatabase, requestCollection(context_.gameType), body,
        [&log](const StoredDocument&) { log.info("waiting room: a claimed request is put back"); },
        [&log](const StoreFailure& f) {
            log.info("waiting room: a claimed request is lost: " + f.message);
        });
}

// The removal is the claim: of several devices only one removes the request.
void Matchmaking::claim(const StoredDocument& request) {
    setState(WaitingRoomState::claiming);
    const std::string id = request.documentId;
    const std::string code = textAt(request.body, "accountCode");
    requestId_ = id;
    opponentName_ = code;
    opponentPeerName_ = textAt(request.body, kNameKey);
    claimedBody_ = request.body;
    context_.log.info("waiting room: claiming the request of " + code);
    engine::LifetimeWatch v = visit_.watch();
    context_.store.removeDocument(
        app::kDatabase, requestCollection(context_.gameType), id,
        [this, v, body = request.body] {
            if (!active(v)) {
                // Claimed by a device that has left meanwhile: the poster must stay findable.
                putBack(body);
                return;
            }
            view_.showEntering();
            createGame();
        },
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            requestId_.clear();
            opponentName_.clear();
            opponentPeerName_.clear();
            searchAgain();
        });
}

void Matchmaking::createGame() {
    setState(WaitingRoomState::creating);
    engine::LifetimeWatch v = visit_.watch();
    store::DocumentStore& store = context_.store;
    engine::Log& log = context_.log;
    std::string games = gameCollection(context_.gameType);
    std::string poster = opponentName_;
    // The request's id tells the poster that this game answers the request it is waiting on:
    // the one its poster wrote into it, which stays when a request is put back, else (a device
    // that writes none) the document's own.
    std::string answers = textAt(claimedBody_, kRequestIdKey);
    json game{{"accountCode", context_.ownCode},
              {"opponentCode", opponentName_},
              {"opponentReady", "NO"},
              {"statusIndex", 0},
              {kRequestIdKey, answers.empty() ? requestId_ : answers}};
    if (app::isDisplayName(context_.ownName)) game[kNameKey] = context_.ownName;
    store.insertDocument(
        app::kDatabase, games, game,
        [this, v, &store, &log, games, poster, body = claimedBody_](const StoredDocument& doc) {
            if (!active(v)) {
                // The player left while the game was being made: the poster must not accept a
                // game nobody plays or pays for, and must stay findable.
                store.mergeKeys(
                    app::kDatabase, games, doc.documentId, json{{"opponentReady", "DECLINED"}},
                    [] {}, [](const StoreFailure&) {});
                putBack(body);
                log.info("waiting room: a game made on leaving is withdrawn");
                return;
            }
            gameID_ = doc.documentId;
            log.info("waiting room: game " + gameID_ + " created for " + poster);
            if (stake_ == 0 || context_.houseTakesStakes)
                startReadyPoll();
            else
                startPostings();
        },
        [this, v, body = claimedBody_](const StoreFailure&) {
            if (!active(v)) {
                putBack(body);
                return;
            }
            restore();
        });
}

// The game could not be made: the claimed request goes back as it was (under a new id; its
// poster finds it there and waits on it again).
void Matchmaking::restore() {
    setState(WaitingRoomState::restoring);
    view_.showWaiting();
    requestId_.clear();
    opponentName_.clear();
    opponentPeerName_.clear();
    context_.store.insertDocument(
        app::kDatabase, requestCollection(context_.gameType), claimedBody_,
        visit_.guard([this](const StoredDocument&) { searchAgain(); }),
        visit_.guard([this](const StoreFailure&) { setState(WaitingRoomState::idle); }));
}

// Both stakes and the house's share, each after the one before is stored.
void Matchmaking::startPostings() {
    setState(WaitingRoomState::settling);
    account::postStakes(
        context_.ledger, stake_, context_.ownCode, opponentName_, gameID_,
        visit_.guard([this] { startReadyPoll(); }),
        visit_.guard([this](const std::string&) { setState(WaitingRoomState::idle); }));
}

void Matchmaking::startReadyPoll() {
    setState(WaitingRoomState::awaitingAcceptance);
    readyPolls_ = 0;
    stopTimer(readyPollTimer_);
    readyPollTimer_ = startTimer(kPollMs, &Matchmaking::readyTick);
    readyWatch_.reset();
    readyWatchFrom_.clear();
    watchReady(true);
}

void Matchmaking::watchReady(bool first) {
    if (readyWatch_ || noFeed_ || state_ != WaitingRoomState::awaitingAcceptance) return;
    readyWatch_ = context_.store.watchDocuments(
        app::kDatabase, gameCollection(context_.gameType), {gameID_}, readyWatchFrom_,
        first ? 1 : kGameWatchMs, visit_.guard([this, first](const store::DocumentChanges& c) {
            readyWatch_.reset();
            readyWatchFrom_ = c.next;
            if (state_ != WaitingRoomState::awaitingAcceptance) return;
            if (first || !c.timedOut()) readyLook();
            watchReady(false);
        }),
        // Only the feed failed: the timed polls go on, and the next watches again.
        visit_.guard([this](const StoreFailure&) { readyWatch_.reset(); }));
    if (!readyWatch_) noFeed_ = true;
}

// A look the feed brought, beside the counted polls.
void Matchmaking::readyLook() {
    if (readyLookBusy_) return;
    readyLookBusy_ = true;
    context_.store.fetchDocument(
        app::kDatabase, gameCollection(context_.gameType), gameID_,
        visit_.guard([this](const StoredDocument& doc) {
            readyLookBusy_ = false;
            readyAnswer(doc);
        }),
        visit_.guard([this](const StoreFailure&) { readyLookBusy_ = false; }));
}

void Matchmaking::readyAnswer(const StoredDocument& doc) {
    bool waiting = state_ == WaitingRoomState::awaitingAcceptance ||
                   (state_ == WaitingRoomState::declining && !declineSent_);
    if (waiting && textAt(doc.body, "opponentReady") == "YES") enterGame(false);
}

void Matchmaking::readyTick() {
    ++readyPolls_;
    if (readyPolls_ > kReadyPolls) {
        stopTimer(readyPollTimer_);
        finalCheck();
        return;
    }
    watchReady(false);
    context_.store.fetchDocument(
        app::kDatabase, gameCollection(context_.gameType), gameID_,
        visit_.guard([this](const StoredDocument& doc) { readyAnswer(doc); }),
        [](const StoreFailure&) {});
}

// An acceptance stored since the last poll must not be overwritten by the decline.
void Matchmaking::finalCheck() {
    setState(WaitingRoomState::declining);
    context_.store.fetchDocument(app::kDatabase, gameCollection(context_.gameType), gameID_,
                                 visit_.guard([this](const StoredDocument& doc) {
                                     if (declineSent_) return;
                                     if (textAt(doc.body, "opponentReady") == "YES")
                                         enterGame(false);
                                     else
                                         decline();
                                 }),
                                 visit_.guard([this](const StoreFailure&) {
                                     if (!declineSent_) decline();
                                 }));
}

void Matchmaking::decline() {
    declineSent_ = true;
    std::string id = gameID_;
    auto settled = visit_.guard([this, id](account::Settlement how, const std::string&) {
        if (how != account::Settlement::paid) {
            setState(WaitingRoomState::idle);
            return;
        }
        setState(WaitingRoomState::declined);
        gameID_.clear();
        view_.showDeclined();
        context_.log.info("waiting room: the opponent did not accept game " + id);
    });
    account::GameRecord game{app::kDatabase, gameCollection(context_.gameType), gameID_};
    if (context_.houseTakesStakes) {
        // The house takes stakes only for accepted games: a declined one moved no money, and
        // the decline alone is stored.
        context_.store.mergeKeys(
            game.database, game.collection, game.gameID,
            json{{"opponentReady", "DECLINED"}, {"winner", context_.ownCode}},
            [settled] { settled(account::Settlement::paid, ""); },
            [settled](const StoreFailure& f) {
                settled(account::Settlement::notRecorded, f.message);
            });
        return;
    }
    // The prize is paid once the decline is stored, whether or not the room is still shown.
    account::recordWinnerThenPay(context_.ledger, game, stake_, context_.ownCode,
                                 json{{"opponentReady", "DECLINED"}}, settled);
}

// Posting: the own request, again at once until it is stored.
void Matchmaking::postOwnRequest() {
    setState(WaitingRoomState::posting);
    engine::LifetimeWatch v = visit_.watch();
    store::DocumentStore& store = context_.store;
    std::string collection = requestCollection(context_.gameType);
    if (requestKey_.empty()) requestKey_ = store.newDocumentId(collection);
    json request = requestBody(context_.ownCode, context_.ownName);
    request[kRefreshedTimeKey] = wallNow();
    request[kRequestIdKey] = requestKey_;
    store.insertDocument(
        app::kDatabase, collection, request,
        [this, v, &store, collection](const StoredDocument& doc) {
            if (!active(v)) {
                // Stored after the player left: nobody may claim (and take a stake for) it.
                store.removeDocument(
                    app::kDatabase, collection, doc.documentId, [] {}, [](const StoreFailure&) {});
                return;
            }
            ownRequestPosted_ = true;
            requestGone_ = false;
            gameWaitPolls_ = 0;
            requestId_ = doc.documentId;
            context_.log.info("waiting room: request " + requestId_ + " posted");
            startGamePoll();
            stopTimer(relistTimer_);
            if (context_.openPrivate)
                view_.showTableCode(context_.tableCode);
            else
                relistTimer_ = startTimer(kRequestRelistMs, &Matchmaking::relistRequests);
            stopTimer(refreshTimer_);
            refreshTimer_ = startTimer(kRequestRefreshMs, &Matchmaking::refreshRequest);
        },
        visit_.guard([this](const StoreFailure&) {
            ownRequestPosted_ = false;
            requestId_.clear();
            postOwnRequest();
        }));
}

// The poster is still there: claimants pass over a request whose time has not moved for a
// minute. A refresh that finds the request gone learns that it was claimed.
void Matchmaking::refreshRequest() {
    if (refreshBusy_ || requestId_.empty() || gameFound_) return;
    refreshBusy_ = true;
    engine::LifetimeWatch v = visit_.watch();
    if (requestGone_) {
        // A claimant that could not make the game puts the request back, as it was, under a new
        // id: the room waits on it again.
        context_.store.findDocuments(
            app::kDatabase, requestCollection(context_.gameType), kRequestIdKey, json(requestKey_),
            [this, v](const std::vector<StoredDocument>& found) {
                if (!active(v)) return;
                refreshBusy_ = false;
                if (!requestGone_ || gameFound_) return;
                auto own =
                    std::find_if(found.begin(), found.end(), [this](const StoredDocument& r) {
                        return textAt(r.body, "accountCode") == context_.ownCode;
                    });
                if (own == found.end()) return;
                context_.log.info("waiting room: request " + own->documentId +
                                  " put back; waiting on it");
                requestId_ = own->documentId;
                requestGone_ = false;
                gameWaitPolls_ = 0;
                ownRequestPosted_ = true;
                view_.showWaiting();
                stopTimer(relistTimer_);
                relistTimer_ = startTimer(kRequestRelistMs, &Matchmaking::relistRequests);
                refreshRequest();
            },
            [this, v](const StoreFailure&) {
                if (active(v)) refreshBusy_ = false;
            });
        return;
    }
    context_.store.mergeKeys(
        app::kDatabase, requestCollection(context_.gameType), requestId_,
        json{{kRefreshedTimeKey, wallNow()}},
        [this, v] {
            if (!active(v)) return;
            refreshBusy_ = false;
        },
        [this, v](const StoreFailure& f) {
            if (!active(v)) return;
            refreshBusy_ = false;
            if (f.httpCode == 404) requestGone();
        });
}

// The own request has gone: a claimant has it, and its game should come within the time the
// claimant waits for the acceptance. The room counts its game polls until then.
void Matchmaking::requestGone() {
    ownRequestPosted_ = false;
    stopTimer(relistTimer_);
    if (requestGone_) return;
    requestGone_ = true;
    gameWaitPolls_ = 0;
    context_.log.info("waiting room: request " + requestId_ + " has been claimed");
}

// No game with its stakes came for the claimed request: its claimant has gone. The room posts a
// new request and waits on that one.
void Matchmaking::postAgain() {
    context_.log.info("waiting room: no game came for request " + requestId_ + "; posting again");
    stopTimer(gamePollTimer_);
    stopTimer(refreshTimer_);
    stopTimer(relistTimer_);
    stopTimer(feedPollTimer_);
    watch_.reset();
    ledgerWatch_.reset();
    stakeAwaited_ = false;
    requestGone_ = false;
    gameWaitPolls_ = 0;
    requestId_.clear();
    requestKey_.clear();
    view_.showWaiting();
    postOwnRequest();
}

void Matchmaking::startGamePoll() {
    setState(WaitingRoomState::awaitingGame);
    stopTimer(gamePollTimer_);
    gamePollTimer_ = startTimer(kPollMs, &Matchmaking::gamePollTick);
    watchFrom_.clear();
    watch_.reset();
    watchGames();
}

void Matchmaking::gamePollTick() {
    if (requestGone_ && ++gameWaitPolls_ >= kGameWaitPolls) {
        postAgain();
        return;
    }
    watchGames();
    watchLedger();
    pollGames();
}

// While the poster waits, the store's change feed on the game collection brings the next poll
// forward; the timed polls go on as they are, and a feed that fails leaves them alone.
void Matchmaking::watchGames() {
    if (watch_ || noFeed_ || state_ != WaitingRoomState::awaitingGame) return;
    watch_ = context_.store.watchDocuments(app::kDatabase, gameCollection(context_.gameType), {},
                                           watchFrom_, kGameWatchMs,
                                           visit_.guard([this](const store::DocumentChanges& c) {
                                               watch_.reset();
                                               watchFrom_ = c.next;
                                               if (state_ != WaitingRoomState::awaitingGame) return;
                                               if (!c.timedOut()) feedPoll();
                                               watchGames();
                                           }),
                                           visit_.guard([this](const StoreFailure&) {
                                               // Only the feed failed: the next poll watches again.
                                               watch_.reset();
                                           }));
    if (!watch_) noFeed_ = true;
}

// The claimant posts the poster's stake last, after the game is made: a poster that found its
// game before the stake watches its own ledger for it.
void Matchmaking::watchLedger() {
    if (ledgerWatch_ || noFeed_ || !stakeAwaited_ || state_ != WaitingRoomState::awaitingGame)
        return;
    ledgerWatch_ = context_.store.watchDocuments(
        context_.ledger.database, account::ledgerCollection(context_.ownCode), {}, ledgerWatchFrom_,
        kGameWatchMs, visit_.guard([this](const store::DocumentChanges& c) {
            ledgerWatch_.reset();
            ledgerWatchFrom_ = c.next;
            if (state_ != WaitingRoomState::awaitingGame || !stakeAwaited_) return;
            if (!c.timedOut()) feedPoll();
            watchLedger();
        }),
        visit_.guard([this](const StoreFailure&) { ledgerWatch_.reset(); }));
}

void Matchmaking::feedPoll() {
    if (feedPollTimer_) return;
    double wait = lastPollMs_ + kFeedPollGapMs - context_.timers.now();
    feedPollTimer_ = context_.timers.once(std::max(0.0, wait), visit_.guard([this] {
        feedPollTimer_ = 0;
        pollGames();
    }));
}

// Only the games addressed to this device are read, so a poll costs the same however many games
// the collection has seen. A game is taken only when it answers the own request of this visit,
// that request has been claimed (it is gone), the own stake for it is stored and it was never
// accepted before.
void Matchmaking::pollGames() {
    if (lookBusy_ || gameFound_ || state_ != WaitingRoomState::awaitingGame || requestKey_.empty())
        return;
    lookBusy_ = true;
    lastPollMs_ = context_.timers.now();
    context_.store.findDocuments(
        app::kDatabase, gameCollection(context_.gameType), "opponentCode", json(context_.ownCode),
        visit_.guard([this](const std::vector<StoredDocument>& games) {
            std::vector<Answering> answering;
            for (const StoredDocument& g : games) {
                std::string claimant = textAt(g.body, "accountCode");
                if (textAt(g.body, "opponentReady") != "NO" ||
                    textAt(g.body, "opponentCode") != context_.ownCode ||
                    !isPlayerAccount(claimant) || claimant == context_.ownCode ||
                    textAt(g.body, kRequestIdKey) != requestKey_ || passedOver_.count(g.documentId))
                    continue;
                answering.push_back({g.documentId, claimant, textAt(g.body, kNameKey)});
            }
            considerGames(std::move(answering), 0);
        }),
        visit_.guard([this](const StoreFailure&) { lookBusy_ = false; }));
}

void Matchmaking::considerGames(std::vector<Answering> games, std::size_t next) {
    if (gameFound_ || state_ != WaitingRoomState::awaitingGame || next >= games.size()) {
        lookBusy_ = false;
        return;
    }
    const Answering game = games[next];
    const std::string id = game.id;
    if (context_.files && AcceptedGames(*context_.files, context_.log).contains(id)) {
        passedOver_.insert(id);
        considerGames(std::move(games), next + 1);
        return;
    }
    auto withStakes = [this, id, game, games, next](bool gone) {
        if (!gone) {
            // The request still stands, so whoever made these games has not claimed it (a
            // claimant makes its game after the claim): none of them is ever taken.
            for (std::size_t i = next; i < games.size(); ++i)
                passedOver_.insert(games[i].id);
            lookBusy_ = false;
            return;
        }
        requestGone();
        if (stake_ == 0 || context_.houseTakesStakes) {
            lookBusy_ = false;
            takeGame(game);
            return;
        }
        account::stakeStored(
            context_.ledger, stake_, id, context_.ownCode,
            visit_.guard([this, game, games, next](bool stored, const std::string&) {
                if (!stored) {
                    // Its stakes may still be on their way: looked at again at the next poll,
                    // or when the own ledger changes.
                    stakeAwaited_ = true;
                    watchLedger();
                    considerGames(games, next + 1);
                    return;
                }
                lookBusy_ = false;
                takeGame(game);
            }));
    };
    if (requestGone_) {
        withStakes(true);
        return;
    }
    context_.store.findDocuments(
        app::kDatabase, requestCollection(context_.gameType), kRequestIdKey, json(requestKey_),
        visit_.guard([this, withStakes](const std::vector<StoredDocument>& found) {
            withStakes(std::none_of(found.begin(), found.end(), [this](const StoredDocument& r) {
                return textAt(r.body, "accountCode") == context_.ownCode;
            }));
        }),
        visit_.guard([this](const StoreFailure&) { lookBusy_ = false; }));
}

void Matchmaking::takeGame(const Answering& game) {
    if (gameFound_ || state_ != WaitingRoomState::awaitingGame) return;
    gameFound_ = true;
    gameID_ = game.id;
    opponentName_ = game.claimant;
    opponentPeerName_ = game.name;
    stopTimer(gamePollTimer_);
    stopTimer(relistTimer_);
    stopTimer(refreshTimer_);
    stopTimer(feedPollTimer_);
    watch_.reset();
    ledgerWatch_.reset();
    stakeAwaited_ = false;
    view_.showEntering();
    accept();
}

void Matchmaking::accept() {
    setState(WaitingRoomState::accepting);
    context_.log.info("waiting room: accepting game " + gameID_ + " of " + opponentName_);
    // Kept before the acceptance is sent: whatever the document says later, this game is never
    // accepted again.
    if (context_.files) AcceptedGames(*context_.files, context_.log).add(gameID_);
    context_.store.mergeKeys(
        app::kDatabase, gameCollection(context_.gameType), gameID_, json{{"opponentReady", "YES"}},
        visit_.guard([this] {
            ownRequestPosted_ = false;  // the claimant has removed it
            enterGame(true);
        }),
        visit_.guard([this](const StoreFailure&) { setState(WaitingRoomState::idle); }));
}

// Two players who posted at the same moment would wait for each other for ever: the one whose
// request is the younger withdraws it and claims the older one. The older never claims, so two
// posters never claim each other.
void Matchmaking::relistRequests() {
    if (relistBusy_ || homeBusy_ || !ownRequestPosted_ || state_ != WaitingRoomState::awaitingGame)
        return;
    relistBusy_ = true;
    context_.store.listDocuments(
        app::kDatabase, requestCollection(context_.gameType),
        visit_.guard([this](const std::vector<StoredDocument>& requests) {
            relistBusy_ = false;
            if (homeBusy_ || !ownRequestPosted_ || state_ != WaitingRoomState::awaitingGame) return;
            const StoredDocument* older = nullptr;
            bool ownFound = false;
            const std::int64_t now = wallNow();
            for (const StoredDocument& r : requests) {
                if (r.documentId == requestId_) {
                    ownFound = true;
                    break;
                }
                if (!older && claimableRequest(r.body, context_.ownCode, now) &&
                    !privateRequest(r.body))
                    older = &r;
            }
            if (!ownFound || !older) return;
            StoredDocument other = *older;
            relistBusy_ = true;
            context_.store.removeDocument(app::kDatabase, requestCollection(context_.gameType),
                                          requestId_, visit_.guard([this, other] {
                                              relistBusy_ = false;
                                              if (state_ != WaitingRoomState::awaitingGame) return;
                                              ownRequestPosted_ = false;
                                              requestId_.clear();
                                              requestKey_.clear();
                                              stopTimer(gamePollTimer_);
                                              stopTimer(relistTimer_);
                                              stopTimer(refreshTimer_);
                                              stopTimer(feedPollTimer_);
                                              watch_.reset();
                                              ledgerWatch_.reset();
                                              claim(other);
                                          }),
                                          visit_.guard([this](const StoreFailure& f) {
                                              relistBusy_ = false;
                                              // Claimed meanwhile: the game document is on its way.
                                              if (f.httpCode == 404) {
                                                  requestGone();
                                                  view_.showEntering();
                                              }
                                          }));
        }),
        visit_.guard([this](const StoreFailure&) { relistBusy_ = false; }));
}

void Matchmaking::enterGame(bool dealer) {
    context_.log.info(std::string("waiting room: entering game ") + gameID_ + " as " +
                      (dealer ? "dealer" : "non-dealer") + " against " + opponentName_);
    leave();
    // Playing now: no request of this player may stand anywhere.
    removeLeftoverRequests(context_.store, context_.log, context_.ownCode);
    view_.openTable(Match{.gameType = context_.gameType,
                          .gameID = gameID_,
                          .dealer = dealer,
                          .opponentName = opponentName_,
                          .opponentLabel = app::nameOrCode(opponentPeerName_, opponentName_)});
}

json Matchmaking::requestBody(const std::string& code, const std::string& name) const {
    json body{{"accountCode", code}};
    if (app::isDisplayName(name)) body[kNameKey] = name;
    // The own private table's request, posted again too, keeps its code.
    if (context_.openPrivate) body[kTableCodeKey] = context_.tableCode;
    return body;
}

void Matchmaking::searchAgain() {
    if (!joining()) {
        search();
        return;
    }
    // Another friend was faster, or the opener has just left; a table that keeps refusing the
    // claim is as good as gone.
    if (++joinClaims_ >= kTableLookups) {
        noTable("The table " + context_.tableCode + " is no longer open");
        return;
    }
    findTable(0);
}

// The code says nothing of the game type: every live room is asked for a request under it, the
// free one first.
void Matchmaking::findTable(std::size_t index) {
    setState(WaitingRoomState::searching);
    std::vector<std::string> types;
    for (const game::GameType& t : game::kGameTypes)
        if (t.live) types.push_back(t.id);
    if (index >= types.size()) {
        if (++tableLookups_ < kTableLookups && !tableFound_) {
            findTable(0);
            return;
        }
        noTable(tableFound_ ? "The table " + context_.tableCode + " is no longer open"
                            : "No open table has the code " + context_.tableCode);
        return;
    }
    const std::string type = types[index];
    context_.store.findDocuments(
        app::kDatabase, requestCollection(type), kTableCodeKey, json(context_.tableCode),
        visit_.guard([this, index, type](const std::vector<StoredDocument>& requests) {
            bool stale = false;
            for (const StoredDocument& r : requests) {
                if (textAt(r.body, kTableCodeKey) != context_.tableCode) continue;
                // A request its opener no longer refreshes is a table left empty.
                if (!claimableRequest(r.body, context_.ownCode, wallNow())) {
                    stale = stale || isPlayerAccount(textAt(r.body, "accountCode"));
                    continue;
                }
                context_.gameType = type;
                joinFound(r);
                return;
            }
            if (stale) {
                noTable("The table " + context_.tableCode + " is no longer open");
                return;
            }
            findTable(index + 1);
        }),
        visit_.guard([this, index](const StoreFailure&) {
            // A room that cannot be read is asked again on the next round.
            findTable(index + 1);
        }));
}

// A stake the balance does not cover is said before anything is taken: the claim would only
// find it short under the debit claim and stop there.
void Matchmaking::joinFound(const StoredDocument& request) {
    tableFound_ = true;
    stake_ = game::stakeOf(context_.gameType).value_or(-1);
    if (stake_ <= 0) {
        claim(request);
        return;
    }
    account::computeBalance(context_.store, app::kDatabase, context_.ownCode, joinBalance_,
                            visit_.guard([this, request](long long balance) {
                                if (balance >= stake_) {
                                    claim(request);
                                    return;
                                }
                                noTable("The table " + context_.tableCode + " is for a stake of $" +
                                        std::to_string(stake_) + ", which your balance of $" +
                                        std::to_string(balance) + " does not cover");
                            }),
                            visit_.guard([this] {
                                noTable("Your balance could not be read, so the $" +
                                        std::to_string(stake_) + " stake of the table " +
                                        context_.tableCode + " is not covered");
                            }),
                            &context_.log);
}

void Matchmaking::noTable(const std::string& why) {
    context_.log.info("waiting room: " + why);
    setState(WaitingRoomState::idle);
    view_.showNoTable(why);
}

}  // namespace vesk::live
