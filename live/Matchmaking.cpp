#include "live/Matchmaking.h"

#include <utility>
#include <vector>

#include "account/AccountCode.h"
#include "app/App.h"
#include "app/DisplayName.h"
#include "game/GameTypes.h"
#include "live/LiveGame.h"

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

Matchmaking::Matchmaking(MatchmakingContext context, MatchmakingView& view)
    : context_(std::move(context)), view_(view) {}

Matchmaking::~Matchmaking() {
    visit_.end();
    stopTimers();
}

void Matchmaking::start() {
    stake_ = game::stakeOf(context_.gameType).value_or(-1);
    if (stake_ < 0 || !isPlayerAccount(context_.ownCode)) {
        context_.log.info("waiting room: cannot play game type '" + context_.gameType +
                          "' without an account code");
        setState(WaitingRoomState::idle);
        return;
    }
    search();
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
}

void Matchmaking::stopTimer(engine::TimerId& id) {
    if (id) context_.timers.cancel(id);
    id = 0;
}

engine::TimerId Matchmaking::startTimer(double periodMs, void (Matchmaking::*step)()) {
    return context_.timers.start(periodMs, 0, visit_.guard([this, step](int) { (this->*step)(); }));
}

void Matchmaking::home() {
    if (!visit_.on() || homeBusy_) return;
    if (!ownRequestPosted_) {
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
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            // Someone has claimed the request: the game document is on its way.
            homeBusy_ = false;
            view_.showEntering();
            stopTimer(relistTimer_);
        });
}

void Matchmaking::systemEvent() {
    if (!visit_.on() || !gameID_.empty()) return;
    leave();
    view_.goHome();
}

// Searching: the first request of another player is claimed; after five searches without one the
// device turns poster.
void Matchmaking::search() {
    setState(WaitingRoomState::searching);
    engine::LifetimeWatch v = visit_.watch();
    context_.store.listDocuments(
        app::kDatabase, requestCollection(context_.gameType),
        [this, v](const std::vector<StoredDocument>& requests) {
            if (!active(v)) return;
            for (const StoredDocument& r : requests) {
                std::string code = textAt(r.body, "accountCode");
                if (code == context_.ownCode) {
                    ownRequestSeen_ = true;
                } else if (isPlayerAccount(code)) {
                    opponentPeerName_ = textAt(r.body, kNameKey);
                    claim(r.documentId, code);
                    return;
                }
            }
            if (++searchAttempts_ < kSearches) {
                search();
            } else if (ownRequestSeen_) {
                // A request of an earlier visit still stands: wait on it rather than post twice.
                startGamePoll();
            } else {
                postOwnRequest();
            }
        },
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            if (++searchAttempts_ < kSearches)
                search();
            else
                postOwnRequest();
        });
}

// The removal is the claim: of several devices only one removes the request.
void Matchmaking::claim(const std::string& id, const std::string& code) {
    setState(WaitingRoomState::claiming);
    requestId_ = id;
    opponentName_ = code;
    context_.log.info("waiting room: claiming the request of " + code);
    engine::LifetimeWatch v = visit_.watch();
    store::DocumentStore& store = context_.store;
    engine::Log& log = context_.log;
    std::string collection = requestCollection(context_.gameType);
    json putBack = requestBody(code, opponentPeerName_);
    store.removeDocument(
        app::kDatabase, collection, id,
        [this, v, &store, &log, collection, putBack] {
            if (!active(v)) {
                // Claimed by a device that has left meanwhile: the poster must stay findable.
                store.insertDocument(
                    app::kDatabase, collection, putBack,
                    [&log](const StoredDocument&) {
                        log.info("waiting room: a request claimed on leaving is put back");
                    },
                    [&log](const StoreFailure& f) {
                        log.info("waiting room: a request claimed on leaving is lost: " +
                                 f.message);
                    });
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
            search();
        });
}

void Matchmaking::createGame() {
    setState(WaitingRoomState::creating);
    engine::LifetimeWatch v = visit_.watch();
    store::DocumentStore& store = context_.store;
    engine::Log& log = context_.log;
    std::string requests = requestCollection(context_.gameType);
    std::string games = gameCollection(context_.gameType);
    std::string poster = opponentName_;
    json posterRequest = requestBody(opponentName_, opponentPeerName_);
    json game{{"accountCode", context_.ownCode},
              {"opponentCode", opponentName_},
              {"opponentReady", "NO"},
              {"statusIndex", 0}};
    if (app::isDisplayName(context_.ownName)) game[kNameKey] = context_.ownName;
    store.insertDocument(
        app::kDatabase, games, game,
        [this, v, &store, &log, requests, games, poster, posterRequest](const StoredDocument& doc) {
            if (!active(v)) {
                // The player left while the game was being made: the poster must not accept a
                // game nobody plays or pays for, and must stay findable.
                store.mergeKeys(
                    app::kDatabase, games, doc.documentId, json{{"opponentReady", "DECLINED"}},
                    [] {}, [](const StoreFailure&) {});
                store.insertDocument(
                    app::kDatabase, requests, posterRequest, [](const StoredDocument&) {},
                    [](const StoreFailure&) {});
                log.info("waiting room: a game made on leaving is withdrawn");
                return;
            }
            gameID_ = doc.documentId;
            log.info("waiting room: game " + gameID_ + " created for " + poster);
            if (stake_ == 0)
                startReadyPoll();
            else
                startPostings();
        },
        [this, v, &store, requests, posterRequest](const StoreFailure&) {
            if (!active(v)) {
                store.insertDocument(
                    app::kDatabase, requests, posterRequest, [](const StoredDocument&) {},
                    [](const StoreFailure&) {});
                return;
            }
            restore();
        });
}

// The game could not be made: the claimed request goes back under the poster's code.
void Matchmaking::restore() {
    setState(WaitingRoomState::restoring);
    view_.showWaiting();
    json posterRequest = requestBody(opponentName_, opponentPeerName_);
    requestId_.clear();
    opponentName_.clear();
    opponentPeerName_.clear();
    context_.store.insertDocument(
        app::kDatabase, requestCollection(context_.gameType), posterRequest,
        visit_.guard([this](const StoredDocument&) { search(); }),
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
}

void Matchmaking::readyTick() {
    ++readyPolls_;
    if (readyPolls_ > kReadyPolls) {
        stopTimer(readyPollTimer_);
        finalCheck();
        return;
    }
    context_.store.fetchDocument(app::kDatabase, gameCollection(context_.gameType), gameID_,
                                 visit_.guard([this](const StoredDocument& doc) {
                                     bool waiting =
                                         state_ == WaitingRoomState::awaitingAcceptance ||
                                         (state_ == WaitingRoomState::declining && !declineSent_);
                                     if (waiting && textAt(doc.body, "opponentReady") == "YES")
                                         enterGame(false);
                                 }),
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
    // The prize is paid once the decline is stored, whether or not the room is still shown.
    std::string id = gameID_;
    account::recordWinnerThenPay(
        context_.ledger, {app::kDatabase, gameCollection(context_.gameType), gameID_}, stake_,
        context_.ownCode, json{{"opponentReady", "DECLINED"}},
        visit_.guard([this, id](account::Settlement how, const std::string&) {
            if (how != account::Settlement::paid) {
                setState(WaitingRoomState::idle);
                return;
            }
            setState(WaitingRoomState::declined);
            gameID_.clear();
            view_.showDeclined();
            context_.log.info("waiting room: the opponent did not accept game " + id);
        }));
}

// Posting: the own request, again at once until it is stored.
void Matchmaking::postOwnRequest() {
    setState(WaitingRoomState::posting);
    engine::LifetimeWatch v = visit_.watch();
    store::DocumentStore& store = context_.store;
    std::string collection = requestCollection(context_.gameType);
    store.insertDocument(
        app::kDatabase, collection, requestBody(context_.ownCode, context_.ownName),
        [this, v, &store, collection](const StoredDocument& doc) {
            if (!active(v)) {
                // Stored after the player left: nobody may claim (and take a stake for) it.
                store.removeDocument(
                    app::kDatabase, collection, doc.documentId, [] {}, [](const StoreFailure&) {});
                return;
            }
            ownRequestPosted_ = true;
            requestId_ = doc.documentId;
            context_.log.info("waiting room: request " + requestId_ + " posted");
            startGamePoll();
            stopTimer(relistTimer_);
            relistTimer_ = startTimer(kRequestRelistMs, &Matchmaking::relistRequests);
        },
        visit_.guard([this](const StoreFailure&) {
            ownRequestPosted_ = false;
            requestId_.clear();
            postOwnRequest();
        }));
}

void Matchmaking::startGamePoll() {
    setState(WaitingRoomState::awaitingGame);
    stopTimer(gamePollTimer_);
    gamePollTimer_ = startTimer(kPollMs, &Matchmaking::pollGames);
}

// Only the games addressed to this device are read, so a poll costs the same however many games
// the collection has seen.
void Matchmaking::pollGames() {
    context_.store.findDocuments(
        app::kDatabase, gameCollection(context_.gameType), "opponentCode", json(context_.ownCode),
        visit_.guard([this](const std::vector<StoredDocument>& games) {
            if (gameFound_ || state_ != WaitingRoomState::awaitingGame) return;
            for (const StoredDocument& g : games) {
                std::string claimant = textAt(g.body, "accountCode");
                if (textAt(g.body, "opponentReady") != "NO" ||
                    textAt(g.body, "opponentCode") != context_.ownCode ||
                    !isPlayerAccount(claimant) || claimant == context_.ownCode)
                    continue;
                gameFound_ = true;
                gameID_ = g.documentId;
                opponentName_ = claimant;
                opponentPeerName_ = textAt(g.body, kNameKey);
                stopTimer(gamePollTimer_);
                stopTimer(relistTimer_);
                view_.showEntering();
                accept();
                return;
            }
        }),
        [](const StoreFailure&) {});
}

void Matchmaking::accept() {
    setState(WaitingRoomState::accepting);
    context_.log.info("waiting room: accepting game " + gameID_ + " of " + opponentName_);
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
            for (const StoredDocument& r : requests) {
                if (r.documentId == requestId_) {
                    ownFound = true;
                    break;
                }
                std::string code = textAt(r.body, "accountCode");
                if (!older && code != context_.ownCode && isPlayerAccount(code)) older = &r;
            }
            if (!ownFound || !older) return;
            std::string otherId = older->documentId;
            std::string otherCode = textAt(older->body, "accountCode");
            std::string otherName = textAt(older->body, kNameKey);
            relistBusy_ = true;
            context_.store.removeDocument(app::kDatabase, requestCollection(context_.gameType),
                                          requestId_,
                                          visit_.guard([this, otherId, otherCode, otherName] {
                                              relistBusy_ = false;
                                              if (state_ != WaitingRoomState::awaitingGame) return;
                                              ownRequestPosted_ = false;
                                              requestId_.clear();
                                              stopTimer(gamePollTimer_);
                                              stopTimer(relistTimer_);
                                              opponentPeerName_ = otherName;
                                              claim(otherId, otherCode);
                                          }),
                                          visit_.guard([this](const StoreFailure&) {
                                              // Claimed meanwhile: the game document is on its way.
                                              relistBusy_ = false;
                                              view_.showEntering();
                                              stopTimer(relistTimer_);
                                          }));
        }),
        visit_.guard([this](const StoreFailure&) { relistBusy_ = false; }));
}

void Matchmaking::enterGame(bool dealer) {
    context_.log.info(std::string("waiting room: entering game ") + gameID_ + " as " +
                      (dealer ? "dealer" : "non-dealer") + " against " + opponentName_);
    leave();
    view_.openTable(Match{.gameType = context_.gameType,
                          .gameID = gameID_,
                          .dealer = dealer,
                          .opponentName = opponentName_,
                          .opponentLabel = app::nameOrCode(opponentPeerName_, opponentName_)});
}

json Matchmaking::requestBody(const std::string& code, const std::string& name) const {
    json body{{"accountCode", code}};
    if (app::isDisplayName(name)) body[kNameKey] = name;
    return body;
}

}  // namespace vesk::live
