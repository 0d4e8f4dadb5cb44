// The embedded store's cost per request, the deferred callback included: inserts into a fresh
// file, and one list of a collection of 10,000 documents.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/TaskQueue.h"
#include "store/sqlite/SqliteStore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kDocuments = 10000;

// Only the store is measured: answers are delivered by a bare queue, not a whole engine.
class Queue final : public vesk::engine::TaskQueue {
  public:
    // Takes no lock, so it belongs to the thread that calls drain; other threads go through
    // postFromAnyThread.
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    void postFromAnyThread(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(foreignMutex_);
        foreign_.push_back(std::move(task));
    }
    // The store's requests run on its own thread: a drain first waits for those asked for.
    void workHandedOff() override {
        std::lock_guard<std::mutex> lock(foreignMutex_);
        ++handedOff_;
    }
    // A request's answer has to be posted before this call: once the count reaches zero, drain
    // takes what is in foreign_ and leaves later arrivals for the next drain.
    void workFinished() override {
        {
            std::lock_guard<std::mutex> lock(foreignMutex_);
            --handedOff_;
        }
        // Notified after the lock is released, so the woken drain does not block at once on a
        // mutex still held here.
        done_.notify_all();
    }
    // Waits until no work is handed off, moves the answers over in the order they were posted,
    // then runs them on the calling thread. Tasks run with the mutex released, so a callback may
    // post again or start another request. A task it adds with post runs in the same loop, but
    // work it hands off is waited for only by the next drain.
    void drain() {
        {
            std::unique_lock<std::mutex> lock(foreignMutex_);
            done_.wait(lock, [this] { return handedOff_ == 0; });
        }
        {
            std::lock_guard<std::mutex> lock(foreignMutex_);
            for (auto& task : foreign_)
                tasks_.push_back(std::move(task));
            foreign_.clear();
        }
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

  private:
    std::deque<std::function<void()>> tasks_;
    // Guards handedOff_ and foreign_, which the store's thread also touches; tasks_ stays with the
    // draining thread.
    std::mutex foreignMutex_;
    std::condition_variable done_;
    std::size_t handedOff_ = 0;
    std::vector<std::function<void()>> foreign_;
};

class FreshFile {
  public:
    // The random suffix gives each run its own directory, so no documents from an earlier run are
    // counted.
    FreshFile() {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    ~FreshFile() {
        // The error_code overload reports a failed removal without throwing, which would end the
        // program from a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path() const { return (dir_ / "store.sqlite").string(); }

  private:
    fs::path dir_;
};

// The two shapes the game keeps: a game request, and a ledger entry (the largest collection
// that is listed whole, for every balance).
json documentBody(int shape, int n) {
    // The number is stored as a string of twelve digits for every n used here: n = 7 gives
    // "100000000007".
    if (shape == 0) return {{"accountCode", std::to_string(100000000000LL + n)}};
    json information = json::array();
    // Fills 64 single digits that depend on n: n = 3 starts 3, 0, 7, 4. The step of 7 shares no
    // factor with 10, so all ten digits occur.
    for (int i = 0; i < 64; ++i)
        information.push_back((n + i * 7) % 10);
    return {{"information", information},
            {"payerEmailID", "EmailID"},
            {"paymentID", "PaymentID"},
            {"description", "Game ID: 00000000000" + std::to_string(10000 + n)}};
}

const char* shapeName(int shape) {
    return shape == 0 ? "game request" : "ledger entry";
}

// Drains after each insert, so one request is outstanding at a time. A failure aborts the whole
// program, as a list over a partly filled collection would measure something else.
void insertAll(vesk::store::DocumentStore& store, Queue& queue, int shape, int count) {
    for (int n = 0; n < count; ++n) {
        store.insertDocument(
            "veskDB", "documents", documentBody(shape, n),
            [](const vesk::store::StoredDocument&) {},
            [](const vesk::store::StoreFailure&) { std::abort(); });
        queue.drain();
    }
}

// One iteration is one insert (with its answer) into a file that starts empty.
void BM_InsertIntoFreshFile(benchmark::State& state) {
    int shape = static_cast<int>(state.range(0));
    FreshFile file;
    Queue queue;
    // Declared after file and queue, so the store is destroyed first, while its queue and its
    // directory still exist.
    auto store = vesk::store::makeSqliteStore(file.path(), queue, nullptr);
    if (!store) {
        state.SkipWithError("cannot open the store file");
        return;
    }
    // Built ahead of the loop to keep the making of JSON out of the measured time.
    std::vector<json> bodies;
    for (int n = 0; n < kDocuments; ++n)
        bodies.push_back(documentBody(shape, n));
    std::size_t n = 0;
    int stored = 0;
    for (auto _ : state) {
        store->insertDocument(
            "veskDB", "documents", bodies[n++ % bodies.size()],
            [&](const vesk::store::StoredDocument&) { ++stored; },
            [](const vesk::store::StoreFailure&) {});
        queue.drain();
    }
    // The failure callback does nothing, so a failed insert shows only as a count below the
    // iterations.
    if (stored != static_cast<int>(state.iterations())) state.SkipWithError("an insert failed");
    state.SetLabel(shapeName(shape));
}
// The fixed count makes every run grow its file from empty to 10,000 documents; a count chosen by
// the library would change the average size of the file being measured.
BENCHMARK(BM_InsertIntoFreshFile)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kDocuments)
    ->Unit(benchmark::kMicrosecond);

// One iteration is one fetch, merge or removal (by argument) among 10,000 documents.
void BM_FetchMergeRemove(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    FreshFile file;
    Queue queue;
    auto store = vesk::store::makeSqliteStore(file.path(), queue, nullptr);
    if (!store) {
        state.SkipWithError("cannot open the store file");
        return;
    }
    std::vector<std::string> ids;
    for (int n = 0; n < kDocuments; ++n) {
        store->insertDocument(
            "veskDB", "documents", documentBody(1, n),
            [&](const vesk::store::StoredDocument& d) { ids.push_back(d.documentId); },
            [](const vesk::store::StoreFailure&) {});
        queue.drain();
    }
    std::size_t n = 0;
    int done = 0;
    // Captured by reference in the callbacks below, which holds because each iteration drains
    // before it ends.
    auto ok = [&] { ++done; };
    auto fail = [](const vesk::store::StoreFailure&) {};
    for (auto _ : state) {
        const std::string& id = ids[n++ % ids.size()];
        if (kind == 0) {
            store->fetchDocument(
                "veskDB", "documents", id, [&](const vesk::store::StoredDocument&) { ok(); }, fail);
        } else if (kind == 1) {
            // n has already moved on, so the first document gets statusIndex 1.
            store->mergeKeys("veskDB", "documents", id, {{"statusIndex", n}}, ok, fail);
        } else {
            store->removeDocument("veskDB", "documents", id, ok, fail);
        }
        queue.drain();
    }
    if (done != static_cast<int>(state.iterations())) state.SkipWithError("a request failed");
    state.SetLabel(kind == 0 ? "fetch" : kind == 1 ? "merge" : "remove");
}
// As many iterations as documents, so each id is used once and a removal does not ask for a
// document already removed.
BENCHMARK(BM_FetchMergeRemove)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(kDocuments)
    ->Unit(benchmark::kMicrosecond);

// One iteration is one list of 10,000 documents, parsed and handed to its callback.
void BM_ListTenThousand(benchmark::State& state) {
    int shape = static_cast<int>(state.range(0));
    FreshFile file;
    Queue queue;
    auto store = vesk::store::makeSqliteStore(file.path(), queue, nullptr);
    if (!store) {
        state.SkipWithError("cannot open the store file");
        return;
    }
    // Filling the file happens before the loop and is not timed, though it is repeated each time
    // the library calls this function to settle its iteration count.
    insertAll(*store, queue, shape, kDocuments);
    std::size_t listed = 0;
    for (auto _ : state) {
        store->listDocuments(
            "veskDB", "documents",
            [&](const std::vector<vesk::store::StoredDocument>& docs) { listed = docs.size(); },
            [](const vesk::store::StoreFailure&) {});
        queue.drain();
    }
    if (listed != static_cast<std::size_t>(kDocuments)) state.SkipWithError("the list was short");
    state.SetLabel(shapeName(shape));
}
BENCHMARK(BM_ListTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
