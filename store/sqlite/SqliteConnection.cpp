/*
 * Wraps one SQLite connection and keeps each prepared statement under its SQL text, so repeated
 * SQL is parsed once. A caller prepares, binds, steps and reads columns, then drops the borrowed
 * statement, which resets it for the next borrower. The connection owns the statements, so it must
 * outlive every borrow. Failures come back as return values, with the details read from the
 * connection's last error.
 */
#include "store/sqlite/SqliteConnection.h"

#include <sqlite3.h>

namespace vesk::store::sqlite {

Statement::~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view may end before step.
    // Parameters count from 1, columns from 0.
    return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::bind(int index, std::int64_t value) {
    return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind(int index, double value) {
    return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

int Statement::step() {
    return sqlite3_step(stmt_);
}

std::int64_t Statement::columnInt64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::string Statement::columnText(int index) const {
    return std::string(columnView(index));
}

std::string_view Statement::columnView(int index) const {
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    // Asked after the text, because fetching the text may convert the value and change its byte
    // count.
    int size = sqlite3_column_bytes(stmt_, index);
    if (!text || size <= 0) return {};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::unique_ptr<Connection> Connection::open(const std::string& path, Error* error) {
    sqlite3* db = nullptr;
    // No URI parsing: the path is a file name and nothing else.
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error) {
            // Without a handle (no memory for one) only the plain result code is left to report.
            error->code = db ? sqlite3_extended_errcode(db) : rc;
            error->message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        }
        // A failed open can still leave a handle to free; its message was copied above, before it
        // goes.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one remains.
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

bool Connection::exec(const char* sql, Error* error) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (error) *error = lastError();
    return false;
}

bool Connection::queryText(const char* sql, std::string* value, Error* error) {
    auto stmt = prepare(sql, error);
    if (!stmt) return false;
    int rc = stmt->step();
    if (rc == SQLITE_ROW) {
        *value = stmt->columnText(0);
        return true;
    }
    if (error) {
        *error = lastError();
        // Ending without a row is no error to SQLite, so the message is made here.
        if (rc == SQLITE_DONE) *error = Error{SQLITE_ERROR, "no answer to a pragma"};
    }
    return false;
}

std::unique_ptr<Statement> Connection::prepare(const char* sql, Error* error) {
    auto it = statements_.find(std::string_view(sql));
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
                SQLITE_OK ||
            !stmt) {
            if (error) *error = lastError();
            sqlite3_finalize(stmt);
            return nullptr;
        }
        it = statements_.emplace(sql, stmt).first;
    }
    // Two live borrows of the same SQL would share one cursor and its bindings, so end one before
    // preparing it again.
    return std::make_unique<Statement>(it->second);
}

void Connection::setBusyTimeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
}

Error Connection::lastError() const {
    return Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

std::int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
    return sqlite3_changes(db_);
}

bool fileIsUnusable(int code) {
    // The low byte is the primary code: 266 (SQLITE_IOERR_READ) gives 10, SQLITE_IOERR.
    int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_IOERR ||
           primary == SQLITE_CANTOPEN;
}

bool isBusy(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace vesk::store::sqlite
