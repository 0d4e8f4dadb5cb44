#include "live/WaitingRoom.h"

#include <utility>
#include <vector>

#include "game/GameTypes.h"
#include "table/GameParams.h"
#include "table/ShowText.h"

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

WaitingRoom::WaitingRoom(app::App& app) : app_(app) {}

WaitingRoom::~WaitingRoom() {
    visit_.end();
}

void WaitingRoom::enter(engine::SceneContext& ctx, const engine::SceneParams& params) {
    ctx_ = &ctx;
    visit_.renew();
    // A fresh room at every entry.
    state_ = WaitingRoomState::searching;
    gameType_ = params.is_object() ? textAt(params, "gameType") : "";
    stake_ = game::stakeOf(gameType_).value_or(-1);
    searchAttempts_ = 0;
    ownRequestPosted_ = false;
    ownRequestSeen_ = false;
    requestId_.clear();
    opponentName_.clear();
    gameID_.clear();
    gameFound_ = false;
    readyPolls_ = 0;
    gamePollTimer_ = readyPollTimer_ = relistTimer_ = 0;
    homeBusy_ = relistBusy_ = declineSent_ = leaving_ = false;

    engine::Group& g = ctx.view();
    const double W = app_.globals().screenWidth;
    const double H = app_.globals().screenHeight;
    const double u = app::screenUnitOf(H);
    g.addImage("greenSquare.png", 0.5 * W, 0.5 * H, W, H, "background");
    waitingImage_ = g.addImage("waitingRoomMessage.png", 0.5 * W, 0.5 * H, 160 * u, 40 * u,
                               "waitingRoomMessage");
    enteringImage_ =
        g.addImage("enteringGame.png", 0.5 * W, 0.5 * H, 160 * u, 40 * u, "enteringGame");
    enteringImage_->alpha = 0;
    home_ = g.addImage("Home.png", 7.5 * u, H - 7.5 * u, 15 * u, 15 * u, "homeBtn");
    home_->alpha = 0.25;
    buttons_.addInstant(*home_, [this] { onHome(); });

    engine::LifetimeWatch v = visit();
    systemListener_ = app_.engine().subscribeSystemEvents([this, v](engine::SystemEvent) {
        if (active(v)) onSystemEvent();
    });

    if (stake_ < 0 || !isPlayerAccount(ownCode())) {
        // Without a game type or an account of its own the device cannot meet anyone.
        app_.engine().log().info("waiting room: cannot play game type '" + gameType_ +
                                 "' without an account code");
        setState(WaitingRoomState::idle);
        return;
    }
    search();
}

void WaitingRoom::exit(engine::SceneContext& ctx) {
    visit_.end();
    stopTimer(gamePollTimer_);
    stopTimer(readyPollTimer_);
    stopTimer(relistTimer_);
    app_.engine().unsubscribeSystemEvents(systemListener_);
    systemListener_ = 0;
    buttons_.clear();
    home_ = waitingImage_ = enteringImage_ = nullptr;
    if (ownRequestPosted_) {
        // Nobody should claim a request whose poster has gone; the answer is not awaited.
        ownRequestPosted_ = false;
        engine::Log& log = app_.engine().log();
        app_.store().removeDocument(
            app::kDatabase, requestCollection(gameType_), requestId_,
            [&log] { log.info("waiting room: own request removed on leaving"); },
            [&log](const StoreFailure& f) {
                log.info("waiting room: own request not removed on leaving: " + f.message);
            });
    }
    ctx.view().removeAll();
    ctx_ = nullptr;
}

bool WaitingRoom::active(const engine::LifetimeWatch& visit) const {
    return !visit.over() && !leaving_;
}

void WaitingRoom::setState(WaitingRoomState s) {
    state_ = s;
}

const std::string& WaitingRoom::ownCode() const {
    return app_.globals().accountCode;
}

account::LedgerAccess WaitingRoom::ledger() const {
    return app_.ledger();
}

void WaitingRoom::stopTimer(engine::TimerId& id) {
    if (id && ctx_) ctx_->cancelTimer(id);
    id = 0;
}

void WaitingRoom::showEntering() {
    home_->alpha = 0;
    waitingImage_->alpha = 0;
    enteringImage_->alpha = 1;
}

void WaitingRoom::showWaiting() {
    enteringImage_->alpha = 0;
    waitingImage_->alpha = 1;
    home_->alpha = 0.25;
}

void WaitingRoom::leave(const std::string& scene, json params) {
    leaving_ = true;
    stopTimer(gamePollTimer_);
    stopTimer(readyPollTimer_);
    stopTimer(relistTimer_);
    go(scene, std::move(params));
}

void WaitingRoom::go(const std::string& scene, json params) {
    if (app_.gotoScene(scene, params) || !app_.engine().scenes().has(scene)) return;
    // A change is under way (the room is still fading in): go once it has ended.
    ctx_->after(50, [this, scene, params] { go(scene, params); });
}

void WaitingRoom::onHome() {
    if (leaving_ || homeBusy_ || home_->alpha <= 0) return;
    if (!ownRequestPosted_) {
        leave("menu");
        return;
    }
    homeBusy_ = true;
    engine::LifetimeWatch v = visit();
    app_.store().removeDocument(
        app::kDatabase, requestCollection(gameType_), requestId_,
        [this, v] {
            if (!active(v)) return;
            homeBusy_ = false;
            ownRequestPosted_ = false;
            leave("menu");
        },
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            // Someone has claimed the request: the game document is on its way.
            homeBusy_ = false;
            showEntering();
            stopTimer(relistTimer_);
        });
}

void WaitingRoom::onSystemEvent() {
    if (gameID_.empty()) leave("menu");
}

// Searching: the first request of another player is claimed; after five searches without one the
// device turns poster.
void WaitingRoom::search() {
    setState(WaitingRoomState::searching);
    engine::LifetimeWatch v = visit();
    app_.store().listDocuments(
        app::kDatabase, requestCollection(gameType_),
        [this, v](const std::vector<StoredDocument>& requests) {
            if (!active(v)) return;
            for (const StoredDocument& r : requests) {
                std::string code = textAt(r.body, "accountCode");
                if (code == ownCode()) {
                    ownRequestSeen_ = true;
                } else if (isPlayerAccount(code)) {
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
void WaitingRoom::claim(const std::string& id, const std::string& code) {
    setState(WaitingRoomState::claiming);
    requestId_ = id;
    opponentName_ = code;
    app_.engine().log().info("waiting room: claiming the request of " + code);
    engine::LifetimeWatch v = visit();
    store::DocumentStore& store = app_.store();
    engine::Log& log = app_.engine().log();
    std::string collection = requestCollection(gameType_);
    app_.store().removeDocument(
        app::kDatabase, collection, id,
        [this, v, &store, &log, collection, code] {
            if (!active(v)) {
                // Claimed by a device that has left meanwhile: the poster must stay findable.
                store.insertDocument(
                    app::kDatabase, collection, json{{"accountCode", code}},
                    [&log](const StoredDocument&) {
                        log.info("waiting room: a request claimed on leaving is put back");
                    },
                    [&log](const StoreFailure& f) {
                        log.info("waiting room: a request claimed on leaving is lost: " +
                                 f.message);
                    });
                return;
            }
            showEntering();
            createGame();
        },
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            requestId_.clear();
            opponentName_.clear();
            search();
        });
}

void WaitingRoom::createGame() {
    setState(WaitingRoomState::creating);
    engine::LifetimeWatch v = visit();
    store::DocumentStore& store = app_.store();
    engine::Log& log = app_.engine().log();
    std::string requests = requestCollection(gameType_);
    std::string games = gameCollection(gameType_);
    std::string poster = opponentName_;
    json game{{"accountCode", ownCode()},
              {"opponentCode", opponentName_},
              {"opponentReady", "NO"},
              {"statusIndex", 0}};
    store.insertDocument(
        app::kDatabase, games, game,
        [this, v, &store, &log, requests, games, poster](const StoredDocument& doc) {
            if (!active(v)) {
                // The player left while the game was being made: the poster must not accept a
                // game nobody plays or pays for, and must stay findable.
                store.mergeKeys(
                    app::kDatabase, games, doc.documentId, json{{"opponentReady", "DECLINED"}},
                    [] {}, [](const StoreFailure&) {});
                store.insertDocument(
                    app::kDatabase, requests, json{{"accountCode", poster}},
                    [](const StoredDocument&) {}, [](const StoreFailure&) {});
                log.info("waiting room: a game made on leaving is withdrawn");
                return;
            }
            gameID_ = doc.documentId;
            app_.engine().log().info("waiting room: game " + gameID_ + " created for " + poster);
            if (stake_ == 0)
                startReadyPoll();
            else
                startPostings();
        },
        [this, v, &store, requests, poster](const StoreFailure&) {
            if (!active(v)) {
                store.insertDocument(
                    app::kDatabase, requests, json{{"accountCode", poster}},
                    [](const StoredDocument&) {}, [](const StoreFailure&) {});
                return;
            }
            restore();
        });
}

// The game could not be made: the claimed request goes back under the poster's code.
void WaitingRoom::restore() {
    setState(WaitingRoomState::restoring);
    showWaiting();
    engine::LifetimeWatch v = visit();
    std::string poster = opponentName_;
    requestId_.clear();
    opponentName_.clear();
    app_.store().insertDocument(
        app::kDatabase, requestCollection(gameType_), json{{"accountCode", poster}},
        [this, v](const StoredDocument&) {
            if (active(v)) search();
        },
        [this, v](const StoreFailure&) {
            if (active(v)) setState(WaitingRoomState::idle);
        });
}

// Both stakes and the house's share, each after the one before is stored.
void WaitingRoom::startPostings() {
    setState(WaitingRoomState::settling);
    engine::LifetimeWatch v = visit();
    account::postStakes(
        ledger(), stake_, ownCode(), opponentName_, gameID_,
        [this, v] {
            if (active(v)) startReadyPoll();
        },
        [this, v](const std::string&) {
            if (active(v)) setState(WaitingRoomState::idle);
        });
}

void WaitingRoom::startReadyPoll() {
    setState(WaitingRoomState::awaitingAcceptance);
    readyPolls_ = 0;
    stopTimer(readyPollTimer_);
    readyPollTimer_ = ctx_->startTimer(kPollMs, 0, [this](int firing) { readyTick(firing); });
}

void WaitingRoom::readyTick(int) {
    ++readyPolls_;
    if (readyPolls_ > kReadyPolls) {
        stopTimer(readyPollTimer_);
        finalCheck();
        return;
    }
    engine::LifetimeWatch v = visit();
    app_.store().fetchDocument(
        app::kDatabase, gameCollection(gameType_), gameID_,
        [this, v](const StoredDocument& doc) {
            if (!active(v)) return;
            bool waiting = state_ == WaitingRoomState::awaitingAcceptance ||
                           (state_ == WaitingRoomState::declining && !declineSent_);
            if (waiting && textAt(doc.body, "opponentReady") == "YES") enterGame(false);
        },
        [](const StoreFailure&) {});
}

// An acceptance stored since the last poll must not be overwritten by the decline.
void WaitingRoom::finalCheck() {
    setState(WaitingRoomState::declining);
    engine::LifetimeWatch v = visit();
    app_.store().fetchDocument(
        app::kDatabase, gameCollection(gameType_), gameID_,
        [this, v](const StoredDocument& doc) {
            if (!active(v) || declineSent_) return;
            if (textAt(doc.body, "opponentReady") == "YES")
                enterGame(false);
            else
                decline();
        },
        [this, v](const StoreFailure&) {
            if (active(v) && !declineSent_) decline();
        });
}

void WaitingRoom::decline() {
    declineSent_ = true;
    engine::LifetimeWatch v = visit();
    // The prize is paid once the decline is stored, whether or not the room is still shown.
    std::string id = gameID_;
    account::recordWinnerThenPay(
        ledger(), {app::kDatabase, gameCollection(gameType_), gameID_}, stake_, ownCode(),
        json{{"opponentReady", "DECLINED"}}, account::WinnerCheck::none,
        [this, v, id](account::Settlement how, const std::string&) {
            if (!active(v)) return;
            if (how != account::Settlement::paid) {
                setState(WaitingRoomState::idle);
                return;
            }
            setState(WaitingRoomState::declined);
            gameID_.clear();
            enteringImage_->alpha = 0;
            waitingImage_->alpha = 0;
            home_->alpha = 0.25;
            const double W = app_.globals().screenWidth;
            const double H = app_.globals().screenHeight;
            table::showText(app_.engine(), ctx_->view(), kDeclineMessage, "opponentDeclinedMessage",
                            0.5 * W, 0.5 * H, true, app::screenUnitOf(H), app_.globals().ios);
            app_.engine().log().info("waiting room: the opponent did not accept game " + id);
        });
}

// Posting: the own request, again at once until it is stored.
void WaitingRoom::postOwnRequest() {
    setState(WaitingRoomState::posting);
    engine::LifetimeWatch v = visit();
    store::DocumentStore& store = app_.store();
    std::string collection = requestCollection(gameType_);
    app_.store().insertDocument(
        app::kDatabase, collection, json{{"accountCode", ownCode()}},
        [this, v, &store, collection](const StoredDocument& doc) {
            if (!active(v)) {
                // Stored after the player left: nobody may claim (and take a stake for) it.
                store.removeDocument(
                    app::kDatabase, collection, doc.documentId, [] {}, [](const StoreFailure&) {});
                return;
            }
            ownRequestPosted_ = true;
            requestId_ = doc.documentId;
            app_.engine().log().info("waiting room: request " + requestId_ + " posted");
            startGamePoll();
            stopTimer(relistTimer_);
            relistTimer_ = ctx_->startTimer(kRequestRelistMs, 0, [this](int) { relistRequests(); });
        },
        [this, v](const StoreFailure&) {
            if (!active(v)) return;
            ownRequestPosted_ = false;
            requestId_.clear();
            postOwnRequest();
        });
}

void WaitingRoom::startGamePoll() {
    setState(WaitingRoomState::awaitingGame);
    stopTimer(gamePollTimer_);
    gamePollTimer_ = ctx_->startTimer(kPollMs, 0, [this](int) { pollGames(); });
}

// Only the games addressed to this device are read, so a poll costs the same however many games
// the collection has seen.
void WaitingRoom::pollGames() {
    engine::LifetimeWatch v = visit();
    app_.store().findDocuments(
        app::kDatabase, gameCollection(gameType_), "opponentCode", json(ownCode()),
        [this, v](const std::vector<StoredDocument>& games) {
            if (!active(v) || gameFound_ || state_ != WaitingRoomState::awaitingGame) return;
            for (const StoredDocument& g : games) {
                std::string claimant = textAt(g.body, "accountCode");
                if (textAt(g.body, "opponentReady") != "NO" ||
                    textAt(g.body, "opponentCode") != ownCode() || !isPlayerAccount(claimant) ||
                    claimant == ownCode())
                    continue;
                gameFound_ = true;
                gameID_ = g.documentId;
                opponentName_ = claimant;
                stopTimer(gamePollTimer_);
                stopTimer(relistTimer_);
                showEntering();
                accept();
                return;
            }
        },
        [](const StoreFailure&) {});
}

void WaitingRoom::accept() {
    setState(WaitingRoomState::accepting);
    app_.engine().log().info("waiting room: accepting game " + gameID_ + " of " + opponentName_);
    engine::LifetimeWatch v = visit();
    app_.store().mergeKeys(
        app::kDatabase, gameCollection(gameType_), gameID_, json{{"opponentReady", "YES"}},
        [this, v] {
            if (!active(v)) return;
            ownRequestPosted_ = false;  // the claimant has removed it
            enterGame(true);
        },
        [this, v](const StoreFailure&) {
            if (active(v)) setState(WaitingRoomState::idle);
        });
}

// Two players who posted at the same moment would wait for each other for ever: the one whose
// request is the younger withdraws it and claims the older one. The older never claims, so two
// posters never claim each other.
void WaitingRoom::relistRequests() {
    if (relistBusy_ || homeBusy_ || !ownRequestPosted_ || state_ != WaitingRoomState::awaitingGame)
        return;
    relistBusy_ = true;
    engine::LifetimeWatch v = visit();
    app_.store().listDocuments(
        app::kDatabase, requestCollection(gameType_),
        [this, v](const std::vector<StoredDocument>& requests) {
            if (!active(v)) return;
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
                if (!older && code != ownCode() && isPlayerAccount(code)) older = &r;
            }
            if (!ownFound || !older) return;
            std::string otherId = older->documentId;
            std::string otherCode = textAt(older->body, "accountCode");
            relistBusy_ = true;
            app_.store().removeDocument(
                app::kDatabase, requestCollection(gameType_), requestId_,
                [this, v, otherId, otherCode] {
                    if (!active(v)) return;
                    relistBusy_ = false;
                    if (state_ != WaitingRoomState::awaitingGame) return;
                    ownRequestPosted_ = false;
                    requestId_.clear();
                    stopTimer(gamePollTimer_);
                    stopTimer(relistTimer_);
                    claim(otherId, otherCode);
                },
                [this, v](const StoreFailure&) {
                    if (!active(v)) return;
                    // Claimed meanwhile: the game document is on its way.
                    relistBusy_ = false;
                    showEntering();
                    stopTimer(relistTimer_);
                });
        },
        [this, v](const StoreFailure&) {
            if (active(v)) relistBusy_ = false;
        });
}

void WaitingRoom::enterGame(bool dealer) {
    app_.engine().log().info(std::string("waiting room: entering game ") + gameID_ + " as " +
                             (dealer ? "dealer" : "non-dealer") + " against " + opponentName_);
    leave("game", table::GameParams{.gameType = gameType_,
                                    .gameID = gameID_,
                                    .dealer = dealer,
                                    .opponentName = opponentName_}
                      .toJson());
}

std::unique_ptr<engine::Scene> makeWaitingRoom(app::App& app) {
    return std::make_unique<WaitingRoom>(app);
}

}  // namespace vesk::live
