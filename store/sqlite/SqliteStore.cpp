// The embedded store: every document of every database and collection is one row of one table in
// one SQLite file. See docs/store.md for the schema and why it is shaped this way.
#include "store/sqlite/SqliteStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/CheckedStore.h"
#include "store/JsonLimits.h"
#include "store/TimeStamp.h"
#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteFeed.h"
#include "store/sqlite/SqliteJson.h"

namespace vesk::store {

namespace {

// How long a request waits for another process's write to finish before it gives up. Writes are
// a single small row, so in practice the wait is a millisecond or two.
constexpr int kBusyTimeoutMs = 1000;
constexpr int kSchemaVersion = 1;

// AUTOINCREMENT keeps sequence numbers from ever being handed out twice, even after the newest
// document was removed: a stale id can never come to name a later document.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS documents ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " dbName TEXT NOT NULL,"
    " collection TEXT NOT NULL,"
    " createdTime TEXT NOT NULL,"
    " updatedTime TEXT NOT NULL,"
    " body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS documentsByCollection ON documents (dbName, collection, seq);";

// Documents inserted under a caller's id: the row keeps its place in the insertion order and the
// id names it. Made beside the documents table, so files of the first layout gain it as they open.
constexpr const char* kCreateNames =
    "CREATE TABLE IF NOT EXISTS documentNames ("
    " dbName TEXT NOT NULL,"
    " collection TEXT NOT NULL,"
    " documentId TEXT NOT NULL,"
    " seq INTEGER NOT NULL UNIQUE,"
    " PRIMARY KEY (dbName, collection, documentId)) WITHOUT ROWID";
constexpr const char* kFindName =
    "SELECT seq FROM documentNames WHERE dbName = ?1 AND collection = ?2 AND documentId = ?3";
constexpr const char* kListNames =
    "SELECT seq, documentId FROM documentNames WHERE dbName = ?1 AND collection = ?2";
constexpr const char* kForgetName =
    "DELETE FROM documentNames WHERE dbName = ?1 AND collection = ?2 AND documentId = ?3";
constexpr const char* kAddName =
    "INSERT INTO documentNames (dbName, collection, documentId, seq) VALUES (?1, ?2, ?3, ?4)";
// Caller-chosen ids are printable ASCII of a bounded length.
constexpr std::size_t kMaxChosenId = 200;

constexpr const char* kInsert =
    "INSERT INTO documents (dbName, collection, createdTime, updatedTime, body)"
    " VALUES (?1, ?2, ?3, ?3, ?4)";
constexpr const char* kList =
    "SELECT seq, createdTime, updatedTime, body FROM documents"
    " WHERE dbName = ?1 AND collection = ?2 ORDER BY seq";
constexpr const char* kFetch =
    "SELECT createdTime, updatedTime, body FROM documents"
    " WHERE dbName = ?1 AND collection = ?2 AND seq = ?3";
constexpr const char* kUpdate = "UPDATE documents SET body = ?1, updatedTime = ?2 WHERE seq = ?3";
constexpr const char* kRemove =
    "DELETE FROM documents WHERE dbName = ?1 AND collection = ?2 AND seq = ?3";

constexpr int kHttpBadInput = 400;
constexpr int kHttpNotFound = 404;
constexpr int kHttpLostRace = 409;
constexpr int kHttpStoreError = 500;

// Ids are the row's sequence number as 16 lowercase hex digits, so they sort as they were made.
std::string idFor(std::int64_t seq) {
    return sqlite::sequenceId(seq);
}

// Only the exact form idFor() makes names a row; anything else names no document at all.
std::optional<std::int64_t> seqOf(const std::string& id) {
    if (id.size() != 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : id) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string where(const std::string& database, const std::string& collection) {
    return database + "/" + collection;
}

StoreFailure badInput(std::string message, std::string details) {
    return StoreFailure{std::move(message), 0, kHttpBadInput, std::move(details)};
}

StoreFailure notFound(const std::string& database, const std::string& collection,
                      const std::string& id) {
    return StoreFailure{"document not found", 0, kHttpNotFound,
                        "no document " + id + " in " + where(database, collection)};
}

// A stored body, or nothing when it is damaged: not a JSON object, or nested deeper than the
// store takes (measured on the text first, so nothing recursive ever touches such a body).
std::optional<nlohmann::json> readStoredBody(std::string_view text) {
    if (!textWithinDepth(text)) return std::nullopt;
    return sqlite::readBody(text);
}

// Ledger documents are only ever inserted: the hosted store's guard refuses changing and removing
// them, and this store answers the same (403, forbidden).
constexpr const char* kLedgerPrefix = "transactions-";
constexpr int kHttpForbidden = 403;
constexpr int kGuardRefused = 2;  // as the hosted store reports an error answer of its server

std::optional<StoreFailure> guardLedger(const std::string& collection, const std::string& doing) {
    if (collection.rfind(kLedgerPrefix, 0) != 0) return std::nullopt;
    return StoreFailure{"forbidden", kGuardRefused, kHttpForbidden,
                        doing + ": ledger documents are never changed or deleted"};
}

// What one request came to: a value for the success callback, or the failure.
template <class T>
struct Outcome {
    std::optional<T> value;
    StoreFailure failure;
    // Lines for the log, written on the loop before the answer (the log is the loop's).
    std::vector<std::string> notes;

    static Outcome ok(T v) {
        Outcome o;
        o.value = std::move(v);
        return o;
    }
    static Outcome fail(StoreFailure f) {
        Outcome o;
        o.failure = std::move(f);
        return o;
    }
};

// Where an answer waits between the thread that made it and the loop: the loop's turn for it
// comes in the order the requests were made, and takes the answer when it is there; when it is
// not there yet, the thread posts it as soon as it is.
template <class T>
struct AnswerSlot {
    std::mutex mutex;
    std::optional<Outcome<T>> outcome;
    // Set by the loop's turn that came first: the callbacks, to be posted with the answer. Only
    // the loop ever runs or destroys them.
    std::shared_ptr<std::function<void(Outcome<T>&)>> later;
};

// The store's requests run here, one after another in the order they were made, so that no
// frame waits for the file (a lock another program holds, a slow disk, a crowd of writers).
// Destroying it first finishes what was asked: a write the game made is carried out and answered.
class RequestThread {
  public:
    RequestThread() = default;
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;
    ~RequestThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void submit(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

using Done = std::monostate;

// Rolls back unless committed, so an early return never leaves the write lock held.
class Transaction {
  public:
    explicit Transaction(sqlite::Connection& db) : db_(db) {}
    ~Transaction() {
        if (open_) db_.exec("ROLLBACK", nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // IMMEDIATE takes the write lock at the start (waiting up to the busy timeout), so the read
    // that follows cannot be overtaken by another process's write before ours lands.
    bool begin(sqlite::Error* error) {
        open_ = db_.exec("BEGIN IMMEDIATE", error);
        return open_;
    }
    // For writes that many processes may want at once (merges into one game document): when
    // the busy timeout runs out, waits a random while and tries again a few times, so that the
    // unlucky writer of a crowd still gets its turn.
    bool beginContended(sqlite::Error* error) {
        thread_local std::mt19937 jitter{std::random_device{}()};
        for (int attempt = 0;; ++attempt) {
            if (begin(error)) return true;
            if (!sqlite::isBusy(error->code) || attempt == 3) return false;
            int bound = 10 << attempt;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(1, bound)(jitter)));
        }
    }
    bool commit(sqlite::Error* error) {
        if (!db_.exec("COMMIT", error)) return false;
        open_ = false;
        return true;
    }

  private:
    sqlite::Connection& db_;
    bool open_ = false;
};

class SqliteStore final : public DocumentStore {
  public:
    SqliteStore(std::string path, engine::TaskQueue& loop, engine::Log* log)
        : path_(std::move(path)), loop_(loop), log_(log) {}

    // Opens the file and makes sure the table is there. False when the file is not usable now;
    // every request tries again, so a store that was locked or replaced comes back by itself.
    bool connect(sqlite::Error* error) {
        db_.reset();
        indexedKeys_.clear();
        std::error_code ec;
        auto dir = std::filesystem::path(path_).parent_path();
        if (!dir.empty()) std::filesystem::create_directories(dir, ec);
        auto db = sqlite::Connection::open(path_, error);
        if (!db) return false;
        db->setBusyTimeout(kBusyTimeoutMs);
        // Switching a new file to the write-ahead log needs the file to itself and SQLite does
        // not wait for that on its own: when several processes open a new file at once, the
        // ones that find it taken try again for up to the busy timeout.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (int pause = 1; !setUp(*db, error); pause = std::min(pause * 2, 50)) {
            if (!sqlite::isBusy(error->code) || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        db_ = std::move(db);
        // SQLite has the file open now: this is the file every later request must find there.
        opened_.reset();
        struct stat file {};
        if (::stat(path_.c_str(), &file) == 0) opened_ = FileIdentity{file.st_dev, file.st_ino};
        return true;
    }

    void insertDocument(const std::string& database, const std::string& collection,
                        const nlohmann::json& body,
                        std::function<void(const StoredDocument&)> onSuccess,
                        FailureCallback onFailure) override {
        handOff<StoredDocument>(
            [this, database, collection, body] { return insert(database, collection, body); },
            std::move(onSuccess), std::move(onFailure));
    }

    void insertDocumentWithId(const std::string& database, const std::string& collection,
                              const std::string& documentId, const nlohmann::json& body,
                              std::function<void(const StoredDocument&)> onSuccess,
                              FailureCallback onFailure) override {
        handOff<StoredDocument>(
            [this, database, collection, documentId, body] {
                return insertNamed(database, collection, documentId, body);
            },
            std::move(onSuccess), std::move(onFailure));
    }

    void listDocuments(const std::string& database, const std::string& collection,
                       std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                       FailureCallback onFailure) override {
        handOff<std::vector<StoredDocument>>(
            [this, database, collection] { return list(database, collection); },
            std::move(onSuccess), std::move(onFailure));
    }

    void findDocuments(const std::string& database, const std::string& collection,
                       const std::string& key, const nlohmann::json& value,
                       std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                       FailureCallback onFailure) override {
        handOff<std::vector<StoredDocument>>(
            [this, database, collection, key, value] {
                return find(database, collection, key, value);
            },
            std::move(onSuccess), std::move(onFailure));
    }

    void fetchDocument(const std::string& database, const std::string& collection,
                       const std::string& documentId,
                       std::function<void(const StoredDocument&)> onSuccess,
                       FailureCallback onFailure) override {
        handOff<StoredDocument>([this, database, collection,
                                 documentId] { return fetch(database, collection, documentId, 0); },
                                std::move(onSuccess), std::move(onFailure));
    }

    void fetchDocumentWithin(const std::string& database, const std::string& collection,
                             const std::string& documentId, std::size_t maxBytes,
                             std::function<void(const StoredDocument&)> onSuccess,
                             FailureCallback onFailure) override {
        handOff<StoredDocument>(
            [this, database, collection, documentId, maxBytes] {
                return fetch(database, collection, documentId, std::max<std::size_t>(maxBytes, 1));
            },
            std::move(onSuccess), std::move(onFailure));
    }

    void mergeKeys(const std::string& database, const std::string& collection,
                   const std::string& documentId, const nlohmann::json& keys,
                   std::function<void()> onSuccess, FailureCallback onFailure) override {
        handOff<Done>([this, database, collection, documentId,
                       keys] { return merge(database, collection, documentId, keys); },
                      std::move(onSuccess), std::move(onFailure));
    }

    void removeDocument(const std::string& database, const std::string& collection,
                        const std::string& documentId, std::function<void()> onSuccess,
                        FailureCallback onFailure) override {
        handOff<Done>([this, database, collection,
                       documentId] { return remove(database, collection, documentId); },
                      std::move(onSuccess), std::move(onFailure));
    }

    std::unique_ptr<DocumentWatch> watchDocuments(
        const std::string& database, const std::string& collection,
        const std::vector<std::string>& documentIds, const std::string& after, long timeoutMs,
        std::function<void(const DocumentChanges&)> onChange, FailureCallback onFailure) override {
        std::shared_ptr<sqlite::Watched> watched;
        auto watch = feed_.watchLater(database, collection, documentIds, timeoutMs,
                                      std::move(onChange), std::move(onFailure), watched);
        // Its point is taken on the request thread in turn with the requests, so that "from
        // now" is after every write this client asked for before it.
        loop_.workHandedOff();
        requests_.submit([this, watched, after] {
            StoreFailure failure;
            auto* db = ready(&failure);
            std::int64_t from = 0;
            if (db && after.empty()) {
                sqlite::Error error;
                auto stmt = db->prepare(sqlite::kLatestChange, &error);
                if (stmt && stmt->step() == SQLITE_ROW) {
                    from = stmt->columnInt64(0);
                } else {
                    failure = storeError(stmt ? db->lastError() : error, "watchDocuments");
                    db = nullptr;
                }
            } else if (db && !changeNumber(after, from)) {
                failure = badInput("bad point to watch from",
                                   "watchDocuments: not a point this store gave");
                db = nullptr;
            }
            if (dropConnection_) {
                db_.reset();
                dropConnection_ = false;
            }
            if (db) {
                feed_.start(watched, from);
            } else {
                feed_.fail(watched, std::move(failure));
            }
            if (!notes_.empty() && log_) {
                loop_.postFromAnyThread([log = log_, notes = std::exchange(notes_, {})] {
                    for (const auto& line : notes)
                        log->info(line);
                });
            }
            loop_.workFinished();
        });
        return watch;
    }

  private:
    // A point of the change log as the feed gives it out: its entry number in decimal.
    static bool changeNumber(const std::string& text, std::int64_t& out) {
        if (text.empty() || text.size() > 18) return false;
        out = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    }

    static bool setUp(sqlite::Connection& db, sqlite::Error* error) {
        std::string mode;
        if (!db.queryText("PRAGMA journal_mode=WAL", &mode, error)) return false;
        if (mode != "wal") {
            *error = sqlite::Error{SQLITE_ERROR, "the store file cannot use a write-ahead log"};
            return false;
        }
        // With a write-ahead log, NORMAL never corrupts and survives a crash of the game; only
        // a power cut can lose the last few commits.
        if (!db.exec("PRAGMA synchronous=NORMAL", error)) return false;
        if (!createSchema(db, error)) return false;
        return db.exec(kCreateNames, error) && db.exec(sqlite::kCreateChangeLog, error);
    }

    static bool checkVersion(const std::string& version, sqlite::Error* error) {
        if (version == std::to_string(kSchemaVersion)) return true;
        *error = sqlite::Error{SQLITE_ERROR,
                               "the store file has an unknown layout (version " + version + ")"};
        return false;
    }

    static bool createSchema(sqlite::Connection& db, sqlite::Error* error) {
        std::string version;
        if (!db.queryText("PRAGMA user_version", &version, error)) return false;
        if (version != "0") return checkVersion(version, error);
        // A new file: make the table under the write lock, unless another process just did.
        Transaction txn(db);
        if (!txn.begin(error)) return false;
        if (!db.queryText("PRAGMA user_version", &version, error)) return false;
        if (version == "0") {
            if (!db.exec(kCreateSchema, error)) return false;
            std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
            if (!db.exec(setVersion.c_str(), error)) return false;
        } else if (!checkVersion(version, error)) {
            return false;
        }
        return txn.commit(error);
    }

    // Runs `work` on the request thread; its answer runs on a later turn of the loop, never
    // inside the request, in the order the requests were made.
    template <class T, class Success>
    void handOff(std::function<Outcome<T>()> work, Success onSuccess, FailureCallback onFailure) {
        auto slot = std::make_shared<AnswerSlot<T>>();
        auto answer = std::make_shared<std::function<void(Outcome<T>&)>>(
            [log = log_, onSuccess = std::move(onSuccess),
             onFailure = std::move(onFailure)](Outcome<T>& outcome) {
                if (log) {
                    for (const auto& line : outcome.notes)
                        log->info(line);
                }
                if (outcome.value) {
                    if (!onSuccess) return;
                    if constexpr (std::is_same_v<T, Done>) {
                        onSuccess();
                    } else {
                        onSuccess(*outcome.value);
                    }
                } else if (onFailure) {
                    onFailure(outcome.failure);
                }
            });
        loop_.post([slot, answer] {
            std::unique_lock<std::mutex> lock(slot->mutex);
            if (!slot->outcome) {
                slot->later = answer;
                return;
            }
            Outcome<T> outcome = std::move(*slot->outcome);
            lock.unlock();
            (*answer)(outcome);
        });
        loop_.workHandedOff();
        requests_.submit([this, slot, work = std::move(work)] {
            Outcome<T> outcome = work();
            outcome.notes = std::exchange(notes_, {});
            if (dropConnection_) {
                // The file turned out to be unusable; the next request opens it afresh.
                db_.reset();
                dropConnection_ = false;
            }
            std::shared_ptr<std::function<void(Outcome<T>&)>> later;
            {
                std::lock_guard<std::mutex> lock(slot->mutex);
                if (slot->later) {
                    later = std::move(slot->later);
                } else {
                    slot->outcome = std::move(outcome);
                }
            }
            if (later) {
                loop_.postFromAnyThread(
                    [later = std::move(later), outcome = std::move(outcome)]() mutable {
                        (*later)(outcome);
                    });
            }
            loop_.workFinished();
        });
    }

    StoreFailure storeError(const sqlite::Error& error, const std::string& doing) {
        if (sqlite::fileIsUnusable(error.code)) dropConnection_ = true;
        bool busy = sqlite::isBusy(error.code);
        return StoreFailure{busy ? "store busy" : "store error", error.code,
                            busy ? kHttpLostRace : kHttpStoreError,
                            doing + " (" + path_ + "): " + error.message};
    }

    // The connection for the next request; nullptr and the failure when there is none. A store
    // whose file was removed or replaced under it gives none from then on; a write refused so
    // is named in the log (`writing` says what it was).
    sqlite::Connection* ready(StoreFailure* failure, const std::string& writing = {}) {
        if (auto gone = fileGone()) {
            if (!writing.empty())
                notes_.push_back("store: " + writing + " refused: " + gone->details);
            *failure = *gone;
            return nullptr;
        }
        if (db_) return db_.get();
        sqlite::Error error;
        if (connect(&error)) return db_.get();
        *failure = storeError(error, "opening the store");
        return nullptr;
    }

    // A write just committed, looked at again: when the file went meanwhile, the write went
    // with it and is not reported stored.
    std::optional<StoreFailure> goneSinceWrite(const std::string& doing) {
        auto gone = fileGone();
        if (gone) notes_.push_back("store: " + doing + " was lost with the file: " + gone->details);
        return gone;
    }

    // Whether the file the connection has open is still the one at the path. Another program
    // that removed or replaced it would leave this store writing where nobody ever reads again:
    // from then on every request fails, and no write is reported stored.
    std::optional<StoreFailure> fileGone() {
        if (gone_) return gone_;
        if (!db_ || !opened_) return std::nullopt;
        struct stat now {};
        std::string what;
        if (::stat(path_.c_str(), &now) != 0) {
            what = "removed";
        } else if (now.st_dev != opened_->device || now.st_ino != opened_->inode) {
            what = "replaced";
        } else {
            return std::nullopt;
        }
        gone_ = StoreFailure{"store file " + what, 0, kHttpStoreError,
                             "the store file " + path_ + " was " + what +
                                 " while the game had it open; nothing more is stored until the "
                                 "game starts again"};
        notes_.push_back("store: " + gone_->details);
        db_.reset();
        return gone_;
    }

    Outcome<StoredDocument> insert(const std::string& database, const std::string& collection,
                                   const nlohmann::json& body) {
        using R = Outcome<StoredDocument>;
        std::string text;
        try {
            text = body.dump();
        } catch (const nlohmann::json::exception& e) {
            return R::fail(badInput("body cannot be stored", e.what()));
        }
        std::string doing = "insertDocument into " + where(database, collection);
        StoreFailure failure;
        auto* db = ready(&failure, doing);
        if (!db) return R::fail(failure);
        sqlite::Error error;
        std::string now = nowStamp();
        {
            auto stmt = db->prepare(kInsert, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            stmt->bind(3, now);
            stmt->bind(4, text);
            if (stmt->step() != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
        }
        std::int64_t row = db->lastInsertRowId();
        if (auto gone = goneSinceWrite(doing)) return R::fail(*gone);
        return R::ok(StoredDocument{idFor(row), now, now, body});
    }

    Outcome<std::vector<StoredDocument>> list(const std::string& database,
                                              const std::string& collection) {
        using R = Outcome<std::vector<StoredDocument>>;
        StoreFailure failure;
        auto* db = ready(&failure);
        if (!db) return R::fail(failure);
        std::string doing = "listDocuments of " + where(database, collection);
        sqlite::Error error;
        auto stmt = db->prepare(kList, &error);
        if (!stmt) return R::fail(storeError(error, doing));
        stmt->bind(1, database);
        stmt->bind(2, collection);
        std::map<std::int64_t, std::string> names;
        if (!namesOf(*db, database, collection, names, &error))
            return R::fail(storeError(error, doing));
        std::vector<StoredDocument> documents;
        auto idOfRow = [&names](sqlite::Statement& row) { return idOf(names, row.columnInt64(0)); };
        if (auto failed = readRows(*db, *stmt, doing, idOfRow, nullptr, documents))
            return R::fail(*failed);
        return R::ok(std::move(documents));
    }

    // Reads the rows of a listing (seq, createdTime, updatedTime, body) into `documents`. A row
    // whose body is not a JSON object we can read is passed over and named in the log, so one
    // damaged document never hides the others. `keep` (when given) picks the documents wanted.
    std::optional<StoreFailure> readRows(
        sqlite::Connection& db, sqlite::Statement& stmt, const std::string& doing,
        const std::function<std::string(sqlite::Statement&)>& idOfRow,
        const std::function<bool(const nlohmann::json&)>& keep,
        std::vector<StoredDocument>& documents) {
        for (;;) {
            int rc = stmt.step();
            if (rc == SQLITE_DONE) return std::nullopt;
            if (rc != SQLITE_ROW) return storeError(db.lastError(), doing);
            auto body = readStoredBody(stmt.columnView(3));
            if (!body) {
                notes_.push_back("store: " + damaged(doing, idOfRow(stmt)).details);
                continue;
            }
            if (keep && !keep(*body)) continue;
            documents.push_back(StoredDocument{idOfRow(stmt), stmt.columnText(1),
                                               stmt.columnText(2), std::move(*body)});
        }
    }

    // A key the store indexes: plain letters, digits and '_', so that it can stand inside the
    // SQL of an index. Any other key is answered correctly all the same, by reading the whole
    // collection.
    static bool indexableKey(const std::string& key) {
        if (key.empty() || key.size() > 64) return false;
        return std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        });
    }

    // The value as SQLite's json_extract gives it, bound to the statement; false for values it
    // cannot stand for (null, objects, arrays, numbers past 64 bits), which are looked for by
    // reading the collection.
    static bool bindValue(sqlite::Statement& stmt, int index, const nlohmann::json& value) {
        switch (value.type()) {
            case nlohmann::json::value_t::string:
                return stmt.bind(index, std::string_view(value.get_ref<const std::string&>()));
            case nlohmann::json::value_t::boolean:
                return stmt.bind(index, std::int64_t{value.get<bool>() ? 1 : 0});
            case nlohmann::json::value_t::number_integer:
                return stmt.bind(index, value.get<std::int64_t>());
            case nlohmann::json::value_t::number_unsigned:
                if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                    return false;
                return stmt.bind(index, value.get<std::int64_t>());
            case nlohmann::json::value_t::number_float:
                return stmt.bind(index, value.get<double>());
            default:
                return false;
        }
    }

    // The extracted key as the index holds it. A row whose text is not JSON gives NULL instead
    // of failing the statement (and so the index) as json_extract alone would.
    static std::string keyExpression(const std::string& key) {
        return "(CASE WHEN json_valid(body) THEN json_extract(body, '$.\"" + key + "\"') END)";
    }

    // Makes the key's index once per connection. Several processes may do it at once: IF NOT
    // EXISTS under the write lock makes one of them build it and the others find it. When it
    // cannot be made now, the query below still answers, only without the index.
    void ensureIndex(sqlite::Connection& db, const std::string& key) {
        if (indexedKeys_.count(key)) return;
        std::string sql = "CREATE INDEX IF NOT EXISTS \"documentsByKey_" + key +
                          "\" ON documents (dbName, collection, " + keyExpression(key) + ", seq)";
        sqlite::Error error;
        if (db.exec(sql.c_str(), &error)) {
            indexedKeys_.insert(key);
        } else {
            notes_.push_back("store: cannot index the key " + key + " (" + path_ +
                             "): " + error.message);
        }
    }

    Outcome<std::vector<StoredDocument>> find(const std::string& database,
                                              const std::string& collection, const std::string& key,
                                              const nlohmann::json& value) {
        using R = Outcome<std::vector<StoredDocument>>;
        auto wanted = [&key, &value](const nlohmann::json& body) {
            auto it = body.find(key);
            return it != body.end() && *it == value;
        };
        StoreFailure failure;
        auto* db = ready(&failure);
        if (!db) return R::fail(failure);
        std::string doing = "findDocuments of " + where(database, collection);
        sqlite::Error error;
        std::vector<StoredDocument> documents;
        if (indexableKey(key)) {
            ensureIndex(*db, key);
            // The chosen id, if any, comes with the row: a query reads only the rows it finds.
            std::string sql =
                "SELECT seq, createdTime, updatedTime, body,"
                " (SELECT documentId FROM documentNames WHERE documentNames.seq = documents.seq)"
                " FROM documents WHERE dbName = ?1 AND collection = ?2 AND " +
                keyExpression(key) + " = ?3 ORDER BY seq";
            auto stmt = db->prepare(sql.c_str(), &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            if (bindValue(*stmt, 3, value)) {
                auto idOfRow = [](sqlite::Statement& row) {
                    std::string_view name = row.columnView(4);
                    return name.empty() ? idFor(row.columnInt64(0)) : std::string(name);
                };
                // The index finds the candidates; the exact comparison keeps json_extract's
                // looser one (true as 1, say) out of the answer.
                if (auto failed = readRows(*db, *stmt, doing, idOfRow, wanted, documents))
                    return R::fail(*failed);
                return R::ok(std::move(documents));
            }
        }
        std::map<std::int64_t, std::string> names;
        if (!namesOf(*db, database, collection, names, &error))
            return R::fail(storeError(error, doing));
        auto stmt = db->prepare(kList, &error);
        if (!stmt) return R::fail(storeError(error, doing));
        stmt->bind(1, database);
        stmt->bind(2, collection);
        auto idOfRow = [&names](sqlite::Statement& row) { return idOf(names, row.columnInt64(0)); };
        if (auto failed = readRows(*db, *stmt, doing, idOfRow, wanted, documents))
            return R::fail(*failed);
        return R::ok(std::move(documents));
    }

    // `maxBytes` above 0: a body whose text is longer fails as too large, unread.
    Outcome<StoredDocument> fetch(const std::string& database, const std::string& collection,
                                  const std::string& id, std::size_t maxBytes) {
        using R = Outcome<StoredDocument>;
        if (!seqOf(id) && !validChosenId(id)) return R::fail(notFound(database, collection, id));
        StoreFailure failure;
        auto* db = ready(&failure);
        if (!db) return R::fail(failure);
        std::string doing = "fetchDocument " + id + " of " + where(database, collection);
        sqlite::Error error;
        std::optional<std::int64_t> seq;
        if (!resolve(*db, database, collection, id, seq, &error))
            return R::fail(storeError(error, doing));
        if (!seq) return R::fail(notFound(database, collection, id));
        Outcome<StoredDocument> row = readRow(*db, database, collection, *seq, id, doing, maxBytes);
        if (row.value) row.value->documentId = id;
        return row;
    }

    // The row `seq` names, read whole: its two times and its body (damaged when it does not read).
    // `documentId` is left for the caller.
    Outcome<StoredDocument> readRow(sqlite::Connection& db, const std::string& database,
                                    const std::string& collection, std::int64_t seq,
                                    const std::string& id, const std::string& doing,
                                    std::size_t maxBytes = 0) {
        using R = Outcome<StoredDocument>;
        sqlite::Error error;
        auto stmt = db.prepare(kFetch, &error);
        if (!stmt) return R::fail(storeError(error, doing));
        stmt->bind(1, database);
        stmt->bind(2, collection);
        stmt->bind(3, seq);
        int rc = stmt->step();
        if (rc == SQLITE_DONE) return R::fail(notFound(database, collection, id));
        if (rc != SQLITE_ROW) return R::fail(storeError(db.lastError(), doing));
        std::string_view text = stmt->columnView(2);
        // Bodies are kept as compact JSON, so the stored text is the measure.
        if (maxBytes > 0 && text.size() > maxBytes)
            return R::fail(DocumentStore::documentTooLarge(id, maxBytes));
        auto body = readStoredBody(text);
        if (!body) return R::fail(damaged(doing, id));
        return R::ok(
            StoredDocument{{}, stmt->columnText(0), stmt->columnText(1), std::move(*body)});
    }

    Outcome<Done> merge(const std::string& database, const std::string& collection,
                        const std::string& id, const nlohmann::json& keys) {
        using R = Outcome<Done>;
        std::string doing = "mergeKeys into " + id + " of " + where(database, collection);
        if (!seqOf(id) && !validChosenId(id)) return R::fail(notFound(database, collection, id));
        StoreFailure failure;
        auto* db = ready(&failure, doing);
        if (!db) return R::fail(failure);

        sqlite::Error error;
        Transaction txn(*db);
        if (!txn.beginContended(&error)) return R::fail(storeError(error, doing));
        std::optional<std::int64_t> seq;
        if (!resolve(*db, database, collection, id, seq, &error))
            return R::fail(storeError(error, doing));
        if (!seq) return R::fail(notFound(database, collection, id));
        Outcome<StoredDocument> row = readRow(*db, database, collection, *seq, id, doing);
        if (!row.value) return R::fail(row.failure);
        nlohmann::json* body = &row.value->body;
        if (auto guarded = guardLedger(collection, doing)) return R::fail(*guarded);
        for (const auto& [key, value] : keys.items())
            (*body)[key] = value;
        {
            auto stmt = db->prepare(kUpdate, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, body->dump());
            stmt->bind(2, nowStamp());
            stmt->bind(3, *seq);
            if (stmt->step() != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
        }
        if (!txn.commit(&error)) return R::fail(storeError(error, doing));
        if (auto gone = goneSinceWrite(doing)) return R::fail(*gone);
        return R::ok(Done{});
    }

    Outcome<Done> remove(const std::string& database, const std::string& collection,
                         const std::string& id) {
        using R = Outcome<Done>;
        if (!seqOf(id) && !validChosenId(id)) return R::fail(notFound(database, collection, id));
        std::string doing = "removeDocument " + id + " of " + where(database, collection);
        StoreFailure failure;
        auto* db = ready(&failure, doing);
        if (!db) return R::fail(failure);
        sqlite::Error error;
        std::optional<std::int64_t> seq;
        if (!resolve(*db, database, collection, id, seq, &error))
            return R::fail(storeError(error, doing));
        if (!seq) return R::fail(notFound(database, collection, id));
        if (auto guarded = guardLedger(collection, doing)) {
            // Refused only for a document that is there, as the server's guard would see it.
            auto stmt = db->prepare(kFetch, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            stmt->bind(3, *seq);
            int rc = stmt->step();
            if (rc == SQLITE_DONE) return R::fail(notFound(database, collection, id));
            if (rc != SQLITE_ROW) return R::fail(storeError(db->lastError(), doing));
            return R::fail(*guarded);
        }
        {
            auto stmt = db->prepare(kRemove, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            stmt->bind(3, *seq);
            if (stmt->step() != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
        }
        // The one DELETE that found the row wins; every other remover, in this process or
        // another, sees no row changed.
        if (db->changes() != 1) return R::fail(notFound(database, collection, id));
        if (auto gone = goneSinceWrite(doing)) return R::fail(*gone);
        return R::ok(Done{});
    }

    // Printable ASCII, bounded, and never the form of a sequence id (which names rows by number).
    static bool validChosenId(const std::string& id) {
        if (id.empty() || id.size() > kMaxChosenId || seqOf(id)) return false;
        return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
    }

    // The row an id names: a sequence id by its number, a chosen id through its name. A name
    // whose row was removed names nothing.
    static bool resolve(sqlite::Connection& db, const std::string& database,
                        const std::string& collection, const std::string& id,
                        std::optional<std::int64_t>& seq, sqlite::Error* error) {
        seq = seqOf(id);
        if (seq || !validChosenId(id)) return true;
        auto stmt = db.prepare(kFindName, error);
        if (!stmt) return false;
        stmt->bind(1, database);
        stmt->bind(2, collection);
        stmt->bind(3, id);
        int rc = stmt->step();
        if (rc == SQLITE_ROW) {
            seq = stmt->columnInt64(0);
            return true;
        }
        if (rc == SQLITE_DONE) return true;
        *error = db.lastError();
        return false;
    }

    static bool namesOf(sqlite::Connection& db, const std::string& database,
                        const std::string& collection, std::map<std::int64_t, std::string>& names,
                        sqlite::Error* error) {
        auto stmt = db.prepare(kListNames, error);
        if (!stmt) return false;
        stmt->bind(1, database);
        stmt->bind(2, collection);
        for (;;) {
            int rc = stmt->step();
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) {
                *error = db.lastError();
                return false;
            }
            names[stmt->columnInt64(0)] = stmt->columnText(1);
        }
    }

    static std::string idOf(const std::map<std::int64_t, std::string>& names, std::int64_t seq) {
        auto it = names.find(seq);
        return it != names.end() ? it->second : idFor(seq);
    }

    // One transaction: look the id up, and either confirm what it holds or insert the row and
    // its name together, so another process repeating the same insert can never add a second.
    Outcome<StoredDocument> insertNamed(const std::string& database, const std::string& collection,
                                        const std::string& id, const nlohmann::json& body) {
        using R = Outcome<StoredDocument>;
        std::string doing = "insertDocumentWithId " + id + " into " + where(database, collection);
        if (!validChosenId(id))
            return R::fail(badInput("bad document id",
                                    doing + ": an id is 1 to 200 printable ASCII characters and "
                                            "not 16 hex digits"));
        std::string text;
        try {
            text = body.dump();
        } catch (const nlohmann::json::exception& e) {
            return R::fail(badInput("body cannot be stored", e.what()));
        }
        StoreFailure failure;
        auto* db = ready(&failure, doing);
        if (!db) return R::fail(failure);
        sqlite::Error error;
        Transaction txn(*db);
        if (!txn.begin(&error)) return R::fail(storeError(error, doing));
        std::optional<std::int64_t> seq;
        if (!resolve(*db, database, collection, id, seq, &error))
            return R::fail(storeError(error, doing));
        if (seq) {
            auto stmt = db->prepare(kFetch, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            stmt->bind(3, *seq);
            int rc = stmt->step();
            if (rc == SQLITE_ROW) {
                auto stored = readStoredBody(stmt->columnView(2));
                if (!stored || *stored != body)
                    return R::fail(StoreFailure{"document id taken", 0, kHttpLostRace,
                                                doing + ": the id holds another document", true});
                return R::ok(StoredDocument{id, stmt->columnText(0), stmt->columnText(1),
                                            std::move(*stored)});
            }
            if (rc != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
            // The name outlived its row (the document was removed): the id is free again.
            auto forget = db->prepare(kForgetName, &error);
            if (!forget) return R::fail(storeError(error, doing));
            forget->bind(1, database);
            forget->bind(2, collection);
            forget->bind(3, id);
            if (forget->step() != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
        }
        std::string now = nowStamp();
        {
            auto stmt = db->prepare(kInsert, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            stmt->bind(3, now);
            stmt->bind(4, text);
            if (stmt->step() != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
        }
        std::int64_t row = db->lastInsertRowId();
        {
            auto stmt = db->prepare(kAddName, &error);
            if (!stmt) return R::fail(storeError(error, doing));
            stmt->bind(1, database);
            stmt->bind(2, collection);
            stmt->bind(3, id);
            stmt->bind(4, row);
            if (stmt->step() != SQLITE_DONE) return R::fail(storeError(db->lastError(), doing));
        }
        if (!txn.commit(&error)) return R::fail(storeError(error, doing));
        if (auto gone = goneSinceWrite(doing)) return R::fail(*gone);
        return R::ok(StoredDocument{id, now, now, body});
    }

    static StoreFailure damaged(const std::string& doing, const std::string& id) {
        return StoreFailure{"stored document is damaged", 0, kHttpStoreError,
                            doing + ": document " + id + " does not hold a JSON object"};
    }

    std::string path_;
    engine::TaskQueue& loop_;
    engine::Log* log_;
    std::unique_ptr<sqlite::Connection> db_;
    // The keys whose index this connection has made sure of.
    std::set<std::string> indexedKeys_;
    bool dropConnection_ = false;
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };
    // The file the connection opened, and why the store has stopped when that file went.
    std::optional<FileIdentity> opened_;
    std::optional<StoreFailure> gone_;
    // Log lines of the request under way, handed to the loop with its answer.
    std::vector<std::string> notes_;
    // Its worker stops before anything it could look at goes.
    sqlite::Feed feed_{path_, loop_};
    // Declared last: destroyed first, it finishes the requests under way while all they use is
    // still there.
    RequestThread requests_;
};

}  // namespace

std::unique_ptr<DocumentStore> makeSqliteStore(const std::string& path, engine::TaskQueue& loop,
                                               std::string* error, engine::Log* log) {
    auto fail = [&](std::string why) -> std::unique_ptr<DocumentStore> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (path.empty()) return fail("no file named for the embedded store");
    std::error_code ec;
    auto dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail("cannot create the folder " + dir.string() + ": " + ec.message());
    }
    if (std::filesystem::is_directory(path, ec)) return fail(path + " is a folder, not a file");
    auto store = std::make_unique<SqliteStore>(path, loop, log);
    sqlite::Error opened;
    if (!store->connect(&opened) && (opened.code & 0xff) == SQLITE_CANTOPEN)
        return fail("cannot open " + path + ": " + opened.message);
    // Any other trouble (a damaged file, a lock held too long) is reported by each request, and
    // each request tries the file again.
    return withCheckedArguments(std::move(store), loop, log);
}

}  // namespace vesk::store
