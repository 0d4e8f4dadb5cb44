// The house settling staked games on a loopback operator's server: how many games one house
// settles each second (the replay of the transcript, the prize's two postings and houseGame),
// with the games played beforehand so that only the house's own work is timed.
//
// BM_SettleAtTheLastMove: the house has taken the games up and replayed them to their last move;
// the timing runs from the last moves' arrival to every game "settled", as in play, where games
// end one after another while the house runs. BM_SettleAtStart: every transcript is complete when
// the house starts (a house that was away while the games ended): its start, the reading of each
// game and its settlement are timed. VESK_BENCH_CALLS=1 prints the house's store calls per game.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CountingStore.h"
#include "LoopbackServer.h"
#include "OperatorServer.h"
#include "account/PaymentService.h"
#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "game/Arrangement.h"
#include "game/Deck.h"
#include "game/Referee.h"
#include "house/GameDesk.h"
#include "house/House.h"
#include "store/StoreFactory.h"
#include "store/TimeStamp.h"
#include "store/couch/CouchNames.h"
#include "store/couch/CouchOperator.h"

namespace vesk {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using bench::CountingStore;

struct Doc {
    std::string collection;
    std::string id;
    json body;
};

// A whole game as its devices and the house would have left it in the store: houseGame
// "staked", each hand's shuffles, the game document with the last deal, and the transcript, the
// devices playing plain legal moves (draw the stock, knock when the hand allows, else throw the
// worst card). The last move comes apart.
struct PlayedGame {
    std::vector<Doc> before;
    Doc last;
};

PlayedGame playGame(const std::string& gameID, const std::string& poster,
                    const std::string& claimant, common::RandomGenerator& random) {
    const std::array<std::string, 2> codes{poster, claimant};
    PlayedGame out;
    out.before.push_back({house::kHouseGames,
                          gameID,
                          {{"gameID", gameID},
                           {"gameType", "5"},
                           {"posterCode", poster},
                           {"claimantCode", claimant},
                           {"stake", 5},
                           {"state", house::kGameStaked},
                           {"updatedMs", 0}}});
    game::Referee referee;
    std::array<std::vector<game::CardNumber>, 2> hands;
    std::vector<game::CardNumber> stock, discard;
    json gameDocument = {
        {"accountCode", claimant}, {"opponentCode", poster}, {"opponentReady", "YES"}};
    std::vector<Doc> moves;
    while (!referee.over()) {
        if (referee.awaitingShuffles()) {
            game::Shuffles s = game::shuffleDeck(random, random.next());
            int dealer = referee.dealer();
            out.before.push_back({house::kHouseShuffles,
                                  gameID + "-" + std::to_string(referee.hand()),
                                  {{"gameID", gameID},
                                   {"hand", referee.hand()},
                                   {"dealerCode", codes[static_cast<std::size_t>(dealer)]},
                                   {"firstShuffle", s.firstShuffle},
                                   {"secondShuffle", s.secondShuffle},
                                   {"thirdShuffle", s.thirdShuffle}}});
            gameDocument["firstShuffle"] = s.firstShuffle;
            gameDocument["secondShuffle"] = s.secondShuffle;
            gameDocument["thirdShuffle"] = s.thirdShuffle;
            referee.deal(s);
            game::DealtCards cards = game::dealFrom(s.thirdShuffle, 1);
            hands[static_cast<std::size_t>(dealer)] = cards.myCards;
            hands[static_cast<std::size_t>(1 - dealer)] = cards.opponentCards;
            stock = cards.stockPile;
            discard = cards.discardPile;
            continue;
        }
        const int p = referee.onTurn();
        auto& hand = hands[static_cast<std::size_t>(p)];
        game::CardNumber drawn = stock.back();
        std::vector<game::CardNumber> eleven = hand;
        eleven.push_back(drawn);
        game::HandArrangement a = game::arrangeCards(eleven, game::noCard);
        bool knocks = a.vesk || a.knockAllowed;
        game::TurnMove m{drawn, a.worstCard, knocks, knocks && a.vesk, a.worstCard};
        json body = {{"gameID", gameID},
                     {"gameType", "5"},
                     {"hand", referee.hand()},
                     {"statusIndex", referee.nextCounter()},
                     {"accountCode", codes[static_cast<std::size_t>(p)]},
                     {"opponentCode", codes[static_cast<std::size_t>(1 - p)]},
                     {"dealer", p == referee.dealer()},
                     {"drawnCard", m.drawnCard},
                     {"discardedCard", m.discardedCard},
                     {"knocked", m.knocked},
                     {"goingVesk", m.goingVesk},
                     {"worstCard", m.worstCard}};
        std::string id = gameID + "-" + std::to_string(referee.hand()) + "-" +
                         std::to_string(referee.nextCounter());
        gameDocument["statusIndex"] = referee.nextCounter();
        referee.apply(p, m);
        stock.pop_back();
        hand.push_back(drawn);
        hand.erase(std::find(hand.begin(), hand.end(), m.discardedCard));
        discard.push_back(m.discardedCard);
        moves.push_back({house::kGameMoves, id, body});
    }
    out.before.push_back({"game-5", gameID, gameDocument});
    out.last = moves.back();
    moves.pop_back();
    out.before.insert(out.before.end(), moves.begin(), moves.end());
    return out;
}

// A set-up operator's server (or the embedded store), players opened on it, and a house with
// the game desk alone.
struct SettleWorld {
    bench::LoopbackServer server;
    engine::Engine engine{engine::EngineConfig{}};
    store::StoreSettings admin;
    std::unique_ptr<CountingStore> houseStore;
    std::unique_ptr<house::House> house;
    house::GameDesk* desk = nullptr;
    std::vector<std::string> players;
    std::string problem;
    std::string file;
    bool embedded = false;
    common::RandomGenerator random{12345};
    int made = 0;

    SettleWorld(int playerCount, bool onEmbedded) : embedded(onEmbedded) {
        if (embedded) {
            file = (std::filesystem::temp_directory_path() /
                    ("vesk-bench-settle-" + std::to_string(::getpid()) + ".sqlite"))
                       .string();
            std::string error;
            houseStore = std::make_unique<CountingStore>(store::openDocumentStore(
                {"sqlite:" + file, {}, {}}, engine, engine.http(), engine.log(), &error));
            for (int i = 0; i < playerCount; ++i)
                players.push_back("6" + std::to_string(10000000000LL + i));
            return;
        }
        bench::OperatorServer set = bench::setUpOperatorServer(engine, server);
        if (!set.problem.empty()) {
            problem = set.problem;
            return;
        }
        admin = set.admin;
        const std::string& housePassword = set.housePassword;
        std::string error;
        houseStore = std::make_unique<CountingStore>(store::openDocumentStore(
            {server.address(), store::houseUserName("veskDB"), housePassword}, engine,
            engine.http(), engine.log(), &error));
        for (int i = 0; i < playerCount; ++i) {
            std::string code = "6" + std::to_string(10000000000LL + i);
            if (std::string why = bench::openPlayer(engine, set, code, engine::systemRandomHex(32));
                !why.empty()) {
                problem = why;
                return;
            }
            players.push_back(code);
        }
    }

    ~SettleWorld() {
        house.reset();
        houseStore.reset();
        if (!file.empty()) {
            std::error_code ec;
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(file + suffix, ec);
        }
    }

    void startHouse() {
        house.reset();
        house::HouseSettings settings;
        settings.retry = {20, 500};
        house = std::make_unique<house::House>(engine, *houseStore, settings);
        auto d = std::make_unique<house::GameDesk>();
        desk = d.get();
        house->addDesk(std::move(d));
        house->start();
    }

    std::vector<PlayedGame> play(int games) {
        std::vector<PlayedGame> out;
        for (int i = 0; i < games; ++i, ++made) {
            std::size_t a = static_cast<std::size_t>(made) % players.size();
            std::size_t b =
                (a + 1 + static_cast<std::size_t>(made / static_cast<int>(players.size()))) %
                players.size();
            if (a == b) b = (b + 1) % players.size();
            out.push_back(
                playGame("bench" + std::to_string(::getpid()) + "-" + std::to_string(made),
                         players[a], players[b], random));
        }
        return out;
    }

    // Stored as the devices and the house stored them: on the server in one bulk request per
    // database, through the administrator (the server's rules let it write anything).
    bool write(const std::vector<Doc>& docs) {
        if (embedded) {
            std::size_t left = docs.size();
            bool failed = false;
            for (const Doc& d : docs)
                houseStore->inner->insertDocumentWithId(
                    "veskDB", d.collection, d.id, d.body,
                    [&](const store::StoredDocument&) { --left; },
                    [&](const store::StoreFailure&) {
                        --left;
                        failed = true;
                    });
            engine.runUntil([&] { return left == 0; }, 120000);
            return left == 0 && !failed;
        }
        std::map<std::string, json> byDatabase;
        std::string now = store::nowStamp();
        for (const Doc& d : docs) {
            std::string db = store::couch::operatorDatabaseName("veskDB", d.collection);
            byDatabase[db]["docs"].push_back({{"_id", store::couch::documentId(d.collection, d.id)},
                                              {"body", d.body},
                                              {"createdTime", now},
                                              {"updatedTime", now}});
        }
        for (auto& [db, body] : byDatabase) {
            std::optional<int> status;
            engine.http().request(
                engine::HttpRequest{
                    "POST",
                    server.address() + "/" + store::couch::urlEncode(db) + "/_bulk_docs",
                    {{"Content-Type", "application/json"},
                     {"Authorization", account::basicCredentials(admin.apiKey, admin.secretKey)}},
                    body.dump(),
                    120000},
                [&](const engine::HttpResponse& r) { status = r.status; });
            engine.runUntil([&] { return status.has_value(); }, 120000);
            if (status != 201) return false;
        }
        return true;
    }

    // Until the house has been quiet for `quietMs`: no store call asked for, none unanswered
    // (on the server a game's read-back can take longer than the quiet).
    void settle(double quietMs) {
        long seen = -1;
        auto since = Clock::now();
        engine.runUntil(
            [&] {
                long now = houseStore->total();
                if (now != seen || *houseStore->pending > 0) {
                    seen = now;
                    since = Clock::now();
                }
                return std::chrono::duration<double, std::milli>(Clock::now() - since).count() >
                       quietMs;
            },
            120000);
    }
};

// `before`: the calls before the last iteration's timing, of `lastBatch` games.
void report(benchmark::State& state, const SettleWorld& world, long calls, long games,
            const std::map<std::string, long>& before, int lastBatch) {
    state.counters["games_per_s"] =
        benchmark::Counter(static_cast<double>(games), benchmark::Counter::kIsRate);
    state.counters["calls_per_game"] =
        games ? static_cast<double>(calls) / static_cast<double>(games) : 0;
    if (!std::getenv("VESK_BENCH_CALLS")) return;
    for (const auto& [k, v] : world.houseStore->calls) {
        auto b = before.find(k);
        long n = v - (b == before.end() ? 0 : b->second);
        if (n) std::fprintf(stderr, "%s: %.2f per game\n", k.c_str(), double(n) / lastBatch);
    }
}

void BM_SettleAtTheLastMove(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    SettleWorld world(10, state.range(1) == 1);
    if (!world.problem.empty()) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    long games = 0, calls = 0;
    std::map<std::string, long> before;
    for (auto _ : state) {
        auto played = world.play(batch);
        std::vector<Doc> early, last;
        for (auto& g : played) {
            early.insert(early.end(), g.before.begin(), g.before.end());
            last.push_back(g.last);
        }
        if (!world.write(early)) {
            state.SkipWithError("the games could not be written");
            return;
        }
        // Taken up and replayed to the last move, the house waits for it.
        world.startHouse();
        world.engine.runUntil([&] { return world.house->ready(); }, 60000);
        world.settle(500);
        if (world.desk->open() != static_cast<std::size_t>(batch)) {
            state.SkipWithError("the house did not take every game up");
            return;
        }
        before = world.houseStore->calls;
        long callsBefore = world.houseStore->total();
        auto start = Clock::now();
        if (!world.write(last) ||
            !world.engine.runUntil([&] { return world.desk->open() == 0; }, 120000)) {
            state.SkipWithError("the games were not all settled in time");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        calls += world.houseStore->total() - callsBefore;
        games += batch;
    }
    report(state, world, calls, games, before, batch);
}
// Second argument 0: the loopback CouchDB-protocol server; 1: the embedded store (what the
// house itself takes when the store is not what bounds it).
BENCHMARK(BM_SettleAtTheLastMove)
    ->ArgNames({"batch", "embedded"})
    ->Args({20, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_SettleAtStart(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    SettleWorld world(10, state.range(1) == 1);
    if (!world.problem.empty()) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    long games = 0, calls = 0;
    std::map<std::string, long> before;
    for (auto _ : state) {
        auto played = world.play(batch);
        std::vector<Doc> all;
        for (auto& g : played) {
            all.insert(all.end(), g.before.begin(), g.before.end());
            all.push_back(g.last);
        }
        if (!world.write(all)) {
            state.SkipWithError("the games could not be written");
            return;
        }
        world.house.reset();
        before = world.houseStore->calls;
        long callsBefore = world.houseStore->total();
        auto start = Clock::now();
        world.startHouse();
        auto settled = [&] {
            return world.house->ready() &&
                   world.desk->finished() == static_cast<std::size_t>(batch) &&
                   world.desk->open() == 0;
        };
        if (!world.engine.runUntil(settled, 120000)) {
            state.SkipWithError("the games were not all settled in time");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        calls += world.houseStore->total() - callsBefore;
        games += batch;
    }
    report(state, world, calls, games, before, batch);
}
BENCHMARK(BM_SettleAtStart)
    ->ArgNames({"batch", "embedded"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
