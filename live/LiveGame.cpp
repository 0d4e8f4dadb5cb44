#include "live/LiveGame.h"

#include "account/GameMoney.h"
#include "app/App.h"
#include "game/Deck.h"
#include "game/GameTypes.h"
#include "game/HandFlow.h"
#include "game/LiveKeys.h"
#include "table/Table.h"

namespace vesk::live {

using game::CardNumber;
using nlohmann::json;

using game::cardList;
using game::textOf;
using game::wholeNumber;

std::string gameCollection(const std::string& gameType) {
    return "game-" + gameType;
}

std::string houseGameText(const json& house, const std::string& ownCode) {
    std::string state = textOf(house, "state");
    if (state == "refused") {
        std::string why = textOf(house, "why");
        return "The house called the game off" + (why.empty() ? std::string() : ": " + why) +
               "; no stake is kept";
    }
    if (state != "settled") return "";
    bool mine = textOf(house, "winner") == ownCode;
    std::string text = std::string("The house paid ") + (mine ? "you " : "your opponent ") +
                       std::to_string(wholeNumber(house, "prize").value_or(0));
    std::string reason = textOf(house, "reason");
    if (reason == "timeout") {
        text += mine ? ": no move came from your opponent in time"
                     : ": no move came from this device in time";
    } else if (reason == "forged") {
        text += mine ? ": your opponent's move broke the rules"
                     : ": a move from this device broke the rules";
    }
    return text;
}

// ---- The link ----------------------------------------------------------------------------------

LiveGame::LiveGame(const table::LiveTable& t)
    : app_(t.app),
      context_(t.context),
      flow_(t.flow),
      s_(t.state),
      table_(t.table),
      showTerminated_(t.showTerminated),
      operator_(t.app.onOperatorServer()),
      houseDeals_(operator_ && game::stakeOf(t.state.gameType).value_or(0) > 0),
      ownCode_(t.app.globals().accountCode) {}

LiveGame::~LiveGame() {
    lifetime_.end();
    watch_.reset();
    sideWatch_.reset();
    houseWatch_.reset();
    cancel(pollTimer_);
    cancel(awaitTimer_);
    cancel(resendTimer_);
    cancel(houseTimer_);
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
    sideWatch_.reset();
    cancel(pollTimer_);
    cancel(awaitTimer_);
    cancel(resendTimer_);
    showTerminated_(message);
}

// ---- Writing the shuffles and the moves --------------------------------------------------------

void LiveGame::publishMove(const game::TurnMove& move) {
    if (ended_) return;
    counters_.statusIndex += 1;
    json keys = {{"statusIndex", counters_.statusIndex}, {"drawnCard", move.drawnCard},
                 {"discardedCard", move.discardedCard},  {"knocked", move.knocked},
                 {"goingVesk", move.goingVesk},          {"worstCard", move.worstCard}};
    json transcript;
    if (operator_) {
        transcript = keys;
        transcript.update({{"gameID", s_.gameID},
                           {"gameType", s_.gameType},
                           {"hand", hand_},
                           {"accountCode", ownCode_},
                           {"opponentCode", otherCode_},
                           {"dealer", s_.dealer == 1}});
    }
    publish(std::move(keys), pollDelayMs, std::move(transcript));
}

void LiveGame::publishShuffles() {
    if (ended_) return;
    // The flow has dealt a new hand itself.
    ++hand_;
    counters_.statusIndex = 1;
    publish({{"statusIndex", 1},
             {"firstShuffle", s_.firstShuffle},
             {"secondShuffle", s_.secondShuffle},
             {"thirdShuffle", s_.thirdShuffle}},
            firstPollDelayMs);
}

void LiveGame::publish(json keys, double pollAfterMs, json transcript) {
    // A newer write replaces the one still being sent again: its counter is the later one.
    cancel(resendTimer_);
    publishing_ = std::move(keys);
    transcript_ = std::move(transcript);
    mergeDone_ = mergeBusy_ = false;
    transcriptDone_ = transcript_.is_null();
    transcriptBusy_ = false;
    pollAfterMs_ = pollAfterMs;
    resends_ = 0;
    send(++publishSerial_);
}

// The transcript and the game document are written at once, so the transcript costs the move
// no round trip; the other device takes the move once it finds both.
void LiveGame::send(int serial) {
    resendTimer_ = 0;
    if (!transcriptDone_ && !transcriptBusy_) {
        transcriptBusy_ = true;
        int counter = publishing_.value("statusIndex", 0);
        app_.store().insertDocumentWithId(
            app::kDatabase, moveCollection, moveId(s_.gameID, hand_, counter), transcript_,
            guarded([this, serial](const store::StoredDocument&) {
                if (serial != publishSerial_ || ended_) return;
                transcriptBusy_ = false;
                transcriptDone_ = true;
                sent();
            }),
            guarded([this, serial](const store::StoreFailure& f) {
                if (serial != publishSerial_ || ended_) return;
                transcriptBusy_ = false;
                if (f.idTaken) {
                    // Only the other player can have written another move under this one's id:
                    // it wrote in this device's turn, which the house judges a forgery.
                    app_.engine().log().info(
                        "live: another move holds this move's place in the transcript");
                    end(connectionTimeoutText);
                    return;
                }
                sendFailed(serial, f);
            }));
    }
    if (!mergeDone_ && !mergeBusy_) {
        mergeBusy_ = true;
        app_.store().mergeKeys(app::kDatabase, gameCollection(s_.gameType), s_.gameID, publishing_,
                               guarded([this, serial] {
                                   if (serial != publishSerial_ || ended_) return;
                                   mergeBusy_ = false;
                                   mergeDone_ = true;
                                   sent();
                               }),
                               guarded([this, serial](const store::StoreFailure& f) {
                                   if (serial != publishSerial_ || ended_) return;
                                   mergeBusy_ = false;
                                   sendFailed(serial, f);
                               }));
    }
}

void LiveGame::sent() {
    if (!mergeDone_ || !transcriptDone_) return;
    // The own write is not the opponent's: the next watch starts after it.
    stopWatching(true);
    schedulePoll(pollAfterMs_);
}

void LiveGame::sendFailed(int serial, const store::StoreFailure& f) {
    // Both writes may fail: one resend takes whatever is still missing.
    if (resendTimer_ != 0) return;
    if (resends_ >= maxResends) {
        app_.engine().log().info("live: the move could not be stored: " + f.message);
        end(connectionTimeoutText);
        return;
    }
    ++resends_;
    // The same counter and keys again, so a write that did arrive is only repeated.
    resendTimer_ = context_.after(pollDelayMs, guarded([this, serial] { send(serial); }));
}

// ---- Reading the game document with another -----------------------------------------------

struct LiveGame::Look {
    std::optional<json> game;
    std::optional<store::StoreFailure> gameFailure;
    // Absent when the store has no such document (or could not read it).
    std::optional<json> other;
    std::optional<store::StoreFailure> otherFailure;
    int left = 2;
};

void LiveGame::look(const std::string& collection, const std::string& id,
                    std::function<void(const Look&)> done) {
    auto l = std::make_shared<Look>();
    auto oneIn = [l, done = std::move(done)] {
        if (--l->left == 0) done(*l);
    };
    store::DocumentStore& store = app_.store();
    store.fetchDocumentWithin(app::kDatabase, gameCollection(s_.gameType), s_.gameID,
                              maxGameDocumentBytes,
                              guarded([l, oneIn](const store::StoredDocument& d) {
                                  l->game = d.body;
                                  oneIn();
                              }),
                              guarded([l, oneIn](const store::StoreFailure& f) {
                                  l->gameFailure = f;
                                  oneIn();
                              }));
    store.fetchDocumentWithin(app::kDatabase, collection, id, maxGameDocumentBytes,
                              guarded([l, oneIn](const store::StoredDocument& d) {
                                  l->other = d.body;
                                  oneIn();
                              }),
                              guarded([l, oneIn](const store::StoreFailure& f) {
                                  if (f.httpCode != 404) l->otherFailure = f;
                                  oneIn();
                              }));
}

void LiveGame::learnPlayers(const json& game) {
    if (!otherCode_.empty()) return;
    for (const char* key : {"accountCode", "opponentCode"}) {
        std::string code = textOf(game, key);
        if (!code.empty() && code != ownCode_) otherCode_ = code;
    }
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
    if (noFeed_ || ended_) return;
    store::DocumentStore& store = app_.store();
    if (!watch_) {
        watch_ = store.watchDocuments(
            app::kDatabase, gameCollection(s_.gameType), {s_.gameID}, watchFrom_, watchMs,
            guarded([this](const store::DocumentChanges& c) { onChange(c, false); }),
            guarded([this](const store::StoreFailure&) {
                // Only the feed failed: the timed polls carry on, and the next one due watches
                // again.
                watch_.reset();
            }));
        // A store without a feed: the polls alone carry the game.
        if (!watch_) {
            noFeed_ = true;
            return;
        }
    }
    // On an operator's server the document awaited beside the game document is watched too: a
    // hand of a stake counts once the house's shuffles are there, a move once its transcript is.
    // The transcript is written at the same time as the game document and in fewer round trips,
    // so it is watched only for a move found without it: a watch of it at every move would bring
    // a look just before the game document's change, and that change would wait for it.
    std::string collection;
    std::string id;
    if (awaitingDeal_ && houseDeals_) {
        collection = houseShufflesCollection;
        id = houseShufflesId(s_.gameID, hand_);
    } else if (!awaitingDeal_ && transcriptAwaited_) {
        collection = moveCollection;
        id = moveId(s_.gameID, hand_, counters_.statusIndex + 1);
    }
    if (sideWatch_ && collection == sideCollection_ && id == sideId_) return;
    sideWatch_.reset();
    if (collection != sideCollection_) sideFrom_.clear();
    sideCollection_ = collection;
    sideId_ = id;
    if (id.empty()) return;
    sideWatch_ = store.watchDocuments(
        app::kDatabase, collection, {id}, sideFrom_, watchMs,
        guarded([this](const store::DocumentChanges& c) { onChange(c, true); }),
        guarded([this](const store::StoreFailure&) { sideWatch_.reset(); }));
}

void LiveGame::fixPoints(std::vector<Point> points,
                         std::vector<std::unique_ptr<store::DocumentWatch>>& held,
                         std::function<void()> then) {
    held.clear();
    auto left = std::make_shared<int>(1);
    auto oneIn = [left, then = std::move(then)] {
        if (--*left == 0) then();
    };
    for (const Point& p : points) {
        if (!p.from->empty()) continue;
        // The shortest watch: it answers with no change and the point it started from (or,
        // should a change come first, the point after it, which the look then sees).
        std::string* from = p.from;
        auto w = app_.store().watchDocuments(
            app::kDatabase, p.collection, {p.id}, "", 1,
            guarded([from, oneIn](const store::DocumentChanges& c) {
                *from = c.next;
                oneIn();
            }),
            // No point: the watch goes from now, as it would with no look to come.
            guarded([oneIn](const store::StoreFailure&) { oneIn(); }));
        if (!w) continue;
        ++*left;
        held.push_back(std::move(w));
    }
    oneIn();
}

void LiveGame::onChange(const store::DocumentChanges& c, bool side) {
    (side ? sideWatch_ : watch_).reset();
    if (ended_) return;
    std::string& from = side ? sideFrom_ : watchFrom_;
    if (c.timedOut()) {
        from = c.next;
        if (pollTimer_ != 0 || awaitTimer_ != 0) watchForChange();
        return;
    }
    // The look for the shuffles first: a poll still due then is the last hand's, which waits
    // for the deal anyway.
    if (awaitTimer_ != 0) {
        from = c.next;
        cancel(awaitTimer_);
        fetchShuffles();
    } else if (pollTimer_ != 0) {
        from = c.next;
        cancel(pollTimer_);
        pollOpponentMove();
    }
    // Else a look is under way (or none is due): the point stays where it was, so that the next
    // watch tells this change again at once should that look have been made before it.
}

void LiveGame::stopWatching(bool fromNow) {
    pointWatches_.clear();
    watch_.reset();
    sideWatch_.reset();
    transcriptAwaited_ = false;
    if (fromNow) {
        watchFrom_.clear();
        sideFrom_.clear();
    }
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
    if (operator_) {
        look(moveCollection, moveId(s_.gameID, hand_, counters_.statusIndex + 1),
             [this](const Look& l) {
                 if (ended_) return;
                 if (l.gameFailure) {
                     if (refusedAsTooLarge(*l.gameFailure)) return;
                     app_.engine().log().info("live: a poll failed: " + l.gameFailure->message);
                     pollMissed(true);
                     return;
                 }
                 if (l.otherFailure && refusedAsTooLarge(*l.otherFailure)) return;
                 onPollAnswer(*l.game, l.other ? &*l.other : nullptr);
             });
        return;
    }
    app_.store().fetchDocumentWithin(
        app::kDatabase, gameCollection(s_.gameType), s_.gameID, maxGameDocumentBytes,
        guarded([this](const store::StoredDocument& d) {
            if (!ended_) onPollAnswer(d.body, nullptr);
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

void LiveGame::onPollAnswer(const json& body, const json* transcript) {
    if (std::string ready = textOf(body, "opponentReady"); ready != "YES") {
        // The other device has declared this one gone.
        end(notReadyText(ready));
        return;
    }
    learnPlayers(body);
    if (s_.dealInProgress || s_.turnPhase == game::TurnPhase::pending) {
        // A new hand began while the answer was on its way: the poll is made again when its
        // first turn begins.
        pollDeferred_ = true;
        return;
    }
    auto k = wholeNumber(body, "statusIndex");
    if (k && *k == counters_.statusIndex + 1) {
        if (operator_) {
            // The move counts only once its transcript is stored too, and only as written there.
            if (!transcript) {
                transcriptAwaited_ = true;
                pollMissed(false);
                return;
            }
            if (std::string problem = transcriptProblem(body, *transcript, static_cast<int>(*k));
                !problem.empty()) {
                app_.engine().log().info("live: the opponent's move " + std::to_string(*k) +
                                         " is refused: " + problem);
                end(connectionTimeoutText);
                return;
            }
        }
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

std::string LiveGame::transcriptProblem(const json& game, const json& t, int counter) const {
    if (!t.is_object()) return "its transcript is not an object";
    if (textOf(t, "gameID") != s_.gameID || wholeNumber(t, "hand") != hand_ ||
        wholeNumber(t, "statusIndex") != counter)
        return "its transcript is of another place in the game";
    std::string mover = textOf(t, "accountCode");
    if (mover == ownCode_ || (!otherCode_.empty() && mover != otherCode_))
        return "its transcript names another mover";
    auto dealer = t.find("dealer");
    if (dealer == t.end() || *dealer != (s_.dealer == 2))
        return "its transcript has the wrong dealer";
    for (const char* key : {"drawnCard", "discardedCard", "knocked", "goingVesk", "worstCard"}) {
        auto a = t.find(key);
        auto b = game.find(key);
        if (a == t.end() || b == game.end() || *a != *b)
            return std::string("its transcript's ") + key + " differs from the game document's";
    }
    return "";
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
    ++hand_;
    awaitingDeal_ = true;
    if (houseDeals_) {
        if (s_.dealer == 1) table_.showText("opponentShuffleMessage", waitingForHouseText);
        watchHouse();
    }
    // The dealer's shuffles of the new hand come with the counter 1.
    counters_.statusIndex = 0;
    shuffleWaits_ = 0;
    // The feed's point is fixed before the first look: shuffles stored after that look has read
    // the document then come after the point and wake the watch. A watch asked for beside the
    // look could fix its point only after such a write and never tell it.
    stopWatching(true);
    std::vector<Point> points{{gameCollection(s_.gameType), s_.gameID, &watchFrom_}};
    if (houseDeals_) {
        sideCollection_ = houseShufflesCollection;
        sideId_ = houseShufflesId(s_.gameID, hand_);
        points.push_back({sideCollection_, sideId_, &sideFrom_});
    }
    fixPoints(std::move(points), pointWatches_, [this] {
        watchForChange();
        fetchShuffles();
    });
}

void LiveGame::fetchShuffles() {
    awaitTimer_ = 0;
    if (ended_) return;
    if (houseDeals_) {
        look(houseShufflesCollection, houseShufflesId(s_.gameID, hand_), [this](const Look& l) {
            if (ended_) return;
            if (l.gameFailure) {
                if (refusedAsTooLarge(*l.gameFailure)) return;
                app_.engine().log().info("live: waiting for the shuffles, a fetch failed: " +
                                         l.gameFailure->message);
                shufflesMissed(true);
                return;
            }
            onShufflesAnswer(*l.game, l.other ? &*l.other : nullptr);
        });
        return;
    }
    app_.store().fetchDocumentWithin(
        app::kDatabase, gameCollection(s_.gameType), s_.gameID, maxGameDocumentBytes,
        guarded([this](const store::StoredDocument& d) {
            if (!ended_) onShufflesAnswer(d.body, nullptr);
        }),
        guarded([this](const store::StoreFailure& f) {
            if (ended_ || refusedAsTooLarge(f)) return;
            app_.engine().log().info("live: waiting for the shuffles, a fetch failed: " +
                                     f.message);
            shufflesMissed(true);
        }));
}

void LiveGame::onShufflesAnswer(const json& body, const json* house) {
    if (std::string ready = textOf(body, "opponentReady"); ready != "YES") {
        end(notReadyText(ready));
        return;
    }
    learnPlayers(body);
    if (houseDeals_) {
        takeHouseShuffles(body, house);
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
            awaitingDeal_ = false;
            app_.engine().log().info("live: shuffles taken");
            stopWatching(true);
            flow_.dealReceived(std::move(shuffles), std::move(deal.cards));
            return;
        }
        app_.engine().log().info("live: the dealer's shuffles are not dealt from: " + deal.error);
    }
    shufflesMissed(false);
}

// Both devices deal only from the house's shuffles. The dealer publishes them with the counter
// 1 as it would its own; the other device waits for that counter (the dealer has dealt) and
// deals from the house's lists, whatever the dealer wrote.
void LiveGame::takeHouseShuffles(const json& body, const json* house) {
    bool dealing = s_.dealer == 1;
    houseShufflesThere_ = house != nullptr;
    if (!house) {
        shufflesMissed(false);
        return;
    }
    game::Shuffles shuffles{cardList(*house, "firstShuffle"), cardList(*house, "secondShuffle"),
                            cardList(*house, "thirdShuffle")};
    std::string dealerCode = dealing ? ownCode_ : otherCode_;
    std::string problem;
    if (textOf(*house, "gameID") != s_.gameID || wholeNumber(*house, "hand") != hand_) {
        problem = "they are of another hand";
    } else if (textOf(*house, "dealerCode") != dealerCode) {
        problem = "the house has another dealer for this hand";
    }
    game::ReceivedDeal deal;
    if (problem.empty()) {
        deal = game::dealFromReceived(shuffles, dealing ? 1 : 2);
        if (!deal.ok) problem = deal.error;
    }
    if (!problem.empty()) {
        app_.engine().log().info("live: the house's shuffles are not dealt from: " + problem);
        shufflesMissed(false);
        return;
    }
    if (!dealing) {
        auto k = wholeNumber(body, "statusIndex");
        if (!k || *k != 1) {
            shufflesMissed(false);
            return;
        }
        if (cardList(body, "firstShuffle") != shuffles.firstShuffle ||
            cardList(body, "secondShuffle") != shuffles.secondShuffle ||
            cardList(body, "thirdShuffle") != shuffles.thirdShuffle)
            app_.engine().log().info(
                "live: the dealer's shuffles differ from the house's; dealt from the house's");
    }
    table_.showText("opponentShuffleMessage", "");
    counters_.statusIndex = 1;
    shuffleWaits_ = 0;
    awaitingDeal_ = false;
    stopWatching(true);
    app_.engine().log().info(dealing ? "live: the house's shuffles taken" : "live: shuffles taken");
    if (dealing) {
        publish({{"statusIndex", 1},
                 {"firstShuffle", shuffles.firstShuffle},
                 {"secondShuffle", shuffles.secondShuffle},
                 {"thirdShuffle", shuffles.thirdShuffle}},
                firstPollDelayMs);
    }
    flow_.dealReceived(std::move(shuffles), std::move(deal.cards));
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
    } else if (houseDeals_ && (s_.dealer == 1 || !houseShufflesThere_)) {
        // It is the house that has not dealt, not the opponent that has gone: the house decides
        // the game, and this device claims nothing.
        end(houseNotDealingText);
    } else {
        opponentGone();
    }
}

// ---- The house's record of a staked game ------------------------------------------------------

void LiveGame::watchHouse() {
    if (houseWatched_) return;
    houseWatched_ = true;
    // Its point first, so that a change made while the first look is on its way wakes the watch.
    fixPoints({{houseGameCollection, s_.gameID, &houseFrom_}}, housePointWatch_,
              [this] { fetchHouse(); });
}

void LiveGame::fetchHouse() {
    cancel(houseTimer_);
    if (houseFinal_) return;
    if (houseFetching_) {
        houseAgain_ = true;
        return;
    }
    if (!houseWatch_ && !houseNoFeed_) {
        houseWatch_ = app_.store().watchDocuments(
            app::kDatabase, houseGameCollection, {s_.gameID}, houseFrom_, watchMs,
            guarded([this](const store::DocumentChanges& c) {
                houseWatch_.reset();
                houseFrom_ = c.next;
                fetchHouse();
            }),
            guarded([this](const store::StoreFailure&) { houseWatch_.reset(); }));
        if (!houseWatch_) houseNoFeed_ = true;
    }
    houseFetching_ = true;
    auto next = [this] {
        houseFetching_ = false;
        if (houseFinal_) return;
        if (houseAgain_) {
            houseAgain_ = false;
            fetchHouse();
            return;
        }
        // The feed brings a change at once; the looks only cover a feed that failed or is
        // missing.
        houseTimer_ = context_.after(houseWatch_ ? 6 * pollDelayMs : pollDelayMs,
                                     guarded([this] { fetchHouse(); }));
    };
    app_.store().fetchDocumentWithin(app::kDatabase, houseGameCollection, s_.gameID,
                                     maxGameDocumentBytes,
                                     guarded([this, next](const store::StoredDocument& d) {
                                         onHouseGame(d.body);
                                         next();
                                     }),
                                     guarded([next](const store::StoreFailure&) { next(); }));
}

void LiveGame::onHouseGame(const json& body) {
    std::string text = houseGameText(body, ownCode_);
    if (text.empty()) return;
    houseFinal_ = true;
    houseWatch_.reset();
    cancel(houseTimer_);
    app_.engine().log().info("live: the house has " + textOf(body, "state") + " the game " +
                             s_.gameID);
    houseText_ = std::move(text);
    houseByPoints_ = textOf(body, "state") == "settled" && textOf(body, "reason") == "points";
    showHouseResult();
}

void LiveGame::showHouseResult() {
    houseTimer_ = 0;
    // A game the house settled by points is over on this table too within a few moves' time:
    // its last showdown and its records come first (the house's replay is quicker than the
    // table's animations).
    bool playing = !ended_ && !(flow_.gameIsOver() && s_.canGoHome);
    if (playing && houseByPoints_ && ++houseResultWaits_ < houseResultWaitsMax) {
        houseTimer_ = context_.after(1000, guarded([this] { showHouseResult(); }));
        return;
    }
    // What the house did stands over whatever this table said.
    end(houseText_);
}

// ---- The prize ---------------------------------------------------------------------------------

void LiveGame::settleWin(bool byDecline) {
    std::optional<int> stake = game::stakeOf(s_.gameType);
    if (!stake || *stake == 0 || settled_) return;
    settled_ = true;
    if (houseDeals_) {
        // The house pays by its own replay; the device only says what its table saw.
        json keys = {{"winner", ownCode_}};
        if (byDecline) keys["opponentReady"] = "DECLINED";
        engine::Log& log = app_.engine().log();
        app_.store().mergeKeys(
            app::kDatabase, gameCollection(s_.gameType), s_.gameID, keys, [] {},
            [&log](const store::StoreFailure& f) {
                log.info("live: the winner could not be recorded: " + f.message);
            });
        return;
    }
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
