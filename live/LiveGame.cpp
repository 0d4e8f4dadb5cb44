#include "live/LiveGame.h"

#include "account/GameMoney.h"
#include "app/App.h"
#include "game/Deck.h"
#include "game/GameTypes.h"
#include "game/HandFlow.h"
#include "table/Table.h"

namespace vesk::live {

using game::CardNumber;
using nlohmann::json;

namespace {

std::optional<long long> wholeNumber(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

std::string textOf(const json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A card number 1..52 (or 0 where "no card" is allowed).
bool readCard(const json& body, const char* key, bool zeroAllowed, CardNumber& card) {
    auto n = wholeNumber(body, key);
    if (!n || *n > game::deckSize || *n < (zeroAllowed ? 0 : 1)) return false;
    card = static_cast<CardNumber>(*n);
    return true;
}

bool readFlag(const json& body, const char* key, bool& flag) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_boolean()) return false;
    flag = it->get<bool>();
    return true;
}

// A list of whole numbers; anything else gives an empty list, which is no deck.
std::vector<CardNumber> cardList(const json& body, const char* key) {
    std::vector<CardNumber> list;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return list;
    for (const json& n : *it) {
        if (!n.is_number_integer()) return {};
        long long v = n.get<long long>();
        if (v < 0 || v > game::deckSize) return {};
        list.push_back(static_cast<CardNumber>(v));
    }
    return list;
}

}  // namespace

std::string gameCollection(const std::string& gameType) {
    return "game-" + gameType;
}

std::string readMove(const json& body, game::TurnMove& m) {
    if (!body.is_object()) return "the document is not an object";
    if (!readCard(body, "drawnCard", false, m.drawnCard)) return "drawnCard is not a card";
    if (!readCard(body, "discardedCard", false, m.discardedCard))
        return "discardedCard is not a card";
    if (!readFlag(body, "knocked", m.knocked)) return "knocked is not a boolean";
    if (!readFlag(body, "goingVesk", m.goingVesk)) return "goingVesk is not a boolean";
    if (!readCard(body, "worstCard", true, m.worstCard)) return "worstCard is not a card or 0";
    return "";
}

// ---- The link ----------------------------------------------------------------------------------

LiveGame::LiveGame(const table::LiveTable& t)
    : app_(t.app),
      context_(t.context),
      flow_(t.flow),
      s_(t.state),
      table_(t.table),
      showTerminated_(t.showTerminated) {}

LiveGame::~LiveGame() {
    lifetime_.end();
    watch_.reset();
    cancel(pollTimer_);
    cancel(awaitTimer_);
    cancel(resendTimer_);
}

template <class F>
auto LiveGame::guarded(F f) {
    return lifetime_.guard(std::move(f));
}

void LiveGame::cancel(engine::TimerId& timer) {
    if (timer != 0) context_.cancelTimer(timer);
    timer = 0;
}

void LiveGame::end(const std::string& message) {
    ended_ = true;
    watch_.reset();
    cancel(pollTimer_);
    cancel(awaitTimer_);
    cancel(resendTimer_);
    showTerminated_(message);
}

// ---- Writing the shuffles and the moves --------------------------------------------------------

void LiveGame::publishMove(const game::TurnMove& move) {
    if (ended_) return;
    counters_.statusIndex += 1;
    publish({{"statusIndex", counters_.statusIndex},
             {"drawnCard", move.drawnCard},
             {"discardedCard", move.discardedCard},
             {"knocked", move.knocked},
             {"goingVesk", move.goingVesk},
             {"worstCard", move.worstCard}},
            pollDelayMs);
}

void LiveGame::publishShuffles() {
    if (ended_) return;
    counters_.statusIndex = 1;
    publish({{"statusIndex", 1},
             {"firstShuffle", s_.firstShuffle},
             {"secondShuffle", s_.secondShuffle},
             {"thirdShuffle", s_.thirdShuffle}},
            firstPollDelayMs);
}

void LiveGame::publish(json keys, double pollAfterMs) {
    // A newer write replaces the one still being sent again: its counter is the later one.
    cancel(resendTimer_);
    publishing_ = std::move(keys);
    pollAfterMs_ = pollAfterMs;
    resends_ = 0;
    send(++publishSerial_);
}

void LiveGame::send(int serial) {
    resendTimer_ = 0;
    app_.store().mergeKeys(
        app::kDatabase, gameCollection(s_.gameType), s_.gameID, publishing_,
        guarded([this, serial] {
            if (serial != publishSerial_ || ended_) return;
            // The own write is not the opponent's: the next watch starts after it.
            stopWatching(true);
            schedulePoll(pollAfterMs_);
        }),
        guarded([this, serial](const store::StoreFailure& f) {
            if (serial != publishSerial_ || ended_) return;
            if (resends_ >= maxResends) {
                app_.engine().log().info("live: the move could not be stored: " + f.message);
                end(connectionTimeoutText);
                return;
            }
            ++resends_;
            // The same counter and keys again, so a write that did arrive is only repeated.
            resendTimer_ = context_.after(pollDelayMs, guarded([this, serial] { send(serial); }));
        }));
}

// ---- Polling for the opponent's move -----------------------------------------------------------

void LiveGame::schedulePoll(double ms) {
    cancel(pollTimer_);
    pollTimer_ = context_.after(ms, guarded([this] {
                                    pollTimer_ = 0;
                                    pollOpponentMove();
                                }));
    watchForChange();
}

// ---- The change feed: a poll due is made at once when the game document changes ---------------

void LiveGame::watchForChange() {
    if (watch_ || noFeed_ || ended_) return;
    watch_ = app_.store().watchDocuments(
        app::kDatabase, gameCollection(s_.gameType), {s_.gameID}, watchFrom_, watchMs,
        guarded([this](const store::DocumentChanges& c) { onChange(c); }),
        guarded([this](const store::StoreFailure&) {
            // Only the feed failed: the timed polls carry on, and the next one due watches again.
            watch_.reset();
        }));
    // A store without a feed: the polls alone carry the game.
    if (!watch_) noFeed_ = true;
}

void LiveGame::onChange(const store::DocumentChanges& c) {
    watch_.reset();
    if (ended_) return;
    if (c.timedOut()) {
        watchFrom_ = c.next;
        if (pollTimer_ != 0 || awaitTimer_ != 0) watchForChange();
        return;
    }
    // The look for the shuffles first: a poll still due then is the last hand's, which waits
    // for the deal anyway.
    if (awaitTimer_ != 0) {
        watchFrom_ = c.next;
        cancel(awaitTimer_);
        fetchShuffles();
    } else if (pollTimer_ != 0) {
        watchFrom_ = c.next;
        cancel(pollTimer_);
        pollOpponentMove();
    }
    // Else a look is under way (or none is due): the point stays where it was, so that the next
    // watch tells this change again at once should that look have been made before it.
}

void LiveGame::stopWatching(bool fromNow) {
    watch_.reset();
    if (fromNow) watchFrom_.clear();
}

void LiveGame::firstTurnStarted() {
    if (!pollDeferred_) return;
    pollDeferred_ = false;
    // Only a device that waits for the opponent's first move polls now; one whose own turn comes
    // first starts polling after its move.
    if (s_.dealer == 1) pollOpponentMove();
}

void LiveGame::pollOpponentMove() {
    if (ended_ || flow_.gameIsOver()) return;
    if (s_.dealInProgress || s_.turnPhase == game::TurnPhase::pending) {
        pollDeferred_ = true;
        return;
    }
    app_.store().fetchDocumentWithin(
        app::kDatabase, gameCollection(s_.gameType), s_.gameID, maxGameDocumentBytes,
        guarded([this](const store::StoredDocument& d) {
            if (!ended_) onPollAnswer(d.body);
        }),
        guarded([this](const store::StoreFailure& f) {
            if (ended_ || refusedAsTooLarge(f)) return;
            app_.engine().log().info("live: a poll failed: " + f.message);
            pollMissed(true);
        }));
}

namespace {
// Why a game document whose `opponentReady` is not "YES" ends the game here.
const char* notReadyText(const std::string& ready) {
    return ready == "DECLINED" ? declinedByOpponentText : connectionTimeoutText;
}
}  // namespace

void LiveGame::onPollAnswer(const json& body) {
    if (std::string ready = textOf(body, "opponentReady"); ready != "YES") {
        // The other device has declared this one gone.
        end(notReadyText(ready));
        return;
    }
    if (s_.dealInProgress || s_.turnPhase == game::TurnPhase::pending) {
        // A new hand began while the answer was on its way: the poll is made again when its
        // first turn begins.
        pollDeferred_ = true;
        return;
    }
    auto k = wholeNumber(body, "statusIndex");
    if (k && *k == counters_.statusIndex + 1) {
        takeMove(body, static_cast<int>(*k));
        return;
    }
    if (k && *k >= 0 && *k < counters_.statusIndex && s_.dealer == 2) {
        // The dealer has begun the next hand: the last move of this one, if any, ended it void.
        counters_.pollRetries = 0;
        counters_.statusIndex = 0;
        table_.stopMoves();
        flow_.opponentStartedNewHand();
        return;
    }
    pollMissed(false);
}

void LiveGame::pollMissed(bool failed) {
    if (++counters_.pollRetries < lastPoll) {
        schedulePoll(pollDelayMs);
        return;
    }
    if (failed) {
        end(connectionTimeoutText);
    } else {
        opponentGone();
    }
}

void LiveGame::opponentGone() {
    end(opponentDeclinedText);
    flow_.recordWin(true);
}

void LiveGame::takeMove(const json& body, int counter) {
    game::TurnMove m;
    // Whether the opponent can move here is asked before the document is read, and the rules
    // check the move after.
    std::string problem = game::opponentTurnProblem(s_);
    if (problem.empty()) problem = readMove(body, m);
    if (problem.empty()) problem = game::opponentMoveProblem(s_, m);
    if (!problem.empty()) {
        // Applying it would split the two tables: the game ends here, nothing written or paid.
        app_.engine().log().info("live: the opponent's move " + std::to_string(counter) +
                                 " is refused: " + problem);
        end(connectionTimeoutText);
        return;
    }
    counters_.pollRetries = 0;
    counters_.statusIndex = counter;
    winnerAtLastMove_ = textOf(body, "winner");
    app_.engine().log().info("live: move " + std::to_string(counter) + " taken");
    stopWatching(true);
    flow_.opponentTurn(m);
}

bool LiveGame::refusedAsTooLarge(const store::StoreFailure& f) {
    if (!f.tooLarge) return false;
    // Only the other device can have made it so: like a forged move, nothing more is read,
    // written or paid.
    app_.engine().log().info("live: the game document is refused: " + f.details);
    end(connectionTimeoutText);
    return true;
}

// ---- Waiting for the dealer's shuffles ---------------------------------------------------------

void LiveGame::awaitShuffles() {
    if (ended_) return;
    cancel(awaitTimer_);
    // A poll of the last hand still due finds nothing more: it would be put off until the first
    // turn, and this device, which does not deal, plays first and polls only after its move. So
    // it is dropped here, uncounted as it would have stayed.
    cancel(pollTimer_);
    // The dealer's shuffles of the new hand come with the counter 1.
    counters_.statusIndex = 0;
    shuffleWaits_ = 0;
    // Watching from before the first look, so that shuffles stored while it is on its way are
    // told by the feed.
    stopWatching(true);
    watchForChange();
    fetchShuffles();
}

void LiveGame::fetchShuffles() {
    awaitTimer_ = 0;
    if (ended_) return;
    app_.store().fetchDocumentWithin(
        app::kDatabase, gameCollection(s_.gameType), s_.gameID, maxGameDocumentBytes,
        guarded([this](const store::StoredDocument& d) {
            if (!ended_) onShufflesAnswer(d.body);
        }),
        guarded([this](const store::StoreFailure& f) {
            if (ended_ || refusedAsTooLarge(f)) return;
            app_.engine().log().info("live: waiting for the shuffles, a fetch failed: " +
                                     f.message);
            shufflesMissed(true);
        }));
}

void LiveGame::onShufflesAnswer(const json& body) {
    if (std::string ready = textOf(body, "opponentReady"); ready != "YES") {
        end(notReadyText(ready));
        return;
    }
    auto k = wholeNumber(body, "statusIndex");
    if (k && *k == counters_.statusIndex + 1) {
        game::Shuffles shuffles{cardList(body, "firstShuffle"), cardList(body, "secondShuffle"),
                                cardList(body, "thirdShuffle")};
        game::ReceivedDeal deal = game::dealFromReceived(shuffles, 2);
        if (deal.ok) {
            table_.showText("opponentShuffleMessage", "");
            counters_.statusIndex = 1;
            shuffleWaits_ = 0;
            app_.engine().log().info("live: shuffles taken");
            stopWatching(true);
            flow_.dealReceived(std::move(shuffles), std::move(deal.cards));
            return;
        }
        app_.engine().log().info("live: the dealer's shuffles are not dealt from: " + deal.error);
    }
    shufflesMissed(false);
}

void LiveGame::shufflesMissed(bool failed) {
    if (++shuffleWaits_ < lastPoll) {
        awaitTimer_ = context_.after(pollDelayMs, guarded([this] { fetchShuffles(); }));
        watchForChange();
        return;
    }
    // The dealer has stopped (or this device cannot reach the store): nobody waits for ever.
    if (failed) {
        end(connectionTimeoutText);
    } else {
        opponentGone();
    }
}

// ---- The prize ---------------------------------------------------------------------------------

void LiveGame::settleWin(bool byDecline) {
    std::optional<int> stake = game::stakeOf(s_.gameType);
    if (!stake || *stake == 0 || settled_) return;
    settled_ = true;
    // This table has won: the prize is paid whatever the document says, once (its postings' ids
    // are made from the game's id), and even when the table is left meanwhile. The document is
    // read first only to tell a dispute: the other player named as winner after the last move
    // this device saw. A `winner` that stood there while the game went on claims nothing.
    app::App& app = app_;
    account::GameRecord game{app::kDatabase, gameCollection(s_.gameType), s_.gameID};
    std::string own = app.globals().accountCode;
    json also = json::object();
    if (byDecline) also["opponentReady"] = "DECLINED";
    // No prize without the stakes: a game whose claimant never posted them (it made the game
    // and was gone) pays nothing. The own ledger is the one this device can always read; the
    // claimant posts the poster's stake last.
    auto pay = [&app, game, own, also, stake = *stake] {
        engine::Log& log = app.engine().log();
        account::stakeStored(
            app.ledger(), stake, game.gameID, own,
            [&app, &log, game, own, also, stake](bool stored, const std::string& why) {
                if (!stored) {
                    log.info("live: the stakes of the game " + game.gameID +
                             " are not stored, no prize: " + why);
                    return;
                }
                account::recordWinnerThenPay(
                    app.ledger(), game, stake, own, also,
                    [&log](account::Settlement how, const std::string& notWhy) {
                        if (how == account::Settlement::notRecorded)
                            log.info("live: the winner could not be recorded, no prize: " + notWhy);
                    });
            });
    };
    auto showDispute = guarded([this] { table_.showText("gameTerminatedMessage", disputedText); });
    app.store().fetchDocumentWithin(
        game.database, game.collection, game.gameID, maxGameDocumentBytes,
        [&app, pay, showDispute, own, earlier = winnerAtLastMove_,
         gameID = game.gameID](const store::StoredDocument& d) {
            std::string named = textOf(d.body, "winner");
            if (!named.empty() && named != own && named != earlier) {
                app.engine().log().info("live: the game " + gameID + " is disputed: its " +
                                        "document names " + named + " the winner, this table " +
                                        own);
                showDispute();
            }
            pay();
        },
        [&app, pay](const store::StoreFailure& f) {
            app.engine().log().info("live: the game could not be read before its prize: " +
                                    f.message);
            pay();
        });
}

table::LiveLinkFactory liveLinkFactory() {
    return [](const table::LiveTable& t) { return std::make_unique<LiveGame>(t); };
}

}  // namespace vesk::live
