#pragma once
// A thin owner of one SQLite connection and its prepared statements. Values only ever reach SQL
// through bound parameters; the SQL texts themselves are fixed strings of the store.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::store::sqlite {

// What went wrong, as SQLite tells it: its extended result code and message.
struct Error {
    int code = 0;
    std::string message;
};

// One prepared statement borrowed from the connection's cache. It is reset (and its bindings
// cleared) when the borrow ends, so no read transaction stays open behind the caller's back.
class Statement {
  public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool bind(int index, std::string_view text);
    bool bind(int index, std::int64_t value);
    bool bind(int index, double value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();

    std::int64_t columnInt64(int index) const;
    std::string columnText(int index) const;
    // Valid until the next step or the end of the borrow.
    std::string_view columnView(int index) const;

  private:
    sqlite3_stmt* stmt_;
};

class Connection {
  public:
    // Opens (and creates) the file at `path`; nullptr and `error` when SQLite cannot open it.
    static std::unique_ptr<Connection> open(const std::string& path, Error* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs fixed SQL without results. False and `error` on failure.
    bool exec(const char* sql, Error* error);
    // Runs a statement whose one result row holds one text (a pragma's answer).
    bool queryText(const char* sql, std::string* value, Error* error);
    // The cached statement for this fixed SQL text; nullptr and `error` when it cannot be prepared
    // (for example when the file is not a database).
    std::unique_ptr<Statement> prepare(const char* sql, Error* error);

    void setBusyTimeout(int ms);
    Error lastError() const;
    std::int64_t lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    int changes() const;

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// True for result codes that mean the file itself is unusable (not a database, damaged, I/O),
// after which the store drops its connection and opens the file afresh on the next request.
bool fileIsUnusable(int code);
// True when another connection held the lock for longer than the busy timeout.
bool isBusy(int code);

}  // namespace vesk::store::sqlite
