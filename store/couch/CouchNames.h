#pragma once
// How the app's database, collection and document names become CouchDB names and URLs. Every
// mapping here is one-to-one, and no input can produce a character that ends a path segment, a
// collection's part of an id or a query value early: that is what keeps a name from reaching
// another database, collection or document.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "store/TimeStamp.h"

namespace vesk::store::couch {

// Percent-encodes every byte outside the unreserved set A-Z a-z 0-9 - . _ ~ (for a path segment
// or a query value).
std::string urlEncode(std::string_view text);

// A database name of the app as a valid server database name: lowercase letters, digits, '-' and
// '_' stand for themselves, a run of capitals is written in lowercase between parentheses and any
// other byte as '$' and two hex digits; a name that would not start with a letter gets "v+" in
// front. "veskDB" is "vesk(db)". Empty when the name is empty or too long for the server.
std::string databaseName(std::string_view appName);

// A collection name or the store-assigned part of a document id, escaped so that the result
// holds only A-Z a-z 0-9 '-' and '%'-escapes (every other byte, '%' included, as %XX).
std::string escapeName(std::string_view name);

// Between a collection and the document's own part of an id. escapeName never writes it, so a
// collection's ids are exactly those starting with escapeName(collection) + kSeparator.
constexpr char kSeparator = ':';

// The server id of a document: escaped collection, separator, escaped own part.
std::string documentId(std::string_view collection, std::string_view ownPart);

// The first id of a collection's range and the first id past it ("c:" up to, not including,
// "c;").
std::string rangeStart(std::string_view collection);
std::string rangeEnd(std::string_view collection);

// The own part of a server id that belongs to `collection`, unescaped; nothing when the id is of
// another collection or badly escaped.
std::optional<std::string> ownPart(std::string_view serverId, std::string_view collection);

// An operator's server keeps what a player may not read where the server's per-database read
// rights can say who does: every ledger ("transactions-" + account) in a database of its own, and
// the house's collections (withdrawal requests, their paid records, debit claims, payment claims,
// the house's journal) in one database only the house reads. Everything else stays in the app
// database's own server database.
enum class Place { shared, ledger, house };
Place placeOf(std::string_view collection);
// The server database of `collection` of app database `database` on an operator's server: the
// shared one (databaseName), "<shared>+<ledger collection>" or "<shared>+house". Empty when the
// name would be too long. '+' never follows the first two characters of databaseName's text, so
// the three kinds never meet.
std::string operatorDatabaseName(std::string_view database, std::string_view collection);

// The document an operator's server holds in its shared database to say so: collection
// "storeLayout", id "operator". Only the server's administrator writes it.
inline constexpr const char* kLayoutCollection = "storeLayout";
inline constexpr const char* kLayoutId = "operator";

// In the shared database of an operator's server, collections whose names start with this are
// written by the house alone (what it tells devices); every player reads them.
inline constexpr const char* kHouseWrittenPrefix = "house";

// Makes the store-assigned part of new ids: zero-padded milliseconds, a counter within the
// millisecond and a random suffix, so one client's ids sort in the order it inserted them and
// ids of different clients never collide.
class OrderedIds {
  public:
    OrderedIds();
    std::string next(std::int64_t unixMs);

  private:
    std::int64_t lastMs_ = 0;
    int counter_ = 0;
    std::uint64_t state_;
};

// A random token of 32 lowercase hex digits, from the system's entropy source.
std::string randomToken();

using store::isoTime;

}  // namespace vesk::store::couch
