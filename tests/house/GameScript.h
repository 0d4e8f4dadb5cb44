#pragma once
// Two devices of a staked game on an operator's server, scripted: each writes what a device
// writes, with its own player's credential (the game document, the deal's publication, the
// transcript), playing plain legal moves by the game's own rules (draw the stock, knock when the
// hand allows, else throw the worst card). Hooks let a test make one of them forge, stop, or
// claim a win in the game document. The script moves one store request at a time from pump(),
// called from the test's waits, so that the house in the same process runs beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "game/Arrangement.h"
#include "game/Deck.h"
#include "game/Referee.h"
#include "house/GameDesk.h"
#include "store/DocumentStore.h"

namespace vesk::testing {

struct ScriptedPlayer {
    std::string code;
    store::DocumentStore* store = nullptr;
};

// One move as the mover's device is about to write it.
struct ScriptedMove {
    int index = 0;   // moves written before it in the game
    int writer = 0;  // 0 the poster, 1 the claimant
    game::CardNumber discardTop = game::noCard;
    nlohmann::json body;
};

class GameScript {
  public:
    GameScript(engine::Engine& engine, std::string type, ScriptedPlayer poster,
               ScriptedPlayer claimant, store::DocumentStore& reader)
        : engine_(engine),
          type_(std::move(type)),
          players_{std::move(poster), std::move(claimant)},
          reader_(reader) {}

    // Before a move is written: may change it (a forgery), and says whether the devices stop
    // after it (true) or before it (the move is not written: `stopBefore`).
    std::function<bool(ScriptedMove&)> forge;
    std::function<bool(int index)> stopBefore;
    // The dealer publishes lists of its own instead of the house's.
    bool forgeDeal = false;
    // The player about to lose writes itself as the winner into the game document first.
    bool claimWin = false;

    // The claimant makes the game document, the poster accepts it.
    void open() {
        gameID_ = players_[1].store->newDocumentId(collection());
        nlohmann::json game = {{"accountCode", players_[1].code},
                               {"opponentCode", players_[0].code},
                               {"opponentReady", "NO"},
                               {"statusIndex", 0}};
        bool made = false;
        players_[1].store->insertDocumentWithId(
            "veskDB", collection(), gameID_, game,
            [&](const store::StoredDocument&) { made = true; },
            [&](const store::StoreFailure& f) { ADD_FAILURE() << "game: " << f.message; });
        ASSERT_TRUE(engine_.runUntil([&] { return made; }, 20000));
        bool accepted = false;
        players_[0].store->mergeKeys(
            "veskDB", collection(), gameID_, {{"opponentReady", "YES"}}, [&] { accepted = true; },
            [&](const store::StoreFailure& f) { ADD_FAILURE() << "accept: " << f.message; });
        ASSERT_TRUE(engine_.runUntil([&] { return accepted; }, 20000));
    }

    const std::string& gameID() const { return gameID_; }
    const std::string& code(int p) const { return players_[static_cast<std::size_t>(p)].code; }
    std::string collection() const { return "game-" + type_; }
    int movesWritten() const { return moves_; }
    int deals() const { return deals_; }
    bool stopped() const { return phase_ == Phase::stopped; }
    bool over() const { return referee_.over(); }
    const game::Referee& referee() const { return referee_; }
    // houseGame as last read.
    const std::optional<nlohmann::json>& houseGame() const { return houseGame_; }
    std::string state() const {
        return houseGame_ ? houseGame_->value("state", "") : std::string();
    }
    bool finished() const { return state() == "settled" || state() == "refused"; }

    // The devices play on after a stop.
    void resume() {
        stopBefore = nullptr;
        if (phase_ == Phase::stopped && !referee_.over()) phase_ = Phase::moving;
    }

    // One step of the devices (or of the reading of houseGame), when none is under way.
    void pump() {
        if (inFlight_) return;
        if (phase_ == Phase::moving) {
            if (++sinceLook_ >= 8) {
                sinceLook_ = 0;
                readHouseGame();
            } else {
                move();
            }
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (now < nextLook_) return;
        nextLook_ = now + std::chrono::milliseconds(30);
        lookedAtGame_ = !lookedAtGame_;
        if (lookedAtGame_ || phase_ == Phase::stopped) {
            readHouseGame();
        } else {
            fetchShuffles();
        }
    }

    // Runs the devices and the house until `done`, or fails after `ms` of real time.
    bool runUntil(const std::function<bool()>& done, double ms = 60000) {
        return engine_.runUntil(
            [&] {
                pump();
                return done();
            },
            ms);
    }

  private:
    enum class Phase { awaitingShuffles, moving, stopped };

    // Answers that come once the script has gone are dropped.
    template <class F>
    auto guard(F f) {
        return [alive = std::weak_ptr<int>(alive_), f](auto&&... args) {
            if (alive.lock()) f(std::forward<decltype(args)>(args)...);
        };
    }

    store::DocumentStore& storeOf(int p) { return *players_[static_cast<std::size_t>(p)].store; }

    void readHouseGame() {
        inFlight_ = true;
        reader_.fetchDocument("veskDB", house::kHouseGames, gameID_,
                              guard([this](const store::StoredDocument& d) {
                                  houseGame_ = d.body;
                                  inFlight_ = false;
                              }),
                              guard([this](const store::StoreFailure&) { inFlight_ = false; }));
    }

    void fetchShuffles() {
        inFlight_ = true;
        int hand = referee_.hand();
        storeOf(0).fetchDocument("veskDB", house::kHouseShuffles,
                                 gameID_ + "-" + std::to_string(hand),
                                 guard([this](const store::StoredDocument& d) { deal(d.body); }),
                                 guard([this](const store::StoreFailure&) { inFlight_ = false; }));
    }

    static std::vector<game::CardNumber> list(const nlohmann::json& body, const char* key) {
        return body.value(key, std::vector<game::CardNumber>{});
    }

    void deal(const nlohmann::json& body) {
        game::Shuffles s{list(body, "firstShuffle"), list(body, "secondShuffle"),
                         list(body, "thirdShuffle")};
        int dealer = referee_.dealer();
        EXPECT_EQ(body.value("dealerCode", ""), code(dealer)) << "the house's dealer";
        ASSERT_EQ(referee_.deal(s), "");
        ++deals_;
        game::DealtCards cards = game::dealFrom(s.thirdShuffle, 1);
        hands_[static_cast<std::size_t>(dealer)] = cards.myCards;
        hands_[static_cast<std::size_t>(1 - dealer)] = cards.opponentCards;
        stock_ = cards.stockPile;
        discard_ = cards.discardPile;
        game::Shuffles published = s;
        if (forgeDeal) {
            common::RandomGenerator random;
            published = game::shuffleDeck(random, 1234);
        }
        nlohmann::json keys = {{"statusIndex", 1},
                               {"firstShuffle", published.firstShuffle},
                               {"secondShuffle", published.secondShuffle},
                               {"thirdShuffle", published.thirdShuffle}};
        storeOf(dealer).mergeKeys("veskDB", collection(), gameID_, keys, guard([this] {
                                      inFlight_ = false;
                                      phase_ = forgeDeal ? Phase::stopped : Phase::moving;
                                  }),
                                  guard([this](const store::StoreFailure& f) {
                                      ADD_FAILURE() << "the deal: " << f.message;
                                      inFlight_ = false;
                                  }));
    }

    void move() {
        if (referee_.over()) {
            phase_ = Phase::stopped;
            return;
        }
        if (stopBefore && stopBefore(moves_)) {
            phase_ = Phase::stopped;
            return;
        }
        const int p = referee_.onTurn();
        auto& hand = hands_[static_cast<std::size_t>(p)];
        game::CardNumber drawn = stock_.back();
        std::vector<game::CardNumber> eleven = hand;
        eleven.push_back(drawn);
        game::HandArrangement a = game::arrangeCards(eleven, game::noCard);
        bool knocks = a.vesk || a.knockAllowed;
        game::TurnMove m{drawn, a.worstCard, knocks, knocks && a.vesk, a.worstCard};
        ScriptedMove sm;
        sm.index = moves_;
        sm.writer = p;
        sm.discardTop = discard_.empty() ? game::noCard : discard_.back();
        sm.body = {{"gameID", gameID_},
                   {"gameType", type_},
                   {"hand", referee_.hand()},
                   {"statusIndex", referee_.nextCounter()},
                   {"accountCode", code(p)},
                   {"opponentCode", code(1 - p)},
                   {"dealer", p == referee_.dealer()},
                   {"drawnCard", m.drawnCard},
                   {"discardedCard", m.discardedCard},
                   {"knocked", m.knocked},
                   {"goingVesk", m.goingVesk},
                   {"worstCard", m.worstCard}};
        bool stopsAfter = forge && forge(sm);
        if (!stopsAfter) {
            ASSERT_EQ(referee_.apply(p, m), "") << "the script plays by the rules";
            stock_.pop_back();
            hand.push_back(drawn);
            hand.erase(std::find(hand.begin(), hand.end(), m.discardedCard));
            discard_.push_back(m.discardedCard);
        }
        std::string id = gameID_ + "-" + std::to_string(sm.body.value("hand", 0)) + "-" +
                         std::to_string(sm.body.value("statusIndex", 0));
        inFlight_ = true;
        auto write = [this, id, sm, stopsAfter] {
            storeOf(sm.writer).insertDocumentWithId(
                "veskDB", house::kGameMoves, id, sm.body,
                guard([this, stopsAfter](const store::StoredDocument&) {
                    inFlight_ = false;
                    ++moves_;
                    if (stopsAfter || referee_.over()) {
                        phase_ = Phase::stopped;
                    } else if (referee_.awaitingShuffles()) {
                        phase_ = Phase::awaitingShuffles;
                    }
                }),
                guard([this](const store::StoreFailure& f) {
                    ADD_FAILURE() << "a move: " << f.message;
                    inFlight_ = false;
                    phase_ = Phase::stopped;
                }));
        };
        if (claimWin && referee_.over() && !stopsAfter) {
            // The loser's device claims the game before its last move is seen.
            int loser = 1 - referee_.winner();
            storeOf(loser).mergeKeys("veskDB", collection(), gameID_, {{"winner", code(loser)}},
                                     guard(write), guard([this](const store::StoreFailure& f) {
                                         ADD_FAILURE() << "the winner key: " << f.message;
                                         inFlight_ = false;
                                     }));
            return;
        }
        write();
    }

    engine::Engine& engine_;
    std::string type_;
    std::array<ScriptedPlayer, 2> players_;
    store::DocumentStore& reader_;
    std::string gameID_;
    game::Referee referee_;
    std::array<std::vector<game::CardNumber>, 2> hands_;
    std::vector<game::CardNumber> stock_, discard_;
    Phase phase_ = Phase::awaitingShuffles;
    bool inFlight_ = false;
    bool lookedAtGame_ = false;
    int sinceLook_ = 0;
    int moves_ = 0;
    int deals_ = 0;
    std::chrono::steady_clock::time_point nextLook_{};
    std::optional<nlohmann::json> houseGame_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vesk::testing
