// The time from a move being written by one device to the other having read it, when the other
// listens to the store's change feed as a live game does: it watches the game document and on a
// change fetches it at once. The writer is a process of its own with its own store connection,
// both loops turning at the game's 60 frames a second, on the embedded store (one file) and on a
// CouchDB-protocol server on loopback. Figures in milliseconds: from the write being asked for
// to the reader holding the document, and from the writer's confirmation.
//
// On an operator's server a move is also inserted into the game's transcript, at the same time
// as the merge, and the reader takes it once it holds both: `BM_MoveSeenOperatorServer` plays
// moves of both kinds in turn on one server set up as an operator's, with the players' own
// credentials, and gives what the transcript adds.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessGame.h"
#include "LoopbackServer.h"
#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "live/LiveGame.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kDatabase = "veskDB";
const std::string kCollection = "game-0";

// The steady clock is the machine's, so its readings mean the same in both processes.
std::int64_t ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}

struct Device {
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<store::DocumentStore> store;
};

Device device(const fs::path& dir, const store::StoreSettings& settings) {
    engine::EngineConfig config;
    config.headless = true;
    config.documentsDirectory = dir;
    Device d;
    d.engine = std::make_unique<engine::Engine>(config);
    std::string error;
    d.store =
        store::openDocumentStore(settings, *d.engine, d.engine->http(), d.engine->log(), &error);
    return d;
}

// One loop at 60 frames a second of real time until `done` or `limitMs`, taking answers in
// between frames as the game's own loop does.
template <class F>
bool run(engine::Engine& e, F done, double limitMs) {
    auto start = Clock::now();
    auto next = start;
    while (!done()) {
        if (Clock::now() - start > std::chrono::duration<double, std::milli>(limitMs)) return false;
        e.frame();
        next += std::chrono::microseconds(16667);
        if (next < Clock::now()) next = Clock::now();
        e.idleUntil(next);
    }
    return true;
}

bool readAll(int fd, void* to, std::size_t size) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The players of the game on an operator's server: the writer and the reader.
struct Players {
    std::string writer;
    std::string reader;
};

// A move on an operator's server: even counters also go into the transcript, odd ones only into
// the game document, so that both kinds meet the same load.
bool transcribed(int counter, const Players* players) {
    return players && counter % 2 == 0;
}

json moveKeys(int counter) {
    return {{"statusIndex", counter}, {"drawnCard", 12},    {"discardedCard", 40},
            {"knocked", false},       {"goingVesk", false}, {"worstCard", 0}};
}

// The writing device, forked before the benchmark has a thread: it makes the game document and
// sends its id, then for each counter it reads merges it (and inserts its transcript, at once)
// and sends back when it asked and when the store confirmed (0 for a failure).
[[noreturn]] void writer(int in, int out, const store::StoreSettings& settings, const fs::path& dir,
                         const Players* players) {
    Device d = device(dir, settings);
    std::string id;
    bool failed = !d.store;
    json game{{"opponentReady", "YES"}, {"statusIndex", 0}};
    if (players) game.update({{"accountCode", players->writer}, {"opponentCode", players->reader}});
    if (d.store) {
        d.store->insertDocument(
            kDatabase, kCollection, game,
            [&](const store::StoredDocument& doc) { id = doc.documentId; },
            [&](const store::StoreFailure&) { failed = true; });
        run(
            *d.engine, [&] { return !id.empty() || failed; }, 10000);
    }
    char idText[64] = {};
    std::snprintf(idText, sizeof idText, "%s", id.c_str());
    (void)!::write(out, idText, sizeof idText);
    int counter = 0;
    while (!id.empty() && readAll(in, &counter, sizeof counter) && counter > 0) {
        std::int64_t times[2] = {ticks(Clock::now()), 0};
        int left = transcribed(counter, players) ? 2 : 1;
        bool ok = true;
        auto oneDone = [&] {
            if (--left == 0 && ok) times[1] = ticks(Clock::now());
        };
        auto oneFailed = [&](const store::StoreFailure&) {
            ok = false;
            --left;
        };
        if (transcribed(counter, players)) {
            json t = moveKeys(counter);
            t.update({{"gameID", id},
                      {"gameType", "0"},
                      {"hand", 1},
                      {"accountCode", players->writer},
                      {"opponentCode", players->reader},
                      {"dealer", false}});
            d.store->insertDocumentWithId(
                kDatabase, live::moveCollection, live::moveId(id, 1, counter), t,
                [&](const store::StoredDocument&) { oneDone(); }, oneFailed);
        }
        d.store->mergeKeys(kDatabase, kCollection, id,
                           players ? moveKeys(counter) : json{{"statusIndex", counter}}, oneDone,
                           oneFailed);
        run(
            *d.engine, [&] { return left == 0; }, 10000);
        (void)!::write(out, times, sizeof times);
    }
    ::_exit(0);
}

// The listening side: a watch of the document, and a fetch at once on each change.
class Listener {
  public:
    Listener(Device& d, std::string id) : d_(d), id_(std::move(id)) { watch(); }

    int seen = 0;
    Clock::time_point seenAt;

  private:
    void watch() {
        watch_ = d_.store->watchDocuments(
            kDatabase, kCollection, {id_}, from_, 60000,
            [this](const store::DocumentChanges& c) {
                watch_.reset();
                from_ = c.next;
                if (c.timedOut()) {
                    watch();
                    return;
                }
                d_.store->fetchDocument(
                    kDatabase, kCollection, id_,
                    [this](const store::StoredDocument& doc) {
                        int k = doc.body.value("statusIndex", 0);
                        if (k > seen) {
                            seen = k;
                            seenAt = Clock::now();
                        }
                        watch();
                    },
                    [this](const store::StoreFailure&) { watch(); });
            },
            [this](const store::StoreFailure&) { watch(); });
    }

    Device& d_;
    std::string id_;
    std::string from_;
    std::unique_ptr<store::DocumentWatch> watch_;
};

// The listening side on an operator's server, as a live game's link listens: it watches the game
// document and on a change reads it and the transcript at once; a transcribed move is seen once
// both hold it. Only a move found without its transcript has the transcript watched too (a
// watch of it at every move costs the move a frame: its look comes just before the game
// document's change and holds the next one up).
class TranscriptListener {
  public:
    TranscriptListener(Device& d, std::string id, const Players& players)
        : d_(d), id_(std::move(id)), players_(players) {
        watch(false);
    }

    int seen = 0;
    Clock::time_point seenAt;
    void seenFrom(int counter) { seen = counter; }

  private:
    void watch(bool transcript) {
        auto& w = transcript ? moveWatch_ : gameWatch_;
        std::string& from = transcript ? moveFrom_ : gameFrom_;
        std::vector<std::string> ids;
        if (!transcript) ids.push_back(id_);
        w = d_.store->watchDocuments(
            kDatabase, transcript ? live::moveCollection : kCollection, ids, from, 60000,
            [this, transcript, &w, &from](const store::DocumentChanges& c) {
                w.reset();
                from = c.next;
                if (!c.timedOut()) look();
                watch(transcript);
            },
            [this, transcript, &w](const store::StoreFailure&) {
                w.reset();
                watch(transcript);
            });
    }

    void look() {
        int expected = seen + 1;
        struct Found {
            int left = 1;
            bool game = false;
            bool move = true;
        };
        auto found = std::make_shared<Found>();
        bool withMove = transcribed(expected, &players_);
        if (withMove) {
            found->left = 2;
            found->move = false;
        }
        auto oneIn = [this, found, expected] {
            if (--found->left > 0) return;
            if (found->game && found->move && expected > seen) {
                seen = expected;
                seenAt = Clock::now();
                moveWatch_.reset();
                moveFrom_.clear();
            } else if (found->game && !moveWatch_) {
                watch(true);
            }
        };
        d_.store->fetchDocument(
            kDatabase, kCollection, id_,
            [found, oneIn, expected](const store::StoredDocument& doc) {
                found->game = doc.body.value("statusIndex", 0) >= expected;
                oneIn();
            },
            [oneIn](const store::StoreFailure&) { oneIn(); });
        if (!withMove) return;
        d_.store->fetchDocument(
            kDatabase, live::moveCollection, live::moveId(id_, 1, expected),
            [found, oneIn](const store::StoredDocument&) {
                found->move = true;
                oneIn();
            },
            [oneIn](const store::StoreFailure&) { oneIn(); });
    }

    Device& d_;
    std::string id_;
    Players players_;
    std::string gameFrom_;
    std::string moveFrom_;
    std::unique_ptr<store::DocumentWatch> gameWatch_;
    std::unique_ptr<store::DocumentWatch> moveWatch_;
};

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// `players`: an operator's server, where the reader signs in as a player of its own and even
// counters are transcribed.
void measure(benchmark::State& state, const store::StoreSettings& settings, const fs::path& dir,
             const store::StoreSettings* readerSettings = nullptr,
             const Players* players = nullptr) {
    int toWriter[2];
    int fromWriter[2];
    if (::pipe(toWriter) != 0 || ::pipe(fromWriter) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(toWriter[1]);
        ::close(fromWriter[0]);
        writer(toWriter[0], fromWriter[1], settings, dir / "writer", players);
    }
    ::close(toWriter[0]);
    ::close(fromWriter[1]);
    auto finish = [&] {
        int stop = 0;
        (void)!::write(toWriter[1], &stop, sizeof stop);
        ::close(toWriter[1]);
        ::close(fromWriter[0]);
        ::waitpid(child, nullptr, 0);
    };
    char idText[64] = {};
    Device reader = device(dir / "reader", readerSettings ? *readerSettings : settings);
    if (!readAll(fromWriter[0], idText, sizeof idText) || idText[0] == 0 || !reader.store) {
        state.SkipWithError("the game document could not be stored");
        finish();
        return;
    }
    std::unique_ptr<Listener> plain;
    std::unique_ptr<TranscriptListener> withMoves;
    if (players) {
        withMoves = std::make_unique<TranscriptListener>(reader, idText, *players);
    } else {
        plain = std::make_unique<Listener>(reader, idText);
    }
    auto seen = [&] { return players ? withMoves->seen : plain->seen; };
    auto seenAt = [&] { return players ? withMoves->seenAt : plain->seenAt; };
    run(
        *reader.engine, [] { return false; }, 300);  // the watch is under way
    std::vector<double> fromAsk, fromStored, transcribedFromAsk, plainFromAsk;
    // The transcript's counters start at 2, as a hand's moves do.
    int counter = players ? 1 : 0;
    if (withMoves) withMoves->seenFrom(counter);
    for (auto _ : state) {
        ++counter;
        (void)!::write(toWriter[1], &counter, sizeof counter);
        if (!run(
                *reader.engine, [&] { return seen() >= counter; }, 10000)) {
            state.SkipWithError("a move was not seen");
            break;
        }
        std::int64_t times[2];
        if (!readAll(fromWriter[0], times, sizeof times) || times[1] == 0) {
            state.SkipWithError("a move was not stored");
            break;
        }
        auto at = [](std::int64_t t) { return Clock::time_point(Clock::duration(t)); };
        double ms = std::chrono::duration<double, std::milli>(seenAt() - at(times[0])).count();
        fromAsk.push_back(ms);
        (transcribed(counter, players) ? transcribedFromAsk : plainFromAsk).push_back(ms);
        fromStored.push_back(
            std::chrono::duration<double, std::milli>(seenAt() - at(times[1])).count());
        // A move comes a little after the last, as at a table.
        run(
            *reader.engine, [] { return false; }, 100);
    }
    finish();
    if (fromAsk.empty()) return;
    state.counters["median_ms"] = quantile(fromAsk, 0.5);
    state.counters["p99_ms"] = quantile(fromAsk, 0.99);
    state.counters["max_ms"] = quantile(fromAsk, 1.0);
    state.counters["stored_to_seen_median_ms"] = quantile(fromStored, 0.5);
    if (!players || transcribedFromAsk.empty() || plainFromAsk.empty()) return;
    state.counters["transcribed_median_ms"] = quantile(transcribedFromAsk, 0.5);
    state.counters["transcribed_p99_ms"] = quantile(transcribedFromAsk, 0.99);
    state.counters["plain_median_ms"] = quantile(plainFromAsk, 0.5);
    state.counters["plain_p99_ms"] = quantile(plainFromAsk, 0.99);
    state.counters["extra_median_ms"] =
        quantile(transcribedFromAsk, 0.5) - quantile(plainFromAsk, 0.5);
}

void BM_MoveSeenEmbedded(benchmark::State& state) {
    fs::path dir = bench::freshBenchDir();
    measure(state, {"sqlite:" + (dir / "shared.sqlite").string(), "", ""}, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_MoveSeenEmbedded)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_MoveSeenLoopbackServer(benchmark::State& state) {
    bench::LoopbackServer server;
    if (!server.started()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    fs::path dir = bench::freshBenchDir();
    // The server takes a moment to listen.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure(state, {server.address(), "", ""}, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_MoveSeenLoopbackServer)->Iterations(200)->Unit(benchmark::kMillisecond);

// Sends one request to the loopback server from a loop of its own; its status, 0 for none.
int request(engine::Engine& e, const std::string& method, const std::string& url,
            const std::string& body) {
    std::optional<int> status;
    e.http().request(engine::HttpRequest{method, url, {}, body, 5000},
                     [&](const engine::HttpResponse& r) { status = r.status; });
    e.runUntil([&] { return status.has_value(); }, 6000);
    return status.value_or(0);
}

// The server given an administrator and set up by `store init --operator`, and two players
// signed up and opened: their credentials, or nothing.
std::optional<std::pair<store::StoreSettings, store::StoreSettings>> operatorPlayers(
    const bench::LoopbackServer& server, Players& players) {
    engine::Engine e{engine::EngineConfig{}};
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        up = request(e, "GET", server.address() + "/", "") == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    store::StoreSettings admin{server.address(), engine::systemRandomHex(32),
                               engine::systemRandomHex(32)};
    if (!up || request(e, "PUT", server.address() + "/_config/admins/" + admin.apiKey,
                       "\"" + admin.secretKey + "\"") != 200)
        return std::nullopt;
    std::optional<store::OperatorResult> init;
    store::initOperatorServer(admin, kDatabase, engine::systemRandomHex(32), true, e.http(), e,
                              e.log(), [&](const store::OperatorResult& r) { init = r; });
    e.runUntil([&] { return init.has_value(); }, 30000);
    if (!init || !init->ok) return std::nullopt;
    std::vector<store::StoreSettings> opened;
    for (const char* code : {"612345678901", "612345678902"}) {
        std::string password = engine::systemRandomHex(32);
        std::optional<store::SignUpOutcome> signedUp;
        store::signUpStoreUser(server.address(), code, password, e.http(), e, e.log(),
                               [&](store::SignUpOutcome o, const std::string&) { signedUp = o; });
        e.runUntil([&] { return signedUp.has_value(); }, 20000);
        std::optional<store::OperatorResult> open;
        store::openPlayerAccount(admin, kDatabase, code, e.http(), e, e.log(),
                                 [&](const store::OperatorResult& r) { open = r; });
        e.runUntil([&] { return open.has_value(); }, 20000);
        if (signedUp != store::SignUpOutcome::created || !open || !open->ok) return std::nullopt;
        opened.push_back({server.address(), code, password});
    }
    players = {opened[0].apiKey, opened[1].apiKey};
    return std::make_pair(opened[0], opened[1]);
}

void BM_MoveSeenOperatorServer(benchmark::State& state) {
    bench::LoopbackServer server;
    if (!server.started()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    Players players;
    auto credentials = operatorPlayers(server, players);
    if (!credentials) {
        state.SkipWithError("the loopback server could not be set up as an operator's");
        return;
    }
    fs::path dir = bench::freshBenchDir();
    measure(state, credentials->first, dir, &credentials->second, &players);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_MoveSeenOperatorServer)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
