#include "store/sqlite/SqliteFeed.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <set>

#include "store/sqlite/SqliteConnection.h"

namespace vesk::store::sqlite {

const char* const kCreateChangeLog =
    "CREATE TABLE IF NOT EXISTS documentChanges ("
    " change INTEGER PRIMARY KEY AUTOINCREMENT,"
    " dbName TEXT NOT NULL,"
    " collection TEXT NOT NULL,"
    " seq INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS documentInserted AFTER INSERT ON documents BEGIN"
    " INSERT INTO documentChanges (dbName, collection, seq)"
    " VALUES (NEW.dbName, NEW.collection, NEW.seq); END;"
    "CREATE TRIGGER IF NOT EXISTS documentUpdated AFTER UPDATE ON documents BEGIN"
    " INSERT INTO documentChanges (dbName, collection, seq)"
    " VALUES (NEW.dbName, NEW.collection, NEW.seq); END;"
    "CREATE TRIGGER IF NOT EXISTS documentRemoved AFTER DELETE ON documents BEGIN"
    " INSERT INTO documentChanges (dbName, collection, seq)"
    " VALUES (OLD.dbName, OLD.collection, OLD.seq); END;"
    "CREATE TRIGGER IF NOT EXISTS documentChangesKept AFTER INSERT ON documentChanges BEGIN"
    " DELETE FROM documentChanges WHERE change <= NEW.change - 10000; END;";

const char* const kLatestChange =
    "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'documentChanges'), 0)";

namespace {

// The entries of one collection after a point, up to the newest one read, each with the id of its
// document (the chosen one where there is one).
constexpr const char* kChangesAfter =
    "SELECT c.seq, n.documentId FROM documentChanges c"
    " LEFT JOIN documentNames n ON n.seq = c.seq"
    " WHERE c.change > ?1 AND c.change <= ?2 AND c.dbName = ?3 AND c.collection = ?4"
    " ORDER BY c.change";
constexpr const char* kOldestChange = "SELECT COALESCE(MIN(change), 0) FROM documentChanges";

// How often the worker looks whether another connection wrote, while a watch is under way: every
// few milliseconds when it cannot watch the write-ahead log's file, else only as a safety net
// beside the file watch (a write it might not be told of, on a file system without one).
constexpr long kLookEveryMs = 5;
constexpr long kSafetyLookMs = 250;
// The file is written before the commit shows (the log's index is shared memory, which no file
// watch sees), so after a write the worker looks every few milliseconds for a while.
constexpr auto kAfterWriteLooks = std::chrono::milliseconds(100);

// A watch on the write-ahead log's file: every commit of any process writes to it, so the worker
// can sleep until one does instead of looking every few milliseconds.
class FileWatch {
  public:
    FileWatch() = default;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    ~FileWatch() { close(); }

    void start(const std::string& file) {
        close();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        if (::inotify_add_watch(fd_, file.c_str(), IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
            close();
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    // Reads what the watch has to say; false once the file is gone (the watch then ends).
    bool drain() {
        alignas(inotify_event) char buffer[4096];
        bool alive = true;
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) alive = false;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return alive;
    }

  private:
    int fd_ = -1;
};

}  // namespace

std::string sequenceId(std::int64_t seq) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seq));
    return text;
}

// One watch as the worker sees it. The callbacks are not here: they live with the watch's handle
// on the loop's thread, so nothing of the caller's is ever touched or destroyed on the worker.
struct Watched {
    std::string database;
    std::string collection;
    std::set<std::string> ids;
    std::int64_t after = 0;
    std::chrono::steady_clock::time_point deadline;
    std::optional<StoreFailure> failure;
    // False until its point is known; the worker passes it over until then. Set, like the
    // point and the failure before it, under the feed's lock.
    bool started = true;
    struct Callbacks {
        std::function<void(const DocumentChanges&)> onChange;
        FailureCallback onFailure;
    };
    std::weak_ptr<Callbacks> callbacks;
};

struct Feed::Core {
    Core(std::string p, engine::TaskQueue& l) : path(std::move(p)), loop(l) {}
    std::string path;
    engine::TaskQueue& loop;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // A watch was added: look at once, not only when another connection writes.
    bool added = false;
    std::list<std::shared_ptr<Watched>> watches;
    // Wakes the worker from its wait on the files (a watch added, the feed stopping).
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Core() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void nudge() {
        std::uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }

    void run();
};

namespace {

class FeedWatch final : public DocumentWatch {
  public:
    FeedWatch(std::shared_ptr<Feed::Core> core, std::shared_ptr<Watched> watched,
              std::shared_ptr<Watched::Callbacks> callbacks)
        : core_(std::move(core)), watched_(std::move(watched)), callbacks_(std::move(callbacks)) {}
    ~FeedWatch() override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->watches.remove(watched_);
    }

  private:
    std::shared_ptr<Feed::Core> core_;
    std::shared_ptr<Watched> watched_;
    // The only owner: once the handle is gone an answer already on its way finds nothing to run.
    std::shared_ptr<Watched::Callbacks> callbacks_;
};

void answer(engine::TaskQueue& loop, const Watched& w, std::optional<DocumentChanges> changes,
            std::optional<StoreFailure> failure) {
    loop.postFromAnyThread(
        [callbacks = w.callbacks, changes = std::move(changes), failure = std::move(failure)] {
            auto c = callbacks.lock();
            if (!c) return;
            if (changes) {
                if (c->onChange) c->onChange(*changes);
            } else if (c->onFailure) {
                c->onFailure(*failure);
            }
        });
}

StoreFailure feedFailure(const std::string& doing, const Error& error) {
    return StoreFailure{"store error", error.code, 500,
                        "change feed: " + doing + ": " + error.message};
}

// The ids of the watched documents with entries after the watch's point, up to `latest`;
// nothing (and `error`) when the log cannot be read.
std::optional<std::vector<std::string>> changedIds(Connection& db, const Watched& w,
                                                   std::int64_t latest, Error* error) {
    auto stmt = db.prepare(kChangesAfter, error);
    if (!stmt) return std::nullopt;
    stmt->bind(1, w.after);
    stmt->bind(2, latest);
    stmt->bind(3, w.database);
    stmt->bind(4, w.collection);
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (;;) {
        int rc = stmt->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            *error = db.lastError();
            return std::nullopt;
        }
        std::string_view name = stmt->columnView(1);
        std::string id = name.empty() ? sequenceId(stmt->columnInt64(0)) : std::string(name);
        if (!w.ids.empty() && !w.ids.count(id)) continue;
        if (seen.insert(id).second) ids.push_back(std::move(id));
    }
    return ids;
}

bool readNumber(Connection& db, const char* sql, std::int64_t* value, Error* error) {
    auto stmt = db.prepare(sql, error);
    if (!stmt) return false;
    if (stmt->step() != SQLITE_ROW) {
        *error = db.lastError();
        return false;
    }
    *value = stmt->columnInt64(0);
    return true;
}

}  // namespace

void Feed::Core::run() {
    std::unique_ptr<Connection> db;
    std::int64_t seenVersion = -1;
    FileWatch wal;
    std::chrono::steady_clock::time_point lookOftenUntil{};
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stop) return;
        if (watches.empty()) {
            // Nothing to watch: no connection held, no wake-ups until a watch comes.
            wal.close();
            db.reset();
            seenVersion = -1;
            wake.wait(lock, [this] { return stop || !watches.empty(); });
            continue;
        }
        bool look = std::exchange(added, false);
        std::vector<std::shared_ptr<Watched>> now;
        for (const auto& w : watches)
            if (w->started || w->failure) now.push_back(w);
        lock.unlock();

        Error error;
        std::optional<StoreFailure> broken;
        std::int64_t latest = 0;
        // Watches that can only fail need no file: a store that stopped because its file went
        // must not make a new one at the path.
        bool anyLive = std::any_of(now.begin(), now.end(),
                                   [](const std::shared_ptr<Watched>& w) { return !w->failure; });
        if (!db && anyLive) {
            db = Connection::open(path, &error);
            if (!db) broken = feedFailure("opening the store", error);
            if (db) db->setBusyTimeout(1000);
        }
        if (db) {
            std::int64_t version = 0;
            if (!readNumber(*db, "PRAGMA data_version", &version, &error)) {
                broken = feedFailure("looking for writes", error);
            } else if (version != seenVersion) {
                seenVersion = version;
                look = true;
            }
            // The log's file is there once a connection has read in write-ahead mode.
            if (!broken && wal.fd() < 0) wal.start(path + "-wal");
        }
        if (db && !broken && look && !readNumber(*db, kLatestChange, &latest, &error))
            broken = feedFailure("reading the change log", error);
        std::int64_t oldest = 0;
        if (db && !broken && look && !readNumber(*db, kOldestChange, &oldest, &error))
            broken = feedFailure("reading the change log", error);

        auto time = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Watched>> done;
        for (const auto& w : now) {
            if (w->failure || broken) {
                answer(loop, *w, std::nullopt, w->failure ? w->failure : broken);
                done.push_back(w);
                continue;
            }
            if (look) {
                // A point past the log's newest entry (a file made anew) watches from now.
                if (w->after > latest) w->after = latest;
                if (oldest > w->after + 1 && w->after < latest) {
                    // Entries after the point were dropped from the log: what changed cannot be
                    // told, so the watched documents are said to have changed; a collection's
                    // watcher is told to look for itself.
                    if (!w->ids.empty()) {
                        answer(
                            loop, *w,
                            DocumentChanges{std::vector<std::string>(w->ids.begin(), w->ids.end()),
                                            std::to_string(latest)},
                            std::nullopt);
                    } else {
                        answer(loop, *w, std::nullopt,
                               StoreFailure{"change feed behind", 0, 410,
                                            "the change log no longer holds the point watched "
                                            "from"});
                    }
                    done.push_back(w);
                    continue;
                }
                auto ids = changedIds(*db, *w, latest, &error);
                if (!ids) {
                    answer(loop, *w, std::nullopt, feedFailure("reading the change log", error));
                    done.push_back(w);
                    continue;
                }
                if (!ids->empty()) {
                    answer(loop, *w, DocumentChanges{std::move(*ids), std::to_string(latest)},
                           std::nullopt);
                    done.push_back(w);
                    continue;
                }
                // Nothing of ours up to `latest`: the next look starts there.
                w->after = latest;
            }
            if (time >= w->deadline) {
                answer(loop, *w, DocumentChanges{{}, std::to_string(w->after)}, std::nullopt);
                done.push_back(w);
            }
        }
        if (broken) {
            wal.close();
            db.reset();
        }

        lock.lock();
        for (const auto& w : done)
            watches.remove(w);
        if (stop || added || watches.empty()) continue;
        // Sleep until the log's file is written, a watch comes or goes, or the nearest watch's
        // time is up.
        long waitMs = wal.fd() >= 0 && std::chrono::steady_clock::now() >= lookOftenUntil
                          ? kSafetyLookMs
                          : kLookEveryMs;
        for (const auto& w : watches) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            w->deadline - std::chrono::steady_clock::now())
                            .count();
            waitMs = std::max(0L, std::min(waitMs, static_cast<long>(left) + 1));
        }
        lock.unlock();
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {wal.fd(), POLLIN, 0}};
        ::poll(fds, wal.fd() >= 0 ? 2 : 1, static_cast<int>(waitMs));
        std::uint64_t count = 0;
        if (fds[0].revents & POLLIN) (void)!::read(wakeFd, &count, sizeof count);
        if (wal.fd() >= 0 && (fds[1].revents & POLLIN)) {
            lookOftenUntil = std::chrono::steady_clock::now() + kAfterWriteLooks;
            if (!wal.drain()) wal.close();
        }
        lock.lock();
    }
}

Feed::Feed(std::string path, engine::TaskQueue& loop)
    : core_(std::make_shared<Core>(std::move(path), loop)) {}

Feed::~Feed() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stop = true;
    }
    core_->wake.notify_all();
    core_->nudge();
    if (worker_.joinable()) worker_.join();
}

std::unique_ptr<DocumentWatch> Feed::watch(std::string database, std::string collection,
                                           std::vector<std::string> ids, std::int64_t after,
                                           long timeoutMs,
                                           std::function<void(const DocumentChanges&)> onChange,
                                           FailureCallback onFailure) {
    auto watched = std::make_shared<Watched>();
    watched->database = std::move(database);
    watched->collection = std::move(collection);
    watched->ids.insert(ids.begin(), ids.end());
    watched->after = after;
    watched->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return add(std::move(watched), std::move(onChange), std::move(onFailure));
}

std::unique_ptr<DocumentWatch> Feed::watchLater(
    std::string database, std::string collection, std::vector<std::string> ids, long timeoutMs,
    std::function<void(const DocumentChanges&)> onChange, FailureCallback onFailure,
    std::shared_ptr<Watched>& watched) {
    watched = std::make_shared<Watched>();
    watched->database = std::move(database);
    watched->collection = std::move(collection);
    watched->ids.insert(ids.begin(), ids.end());
    watched->started = false;
    watched->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return add(watched, std::move(onChange), std::move(onFailure));
}

void Feed::start(const std::shared_ptr<Watched>& watched, std::int64_t after) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        watched->after = after;
        watched->started = true;
        core_->added = true;
    }
    core_->wake.notify_all();
    core_->nudge();
}

void Feed::fail(const std::shared_ptr<Watched>& watched, StoreFailure failure) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        watched->failure = std::move(failure);
        core_->added = true;
    }
    core_->wake.notify_all();
    core_->nudge();
}

std::unique_ptr<DocumentWatch> Feed::refuse(StoreFailure failure, FailureCallback onFailure) {
    auto watched = std::make_shared<Watched>();
    watched->failure = std::move(failure);
    return add(std::move(watched), nullptr, std::move(onFailure));
}

std::unique_ptr<DocumentWatch> Feed::add(std::shared_ptr<Watched> watched,
                                         std::function<void(const DocumentChanges&)> onChange,
                                         FailureCallback onFailure) {
    auto callbacks = std::make_shared<Watched::Callbacks>(
        Watched::Callbacks{std::move(onChange), std::move(onFailure)});
    watched->callbacks = callbacks;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->watches.push_back(watched);
        core_->added = true;
        if (!worker_.joinable()) worker_ = std::thread([core = core_] { core->run(); });
    }
    core_->wake.notify_all();
    core_->nudge();
    return std::make_unique<FeedWatch>(core_, std::move(watched), std::move(callbacks));
}

}  // namespace vesk::store::sqlite
