// Live play in real time, every device a process of its own as on two machines, played by the
// CPU's rules (autoplay) through the game as it ships:
//  - a whole live game of two devices that meet in the waiting room, on the embedded store and on
//    a CouchDB-protocol server on loopback: the time from a move being written to the other
//    device taking it ("live: move N taken" in its log), median and 99th percentile, and the
//    game's time beside a game against the CPU, with where the time goes;
//  - the CPU a device uses while it waits alone in the waiting room;
//  - a hundred live games at once on the loopback server, each device on the change feed: the
//    move latency, the server's CPU and its open connections.
// These take minutes each; run one with --benchmark_filter.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessGame.h"
#include "LoopbackServer.h"
#include "app/App.h"
#include "engine/Engine.h"
#include "game/HandFlow.h"
#include "live/LiveGame.h"
#include "program/Assembly.h"
#include "store/StoreFactory.h"
#include "table/GameParams.h"
#include "table/GameScene.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kDayMs = 86400000.0;

// Wall-clock milliseconds of the UTC day, the unit of the log's "HH:MM:SS.mmm " stamps, so that
// the times of two processes can be compared.
double msOfDay() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(ms % 86400000LL);
}

// b - a across midnight.
double elapsedMs(double a, double b) {
    double d = b - a;
    if (d < -kDayMs / 2) d += kDayMs;
    if (d > kDayMs / 2) d -= kDayMs;
    return d;
}

// "HH:MM:SS.mmm live: move N taken" (or "... live: shuffles taken", the counter 1): the stamp
// and the counter.
bool takenLine(const std::string& line, double& atMs, int& counter) {
    int h = 0, m = 0, s = 0, ms = 0;
    char rest[64] = {};
    if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d %63[^\n]", &h, &m, &s, &ms, rest) != 5)
        return false;
    std::string text = rest;
    if (text == "live: shuffles taken") {
        counter = 1;
    } else if (std::sscanf(text.c_str(), "live: move %d taken", &counter) != 1) {
        return false;
    }
    atMs = ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
    return true;
}

// The device's store with the moment of every write of a counter noted: when it was asked for
// and when the store confirmed it.
struct Write {
    int counter = 0;
    double askedMs = 0;
    double storedMs = -1;
};

class TimedStore final : public store::DocumentStore {
  public:
    // `feed`: false for a store without a change feed, on which the game only polls.
    TimedStore(std::unique_ptr<store::DocumentStore> inner, std::vector<Write>& writes, bool feed)
        : inner_(std::move(inner)), writes_(writes), feed_(feed) {}

    void insertDocument(const std::string& db, const std::string& c, const json& body,
                        std::function<void(const store::StoredDocument&)> ok,
                        store::FailureCallback failed) override {
        inner_->insertDocument(db, c, body, std::move(ok), std::move(failed));
    }
    std::string newDocumentId(const std::string& c) override { return inner_->newDocumentId(c); }
    void insertDocumentWithId(const std::string& db, const std::string& c, const std::string& id,
                              const json& body,
                              std::function<void(const store::StoredDocument&)> ok,
                              store::FailureCallback failed) override {
        inner_->insertDocumentWithId(db, c, id, body, std::move(ok), std::move(failed));
    }
    void listDocuments(const std::string& db, const std::string& c,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback failed) override {
        inner_->listDocuments(db, c, std::move(ok), std::move(failed));
    }
    void fetchDocument(const std::string& db, const std::string& c, const std::string& id,
                       std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback failed) override {
        inner_->fetchDocument(db, c, id, std::move(ok), std::move(failed));
    }
    void findDocuments(const std::string& db, const std::string& c, const std::string& key,
                       const json& value,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback failed) override {
        inner_->findDocuments(db, c, key, value, std::move(ok), std::move(failed));
    }
    void mergeKeys(const std::string& db, const std::string& c, const std::string& id,
                   const json& keys, std::function<void()> ok,
                   store::FailureCallback failed) override {
        auto counter = keys.find("statusIndex");
        if (c.rfind("game-", 0) != 0 || counter == keys.end() || !counter->is_number_integer()) {
            inner_->mergeKeys(db, c, id, keys, std::move(ok), std::move(failed));
            return;
        }
        std::size_t at = writes_.size();
        writes_.push_back({counter->get<int>(), msOfDay()});
        inner_->mergeKeys(
            db, c, id, keys,
            [this, at, ok = std::move(ok)] {
                if (writes_[at].storedMs < 0) writes_[at].storedMs = msOfDay();
                if (ok) ok();
            },
            std::move(failed));
    }
    void removeDocument(const std::string& db, const std::string& c, const std::string& id,
                        std::function<void()> ok, store::FailureCallback failed) override {
        inner_->removeDocument(db, c, id, std::move(ok), std::move(failed));
    }
    std::unique_ptr<store::DocumentWatch> watchDocuments(
        const std::string& db, const std::string& c, const std::vector<std::string>& ids,
        const std::string& after, long timeoutMs,
        std::function<void(const store::DocumentChanges&)> onChange,
        store::FailureCallback failed) override {
        if (!feed_) return nullptr;
        return inner_->watchDocuments(db, c, ids, after, timeoutMs, std::move(onChange),
                                      std::move(failed));
    }

  private:
    std::unique_ptr<store::DocumentStore> inner_;
    std::vector<Write>& writes_;
    bool feed_;
};

// Where one device's table spends its time, from a look at its state after every frame.
struct Phases {
    double dealMs = 0;      // from the cards gathered to the first turn
    double ownMs = 0;       // the local player's turn (drawing, throwing)
    double opponentMs = 0;  // the opponent's turn, in a live game with the wait for its move
    double betweenMs = 0;   // the next-hand countdown; the wait for the shuffles is the deal's
    double otherMs = 0;
    int hands = 0;
    int ownTurns = 0;
    int opponentTurns = 0;
};

json toJson(const Phases& p) {
    return {{"deal", p.dealMs},         {"own", p.ownMs},
            {"opponent", p.opponentMs}, {"between", p.betweenMs},
            {"other", p.otherMs},       {"hands", p.hands},
            {"ownTurns", p.ownTurns},   {"opponentTurns", p.opponentTurns}};
}

// One device: the game as the program assembles it, playing by the CPU's rules, on the real
// clock, with its writes and takes noted.
class Device {
  public:
    Device(const fs::path& dir, const std::string& storeAddress, bool listens = true)
        : engine_(configFor(dir)), app_(engine_, bench::HeadlessGame::withStore(storeAddress)) {
        app_.wrapStore([this, listens](std::unique_ptr<store::DocumentStore> inner) {
            return std::make_unique<TimedStore>(std::move(inner), writes_, listens);
        });
        program::AssemblyOptions assembly;
        assembly.table = [](table::GameSceneOptions& table) { table.autoplay = true; };
        program::registerScenes(app_, std::move(assembly));
        app_.start();
    }
    ~Device() { engine_.scenes().leaveCurrent(); }

    engine::Engine& engine() { return engine_; }
    app::App& app() { return app_; }

    void frame(double dtMs) {
        engine_.frame(dtMs);
        look(dtMs);
    }
    bool atTable() const { return tableFromMs_ >= 0; }
    bool over() const { return overAtMs_ >= 0; }

    json results() {
        json writes = json::array();
        for (const Write& w : writes_)
            writes.push_back({w.counter, w.askedMs, w.storedMs});
        json takes = json::array();
        for (const auto& [counter, at] : takes_)
            takes.push_back({counter, at});
        return {{"writes", writes},          {"takes", takes},
                {"phases", toJson(phases_)}, {"tableFromMs", tableFromMs_},
                {"overAtMs", overAtMs_},     {"code", app_.globals().accountCode}};
    }

  private:
    static engine::EngineConfig configFor(const fs::path& dir) {
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir;
        config.timeScale = 1;
        config.logTime = true;
        return config;
    }

    void look(double dtMs) {
        for (const std::string& line : engine_.log().lines()) {
            double at = 0;
            int counter = 0;
            if (takenLine(line, at, counter)) takes_.emplace_back(counter, at);
        }
        engine_.log().clear();
        auto* scene = dynamic_cast<table::GameScene*>(engine_.scenes().currentScene());
        if (!scene || engine_.scenes().current() != "game") return;
        if (tableFromMs_ < 0) tableFromMs_ = msOfDay();
        if (over()) return;
        if (scene->flow().gameIsOver()) {
            overAtMs_ = msOfDay();
            return;
        }
        const game::TableState& s = scene->state();
        if (s.dealInProgress && !wasDealing_) ++phases_.hands;
        wasDealing_ = s.dealInProgress;
        if (s.dealInProgress) {
            phases_.dealMs += dtMs;
        } else if (s.handCountDown.value_or(0) > 0) {
            // The next-hand countdown (its last second starts the deal).
            phases_.betweenMs += dtMs;
        } else if (s.turnPhase == game::TurnPhase::drawing ||
                   s.turnPhase == game::TurnPhase::throwing) {
            phases_.ownMs += dtMs;
            if (lastPhase_ != game::TurnPhase::drawing && lastPhase_ != game::TurnPhase::throwing)
                ++phases_.ownTurns;
        } else if (s.turnPhase == game::TurnPhase::opponentsTurn) {
            phases_.opponentMs += dtMs;
            if (lastPhase_ != game::TurnPhase::opponentsTurn) ++phases_.opponentTurns;
        } else {
            phases_.otherMs += dtMs;
        }
        lastPhase_ = s.turnPhase;
    }

    engine::Engine engine_;
    app::App app_;
    std::vector<Write> writes_;
    std::vector<std::pair<int, double>> takes_;
    Phases phases_;
    game::TurnPhase lastPhase_ = game::TurnPhase::pending;
    bool wasDealing_ = false;
    double tableFromMs_ = -1;
    double overAtMs_ = -1;
};

// The devices' loops at 60 frames a second of real time, as `vesk --time-scale 1` runs one,
// until `done` or `limitMs`. Gives the longest time one turn of all the loops took.
template <class Done>
double pace(std::vector<std::unique_ptr<Device>>& devices, Done done, double limitMs) {
    const auto period = std::chrono::microseconds(16667);
    auto start = Clock::now();
    auto last = start;
    auto next = start;
    double worstTurnMs = 0;
    while (!done()) {
        auto t = Clock::now();
        if (std::chrono::duration<double, std::milli>(t - start).count() > limitMs) break;
        // A stall does not fast-forward the game, as in the game's own loop.
        double dt =
            std::clamp(std::chrono::duration<double, std::milli>(t - last).count(), 0.0, 100.0);
        last = t;
        for (auto& d : devices)
            d->frame(dt);
        worstTurnMs = std::max(worstTurnMs,
                               std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        next += period;
        if (next < Clock::now()) next = Clock::now();
        // A device alone in its process takes answers between frames, as the game's loop does;
        // many in one process wait for the frame.
        if (devices.size() == 1) {
            devices[0]->engine().idleUntil(next);
        } else {
            std::this_thread::sleep_until(next);
        }
    }
    return worstTurnMs;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// ---- Processes -------------------------------------------------------------------------------

// A child process that runs `body` and sends what it gives back through a pipe. Forked while the
// benchmark has no thread but its own; the child never returns into the benchmark.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::string text;
};

template <class Body>
Child spawn(Body body) {
    int p[2];
    Child c;
    if (::pipe(p) != 0) return c;
    std::fflush(nullptr);
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(p[0]);
        std::string out;
        {
            json r = body();
            out = r.dump();
        }
        for (std::size_t at = 0; at < out.size();) {
            ssize_t n = ::write(p[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    c.fd = p[0];
    return c;
}

// Reads every child to its end (or until `limitMs`), then reaps them; a child still running then
// is killed. Gives each child's answer, null for none.
std::vector<json> collect(std::vector<Child>& children, double limitMs) {
    auto start = Clock::now();
    for (;;) {
        std::vector<pollfd> fds;
        for (auto& c : children)
            if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
        if (fds.empty()) break;
        double left =
            limitMs - std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (left <= 0) break;
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min(left, 1000.0)));
        for (auto& c : children) {
            if (c.fd < 0) continue;
            pollfd one{c.fd, POLLIN, 0};
            if (::poll(&one, 1, 0) <= 0) continue;
            char buffer[65536];
            ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n > 0) {
                c.text.append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(c.fd);
                c.fd = -1;
            }
        }
    }
    std::vector<json> answers;
    for (auto& c : children) {
        if (c.fd >= 0) {
            ::kill(c.pid, SIGKILL);
            ::close(c.fd);
            c.fd = -1;
        }
        if (c.pid > 0) ::waitpid(c.pid, nullptr, 0);
        answers.push_back(json::parse(c.text, nullptr, false));
        if (answers.back().is_discarded()) answers.back() = nullptr;
    }
    return answers;
}

// A device in a process of its own: it opens `scene` with `params` and plays until its table's
// game is over (or `limitMs`).
Child deviceProcess(const fs::path& dir, const std::string& store, const std::string& scene,
                    const json& params, double limitMs) {
    return spawn([=] {
        std::vector<std::unique_ptr<Device>> one;
        one.push_back(std::make_unique<Device>(dir, store));
        one[0]->engine().scenes().gotoScene(scene, params, 0);
        double worst = pace(
            one, [&] { return one[0]->over(); }, limitMs);
        json r = one[0]->results();
        r["worstTurnMs"] = worst;
        return r;
    });
}

// ---- Figures ---------------------------------------------------------------------------------

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The other device's takes against this device's writes: for each take the latest write of its
// counter asked for before it. From the ask (the moment of the write) and from the store's
// confirmation.
struct Latencies {
    std::vector<double> fromAsk;       // every take
    std::vector<double> fromStored;    // every take whose write was confirmed
    std::vector<double> movesFromAsk;  // the moves alone (counter 2 and up)
    std::vector<double> shufflesFromAsk;
};

void latencies(const json& writer, const json& taker, Latencies& out) {
    for (const json& take : taker["takes"]) {
        int counter = take[0].get<int>();
        double at = take[1].get<double>();
        const json* best = nullptr;
        for (const json& w : writer["writes"]) {
            if (w[0].get<int>() != counter) continue;
            double d = elapsedMs(w[1].get<double>(), at);
            // The log's stamp is cut to the millisecond: a take in the write's own millisecond.
            if (d < -1 || d > 120000) continue;
            if (!best || elapsedMs((*best)[1].get<double>(), w[1].get<double>()) > 0) best = &w;
        }
        if (!best) continue;
        double ms = std::max(0.0, elapsedMs((*best)[1].get<double>(), at));
        out.fromAsk.push_back(ms);
        (counter == 1 ? out.shufflesFromAsk : out.movesFromAsk).push_back(ms);
        if ((*best)[2].get<double>() >= 0)
            out.fromStored.push_back(elapsedMs((*best)[2].get<double>(), at));
    }
}

void report(benchmark::State& state, const std::string& p, const std::vector<double>& v) {
    if (v.empty()) return;
    state.counters[p + "median_ms"] = quantile(v, 0.5);
    state.counters[p + "p99_ms"] = quantile(v, 0.99);
    state.counters[p + "max_ms"] = quantile(v, 1.0);
}

// From taking the opponent's move to asking for the own next one: the table playing the taken
// move, then the own turn.
std::vector<double> turnarounds(const json& device) {
    std::vector<double> out;
    for (const json& w : device["writes"]) {
        int counter = w[0].get<int>();
        double asked = w[1].get<double>();
        const json* take = nullptr;
        for (const json& t : device["takes"]) {
            double d = elapsedMs(t[1].get<double>(), asked);
            if (t[0].get<int>() == counter - 1 && d >= 0 && d < 120000 &&
                (!take || elapsedMs((*take)[1].get<double>(), t[1].get<double>()) > 0))
                take = &t;
        }
        if (take) out.push_back(elapsedMs((*take)[1].get<double>(), asked));
    }
    return out;
}

// Every figure from the moment of the write; "stored_to_taken_" from the store's confirmation.
void reportLatencies(benchmark::State& state, const Latencies& l) {
    report(state, "", l.fromAsk);
    report(state, "stored_to_taken_", l.fromStored);
    report(state, "moves_", l.movesFromAsk);
    report(state, "shuffles_", l.shufflesFromAsk);
    state.counters["taken"] = static_cast<double>(l.fromAsk.size());
}

void reportPhases(benchmark::State& state, const json& device) {
    const json& p = device["phases"];
    int hands = std::max(1, p.value("hands", 0));
    int turns = std::max(1, p.value("ownTurns", 0) + p.value("opponentTurns", 0));
    state.counters["game_s"] =
        elapsedMs(device["tableFromMs"].get<double>(), device["overAtMs"].get<double>()) / 1000;
    state.counters["hands"] = hands;
    state.counters["turns"] = turns;
    state.counters["turn_s"] = (p.value("own", 0.0) + p.value("opponent", 0.0)) / 1000 / turns;
    state.counters["own_turn_s"] = p.value("own", 0.0) / 1000 / std::max(1, p.value("ownTurns", 0));
    state.counters["opponent_turn_s"] =
        p.value("opponent", 0.0) / 1000 / std::max(1, p.value("opponentTurns", 0));
    state.counters["deal_s_per_hand"] = p.value("deal", 0.0) / 1000 / hands;
    state.counters["other_s"] = p.value("other", 0.0) / 1000;
    state.counters["between_s_per_hand"] = p.value("between", 0.0) / 1000 / hands;
}

struct StoreUnderTest {
    std::unique_ptr<bench::LoopbackServer> server;
    fs::path dir = bench::freshBenchDir();
    std::string address;

    explicit StoreUnderTest(bool loopback) {
        if (!loopback) {
            address = "sqlite:" + (dir / "shared.sqlite").string();
            return;
        }
        server = std::make_unique<bench::LoopbackServer>();
        if (!server->started()) return;
        address = server->address();
        // The server takes a moment to listen.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    ~StoreUnderTest() {
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    bool ready() const { return !address.empty(); }
};

const json kWaitingRoomFree = {{"newGame", true}, {"gameType", "0"}};
constexpr double kGameLimitMs = 45 * 60 * 1000;

// ---- A whole live game -----------------------------------------------------------------------

// Two devices meet in the waiting room (the poster a second before the claimant) and play a free
// game to its end at real speed. Figures: the move latency over every move of both, the game's
// time from the second table opening to the game being over, and the poster's phases.
void BM_LiveGameRealSpeed(benchmark::State& state) {
    StoreUnderTest store(state.range(0) == 1);
    if (!store.ready()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    for (auto _ : state) {
        std::vector<Child> children;
        children.push_back(deviceProcess(store.dir / "poster", store.address, "waitingRoom",
                                         kWaitingRoomFree, kGameLimitMs));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        children.push_back(deviceProcess(store.dir / "claimant", store.address, "waitingRoom",
                                         kWaitingRoomFree, kGameLimitMs));
        auto r = collect(children, kGameLimitMs + 60000);
        if (r[0].is_null() || r[1].is_null() || r[0]["overAtMs"].get<double>() < 0 ||
            r[1]["overAtMs"].get<double>() < 0) {
            state.SkipWithError("the game was not played to its end");
            return;
        }
        Latencies l;
        latencies(r[0], r[1], l);
        latencies(r[1], r[0], l);
        reportLatencies(state, l);
        reportPhases(state, r[0]);
        std::vector<double> turns = turnarounds(r[0]);
        for (double t : turnarounds(r[1]))
            turns.push_back(t);
        if (!turns.empty()) {
            state.counters["take_to_own_write_median_s"] = quantile(turns, 0.5) / 1000;
            state.counters["take_to_own_write_mean_s"] =
                std::accumulate(turns.begin(), turns.end(), 0.0) / 1000 /
                static_cast<double>(turns.size());
        }
        // Both tables open within a second of each other; the game runs from the later.
        double from =
            std::max(r[0]["tableFromMs"].get<double>(), r[1]["tableFromMs"].get<double>());
        double to = std::max(r[0]["overAtMs"].get<double>(), r[1]["overAtMs"].get<double>());
        state.counters["game_s"] = elapsedMs(from, to) / 1000;
        state.counters["worst_loop_turn_ms"] =
            std::max(r[0]["worstTurnMs"].get<double>(), r[1]["worstTurnMs"].get<double>());
    }
}
BENCHMARK(BM_LiveGameRealSpeed)
    ->ArgName("loopbackServer")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The same kind of game against the CPU at real speed, the table's own countdowns and all.
void BM_CpuGameRealSpeed(benchmark::State& state) {
    StoreUnderTest store(false);
    for (auto _ : state) {
        std::vector<Child> children;
        children.push_back(deviceProcess(store.dir / "player", store.address, "game",
                                         table::GameParams{}.toJson(), kGameLimitMs));
        auto r = collect(children, kGameLimitMs + 60000);
        if (r[0].is_null() || r[0]["overAtMs"].get<double>() < 0) {
            state.SkipWithError("the game was not played to its end");
            return;
        }
        reportPhases(state, r[0]);
    }
}
BENCHMARK(BM_CpuGameRealSpeed)->Iterations(1)->Unit(benchmark::kSecond);

// ---- A waiting device ------------------------------------------------------------------------

double processCpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> f; ++i) {
        if (i == 12) utime = std::stod(f);
        if (i == 13) stime = std::stod(f);
    }
    return utime + stime;
}

// One device alone in the waiting room, its request posted and its game polled for: the CPU of
// its process over 20 s once it has settled, in per cent of one core.
void BM_WaitingRoomIdleCpu(benchmark::State& state) {
    StoreUnderTest store(state.range(0) == 1);
    if (!store.ready()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        std::vector<Child> children;
        children.push_back(deviceProcess(store.dir / "alone", store.address, "waitingRoom",
                                         kWaitingRoomFree, 60000));
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double before = processCpuTicks(children[0].pid);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        double after = processCpuTicks(children[0].pid);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        ::kill(children[0].pid, SIGKILL);
        collect(children, 5000);
        state.counters["cpu_percent_of_a_core"] = 100.0 * (after - before) / ticks / wall;
    }
}
BENCHMARK(BM_WaitingRoomIdleCpu)
    ->ArgName("loopbackServer")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- A hundred games at once -----------------------------------------------------------------

// Connections to the loopback port in the established state, from /proc/net/tcp (the server's
// side of each: its local port is the server's).
int establishedTo(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            unsigned local = 0, state = 0;
            char address[65] = {};
            char remote[65] = {};
            if (std::sscanf(line.c_str(), " %*d: %64[0-9A-Fa-f]:%x %64[0-9A-Fa-f:] %x", address,
                            &local, remote, &state) == 4 &&
                static_cast<int>(local) == port && state == 1)
                ++count;
        }
    }
    return count;
}

// 100 free games on the loopback server at real speed, 200 devices in `processes` processes (the
// dealers in the first half, their opponents in the second), the tables opened on game documents
// made beforehand as the waiting room leaves them. For `seconds` of real time: the move latency of
// every move, the server's CPU and the connections open to it; with every device on the change
// feed, and with every device only polling.
void BM_HundredGamesLoopback(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    const int processes = static_cast<int>(state.range(1));
    const double seconds = static_cast<double>(state.range(2));
    const bool listening = state.range(3) == 1;
    StoreUnderTest store(true);
    if (!store.ready()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    for (auto _ : state) {
        // The game documents, made in a process of their own so that this one stays without
        // threads for the forks that follow.
        std::vector<Child> maker;
        maker.push_back(spawn([&] {
            engine::EngineConfig config;
            config.documentsDirectory = store.dir / "maker";
            engine::Engine engine(config);
            std::string error;
            auto s = store::openDocumentStore({store.address, "", ""}, engine, engine.http(),
                                              engine.log(), &error);
            json ids = json::array();
            for (int g = 0; s && g < games; ++g) {
                std::string id;
                bool failed = false;
                s->insertDocument(
                    app::kDatabase, live::gameCollection("0"),
                    {{"accountCode", "200000000002"},
                     {"opponentCode", "100000000001"},
                     {"opponentReady", "YES"},
                     {"statusIndex", 0}},
                    [&](const store::StoredDocument& d) { id = d.documentId; },
                    [&](const store::StoreFailure&) { failed = true; });
                engine.runUntil([&] { return !id.empty() || failed; }, 10000);
                ids.push_back(id);
            }
            return ids;
        }));
        json ids = collect(maker, 120000)[0];
        if (!ids.is_array() || static_cast<int>(ids.size()) != games) {
            state.SkipWithError("the game documents could not be made");
            return;
        }
        const int half = std::max(1, processes / 2);
        std::vector<Child> children;
        for (int p = 0; p < 2 * half; ++p) {
            bool dealers = p < half;
            children.push_back(spawn([&, p, dealers] {
                std::vector<std::unique_ptr<Device>> devices;
                std::vector<int> gameOf;
                for (int g = p % half; g < games; g += half) {
                    devices.push_back(std::make_unique<Device>(
                        store.dir / ("p" + std::to_string(p)) / std::to_string(g), store.address,
                        listening));
                    gameOf.push_back(g);
                }
                for (std::size_t i = 0; i < devices.size(); ++i) {
                    table::GameParams params;
                    params.gameType = "0";
                    params.gameID = ids[static_cast<std::size_t>(gameOf[i])].get<std::string>();
                    params.dealer = dealers;
                    params.opponentName = dealers ? "200000000002" : "100000000001";
                    devices[i]->engine().scenes().gotoScene("game", params.toJson(), 0);
                }
                double cpu0 = processCpuSeconds();
                auto t0 = Clock::now();
                double worst = pace(
                    devices, [] { return false; }, seconds * 1000);
                double wall = std::chrono::duration<double>(Clock::now() - t0).count();
                json r = {{"worstTurnMs", worst},
                          {"cpuPercent", 100.0 * (processCpuSeconds() - cpu0) / wall},
                          {"devices", json::array()}};
                for (std::size_t i = 0; i < devices.size(); ++i) {
                    json d = devices[i]->results();
                    d["game"] = gameOf[i];
                    r["devices"].push_back(d);
                }
                return r;
            }));
        }
        // The server's CPU and connections while they play, from the second table on.
        const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double cpu0 = processCpuTicks(store.server->pid());
        auto t0 = Clock::now();
        std::vector<double> connections;
        while (Clock::now() - t0 < std::chrono::seconds(static_cast<int>(seconds) - 20)) {
            connections.push_back(establishedTo(store.server->port()));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        double serverCpu = 100.0 * (processCpuTicks(store.server->pid()) - cpu0) / ticks /
                           std::chrono::duration<double>(Clock::now() - t0).count();
        auto r = collect(children, seconds * 1000 + 240000);
        std::vector<json> dealersByGame(static_cast<std::size_t>(games));
        std::vector<json> othersByGame(static_cast<std::size_t>(games));
        double worst = 0, cpu = 0;
        for (std::size_t p = 0; p < r.size(); ++p) {
            if (r[p].is_null()) {
                state.SkipWithError("a process of devices gave no figures");
                return;
            }
            worst = std::max(worst, r[p]["worstTurnMs"].get<double>());
            cpu += r[p]["cpuPercent"].get<double>();
            for (const json& d : r[p]["devices"])
                (p < static_cast<std::size_t>(half) ? dealersByGame
                                                    : othersByGame)[d["game"].get<std::size_t>()] =
                    d;
        }
        Latencies l;
        for (int g = 0; g < games; ++g) {
            latencies(dealersByGame[static_cast<std::size_t>(g)],
                      othersByGame[static_cast<std::size_t>(g)], l);
            latencies(othersByGame[static_cast<std::size_t>(g)],
                      dealersByGame[static_cast<std::size_t>(g)], l);
        }
        reportLatencies(state, l);
        state.counters["server_cpu_percent_of_a_core"] = serverCpu;
        state.counters["server_connections_median"] = quantile(connections, 0.5);
        state.counters["server_connections_max"] = quantile(connections, 1.0);
        state.counters["devices_cpu_percent_of_a_core"] = cpu;
        state.counters["worst_loop_turn_ms"] = worst;
    }
}
BENCHMARK(BM_HundredGamesLoopback)
    ->ArgNames({"games", "processes", "seconds", "listening"})
    ->Args({100, 2, 150, 1})
    ->Args({100, 2, 150, 0})
    ->Args({10, 2, 40, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
