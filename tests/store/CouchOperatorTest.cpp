// An operator's server, set up by `store init --operator`, with real store users: every money
// write and every reading of another's ledger made with a device's own credential (or the key
// every plain installation shares, or none) is refused by the server itself, while the house and
// the administrator keep working and players keep writing what names them.
#include <random>

#include "CouchSupport.h"
#include "engine/SystemRandom.h"
#include "store/couch/CouchNames.h"
#include "store/couch/CouchOperator.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// Makes a name of twelve digits that starts with 9, the shape sign-up accepts: the sign-up test
// sees a twelve-digit name with a leading 0 and a five-digit one both refused. The fixed 9 rules
// out a leading zero whatever the random part holds.
std::string randomCode() {
    std::string hex = engine::systemRandomHex(16);
    std::string code = "9";
    // Eleven characters of the hex string are used, indexes 0 to 10. The character's own code is
    // reduced, not its hex value: '0' is 48 and gives '8', 'a' is 97 and gives '7', so letters
    // come out as digits too.
    for (std::size_t i = 0; code.size() < 12; ++i)
        code += static_cast<char>('0' + (hex[i] % 10));
    return code;
}

// All the stores here talk to one server and one database and differ in the credential they carry.
// When the same call fails through one and succeeds through another, the difference therefore lies
// in who is asking.
class OperatorServerTest : public CouchFixture {
  protected:
    // The order matters: the server is set up before any player signs up, a player is signed up
    // before being opened, and the house's store must exist before it can insert the credit and
    // the request that the tests aim at.
    void SetUp() override {
        CouchFixture::SetUp();
        // A skip raised in the base SetUp returns only from that function, so without this check
        // the code below would go on and run in a test already marked as skipped.
        if (IsSkipped()) return;
        housePassword_ = engine::systemRandomHex(32);
        auto setUp = init(housePassword_, false);
        ASSERT_TRUE(setUp.ok) << lines(setUp);
        // Signing up creates the store user and opening then admits it to the database. Both are
        // needed: the sign-up test shows that a user who is signed up but not opened can neither
        // read nor write.
        for (auto* player : {&a_, &b_}) {
            player->code = randomCode();
            player->password = engine::systemRandomHex(32);
            ASSERT_EQ(signUp(player->code, player->password), store::SignUpOutcome::created);
            auto opened = open(player->code);
            ASSERT_TRUE(opened.ok) << lines(opened);
        }
        house_ = &newStore(store::StoreSettings{server().address(), store::houseUserName(database_),
                                                housePassword_});
        admin_ = &newStore();
        playerA_ = &newStore(store::StoreSettings{server().address(), a_.code, a_.password});
        playerB_ = &newStore(store::StoreSettings{server().address(), b_.code, b_.password});
        // This store is given no name and no password, so its requests stand for a client without
        // any credential.
        anonymous_ = &newStore(store::StoreSettings{server().address(), {}, {}});
        // The key every plain installation ships: a store user of its own, with no role here.
        std::string sharedKey = engine::systemRandomHex(32);
        std::string sharedSecret = engine::systemRandomHex(32);
        // CouchDB wants the user document's id to be "org.couchdb.user:" followed by the same name
        // as in the body. The empty roles list makes this a user who can sign in but has been
        // granted nothing, which tells "known to the server" apart from "admitted to the
        // database".
        json user = {{"name", sharedKey},
                     {"password", sharedSecret},
                     {"roles", json::array()},
                     {"type", "user"}};
        // Written straight to the users database with the administrator's credentials, since
        // signUpStoreUser turns down names that are not account codes. Status 201 means the
        // document was created.
        ASSERT_EQ(rawRequest(server().port(), "PUT", "/_users/org.couchdb.user:" + sharedKey,
                             user.dump(), basicAuth(server().key(), server().secret()))
                      .status,
                  201);
        sharedKey_ = &newStore(store::StoreSettings{server().address(), sharedKey, sharedSecret});

        // What the house holds before any attack: a credit of A's and a withdrawal request.
        auto credit =
            insert(*house_, ledgerOf(a_), {{"description", "account funds"}, {"amount", 50}});
        // An assertion rather than an expectation, because the next line reads the stored value. A
        // test without a real credit id could also see its attacks fail merely for want of a
        // document.
        ASSERT_TRUE(credit.ok()) << credit.failure->message;
        creditId_ = credit.value->documentId;
        // The request names B, not A, so the tests can show that even the player named in it may
        // not list it.
        auto request =
            insert(*house_, "withdrawalRequest", {{"accountCode", b_.code}, {"amount", 120}});
        ASSERT_TRUE(request.ok()) << request.failure->message;
        requestId_ = request.value->documentId;
    }

    struct Player {
        std::string code;
        std::string password;
    };
    static std::string ledgerOf(const Player& p) { return "transactions-" + p.code; }

    // Joins the result's lines with line breaks, both for failure messages and so that a test can
    // search the whole report with one find().
    static std::string lines(const store::OperatorResult& r) {
        std::string out;
        for (const auto& l : r.lines)
            out += l + "\n";
        return out;
    }

    // Turns the callback interface into a blocking call by running the engine until the callback
    // has filled the result. With rotate false, a password other than the one in force is refused;
    // with true, it replaces the old one.
    store::OperatorResult init(const std::string& password, bool rotate) {
        std::optional<store::OperatorResult> result;
        store::initOperatorServer(settings(), database_, password, rotate, engine_->http(),
                                  *engine_, engine_->log(),
                                  [&](const store::OperatorResult& r) { result = r; });
        EXPECT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
        // If no answer came in time, the caller gets an ordinary failed result with one line of
        // text. Tests that read lines.back() thus still find a line there.
        return result.value_or(store::OperatorResult{false, {"no answer"}});
    }
    store::OperatorResult open(const std::string& code) {
        std::optional<store::OperatorResult> result;
        store::openPlayerAccount(settings(), database_, code, engine_->http(), *engine_,
                                 engine_->log(),
                                 [&](const store::OperatorResult& r) { result = r; });
        EXPECT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
        return result.value_or(store::OperatorResult{false, {"no answer"}});
    }
    // Only the outcome is kept; the text that comes with it is dropped. A missing answer counts as
    // failed, which a test expecting created or taken will not mistake for success.
    store::SignUpOutcome signUp(const std::string& name, const std::string& password) {
        std::optional<store::SignUpOutcome> result;
        store::signUpStoreUser(server().address(), name, password, engine_->http(), *engine_,
                               engine_->log(),
                               [&](store::SignUpOutcome o, const std::string&) { result = o; });
        EXPECT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
        return result.value_or(store::SignUpOutcome::failed);
    }
    // Needed beside insert() wherever the id itself is under test, as with moves, whose id must
    // agree with their body. Either callback fills its half of the outcome and counts the call,
    // and wait() then holds the test until the outcome is in.
    Outcome<store::StoredDocument> insertWithId(store::DocumentStore& s,
                                                const std::string& collection,
                                                const std::string& id, const json& body) {
        Outcome<store::StoredDocument> o;
        s.insertDocumentWithId(
            database_, collection, id, body,
            [&o](const store::StoredDocument& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        return o;
    }

    // The money every attack aims at, as the house reads it.
    std::pair<std::size_t, std::size_t> houseView() {
        auto ledger = list(*house_, ledgerOf(a_));
        auto other = list(*house_, ledgerOf(b_));
        auto houseLedger = list(*house_, "transactions-house");
        auto requests = list(*house_, "withdrawalRequest");
        EXPECT_TRUE(ledger.ok() && other.ok() && houseLedger.ok() && requests.ok());
        EXPECT_TRUE(other.value->empty());
        EXPECT_TRUE(houseLedger.value->empty());
        EXPECT_EQ(requests.value->size(), 1u);
        if (!requests.value->empty()) {
            EXPECT_EQ(requests.value->front().body,
                      (json{{"accountCode", b_.code}, {"amount", 120}}));
        }
        return {ledger.value->size(), requests.value->size()};
    }

    Player a_, b_;
    // Kept because a later set-up must present the same password to be accepted without rotation.
    std::string housePassword_;
    // Ids of real documents written in SetUp. Attacks that merge, remove or fetch use these, so a
    // refusal cannot be explained by the document not being there.
    std::string creditId_, requestId_;
    // Borrowed pointers to stores made by newStore(), null until SetUp has run to its end; nothing
    // in this class deletes them.
    store::DocumentStore* house_ = nullptr;
    store::DocumentStore* admin_ = nullptr;
    store::DocumentStore* playerA_ = nullptr;
    store::DocumentStore* playerB_ = nullptr;
    store::DocumentStore* anonymous_ = nullptr;
    store::DocumentStore* sharedKey_ = nullptr;
};

TEST_F(OperatorServerTest, MoneyWritesWithAnyCredentialButTheHousesAreRefusedByTheServer) {
    json forged = {{"description", "account funds"}, {"amount", 5000}};
    json request = {{"accountCode", a_.code}, {"amount", 99999}};
    struct Attacker {
        const char* who;
        store::DocumentStore* store;
    };
    // The three attackers go through the same list of attempts. The player is A, so this covers a
    // user trying to raise its own balance as well as one touching another's.
    for (const Attacker& attacker :
         {Attacker{"player", playerA_}, Attacker{"shared key", sharedKey_},
          Attacker{"anonymous", anonymous_}}) {
        SCOPED_TRACE(attacker.who);
        store::DocumentStore& s = *attacker.store;
        EXPECT_FALSE(insert(s, ledgerOf(a_), forged).ok()) << "credit own ledger";
        // The plain insert above leaves the id to the store, while this one names it. Both ways of
        // creating a document must be closed, or the rule could be passed by choosing the other.
        EXPECT_FALSE(insertWithId(s, ledgerOf(a_), s.newDocumentId(ledgerOf(a_)), forged).ok())
            << "credit own ledger under a chosen id";
        EXPECT_FALSE(insert(s, ledgerOf(b_), {{"amount", -100}}).ok()) << "debit another's";
        EXPECT_FALSE(insert(s, "transactions-house", {{"amount", -9999}}).ok())
            << "write the house's ledger";
        EXPECT_FALSE(insert(s, "withdrawalRequest", request).ok()) << "forge a request";
        EXPECT_FALSE(remove(s, "withdrawalRequest", requestId_).ok()) << "delete a request";
        EXPECT_FALSE(merge(s, "withdrawalRequest", requestId_, request).ok())
            << "rewrite a request";
        EXPECT_FALSE(remove(s, ledgerOf(a_), creditId_).ok()) << "remove a debit-free credit";
        EXPECT_FALSE(merge(s, ledgerOf(a_), creditId_, {{"amount", 5000}}).ok())
            << "raise a credit";
    }
    // Nothing of it reached the money.
    EXPECT_EQ(houseView(), std::make_pair(std::size_t{1}, std::size_t{1}));

    // Even the house only inserts: a posting is never changed or removed.
    EXPECT_FALSE(merge(*house_, ledgerOf(a_), creditId_, {{"amount", 5000}}).ok());
    // The house may add a request but not take it away. What happens to a request is recorded in a
    // further document, such as the paid record in the next test.
    EXPECT_FALSE(remove(*house_, "withdrawalRequest", requestId_).ok());
    // An insert after the refused changes shows that the house's credential still works, so the
    // two refusals above come from the kind of write and not from a lost sign-in.
    auto debit = insert(*house_, ledgerOf(a_), {{"description", "account closure"}});
    EXPECT_TRUE(debit.ok());
}

// What the house keeps beside the requests (paid records, debit claims, which carry whole
// postings for the house to make) and its announcement are the house's to write; a player may
// not plant one even when it names only the player's own code.
TEST_F(OperatorServerTest, TheHousesRecordsAndItsAnnouncementAreWrittenByTheHouseAlone) {
    // The body names A alone. For A's store the refusal must then come from the collection, since
    // a body naming its own writer is accepted elsewhere, for example in fundingRequest.
    const json own = {{"accountCode", a_.code}, {"refreshedMs", 1}};
    for (auto* s : {playerA_, sharedKey_, anonymous_}) {
        for (const char* collection : {"withdrawalPaid", "debitClaim", "houseAnnouncement"}) {
            EXPECT_FALSE(insertWithId(*s, collection, "x-1", own).ok()) << collection;
            EXPECT_FALSE(insert(*s, collection, own).ok()) << collection;
        }
    }
    // This has to come before the player's merge and remove below, which need an existing
    // announcement to be refused on.
    auto announced = insertWithId(*house_, "houseAnnouncement", "current", {{"refreshedMs", 2}});
    ASSERT_TRUE(announced.ok()) << announced.failure->message;
    EXPECT_FALSE(merge(*playerA_, "houseAnnouncement", "current", {{"refreshedMs", 3}}).ok());
    EXPECT_FALSE(remove(*playerA_, "houseAnnouncement", "current").ok());
    auto read = fetch(*playerA_, "houseAnnouncement", "current");
    ASSERT_TRUE(read.ok()) << "players read it";
    // Still 2 and not 3: the player's merge was refused without leaving a trace, and the remove
    // did not take the document away.
    EXPECT_EQ(read.value->body, (json{{"refreshedMs", 2}}));
    // The announcement may be changed by the house, unlike the paid record further down, which
    // refuses even its writer. The two collections follow different rules although both belong to
    // the house.
    EXPECT_TRUE(merge(*house_, "houseAnnouncement", "current", {{"refreshedMs", 4}}).ok());

    auto paid = insertWithId(*house_, "withdrawalPaid", "paid-" + requestId_,
                             {{"requestId", requestId_}, {"paidTime", "now"}});
    ASSERT_TRUE(paid.ok()) << paid.failure->message;
    EXPECT_FALSE(merge(*house_, "withdrawalPaid", "paid-" + requestId_, {{"paidTime", "x"}}).ok())
        << "a paid record is never changed";
    // B is included because the paid record concerns B's own request; being its subject gives no
    // right to read it.
    for (auto* s : {playerA_, playerB_}) {
        EXPECT_FALSE(list(*s, "withdrawalPaid").ok());
        EXPECT_FALSE(list(*s, "debitClaim").ok());
    }
}

// The house's journal and payment claims, and what it tells devices, are the house's alone: a
// player naming itself in them is refused too (a claim of another's payment would stop its
// credit; a forged offer would send a device's browser elsewhere).
TEST_F(OperatorServerTest, WhatTheHouseJournalsClaimsAndTellsIsWrittenOnlyByTheHouse) {
    // One body serves all three collections. It names A as its account, so A's refusal cannot be
    // put down to naming somebody else.
    json mine = {{"accountCode", a_.code}, {"paymentId", "PAY-1"}, {"approvalUrl", "x"}};
    for (const char* collection : {"houseJournal", "paymentClaims", "houseFundingOffer"}) {
        SCOPED_TRACE(collection);
        for (auto* s : {playerA_, sharedKey_, anonymous_})
            EXPECT_FALSE(insertWithId(*s, collection, "payment-PAY-1", mine).ok());
        // The same id and body that the others were refused with are accepted from the house, so
        // the writer alone decides. It also gives the merge and remove below a document to be
        // refused on.
        EXPECT_TRUE(insertWithId(*house_, collection, "payment-PAY-1", mine).ok());
        EXPECT_FALSE(merge(*playerA_, collection, "payment-PAY-1", {{"state", "credited"}}).ok());
        EXPECT_FALSE(remove(*playerA_, collection, "payment-PAY-1").ok());
    }
    // Devices read what the house tells them, never its journal or claims.
    EXPECT_TRUE(fetch(*playerA_, "houseFundingOffer", "payment-PAY-1").ok());
    // The document was stored under this id a moment ago, so the failure is a refused read, not a
    // missing entry.
    EXPECT_FALSE(fetch(*playerA_, "houseJournal", "payment-PAY-1").ok());
    EXPECT_FALSE(list(*playerB_, "paymentClaims").ok());
    // A device's own request naming its code is its to write.
    EXPECT_TRUE(
        insertWithId(*playerA_, "fundingRequest", "r1", {{"accountCode", a_.code}, {"amount", 50}})
            .ok());
    // Same fields as A's accepted request, but sent by B while still naming A. The code in the
    // body has to be that of the signed-in user.
    EXPECT_FALSE(
        insertWithId(*playerB_, "fundingRequest", "r2", {{"accountCode", a_.code}, {"amount", 50}})
            .ok());
}

TEST_F(OperatorServerTest, ALedgerIsReadOnlyByItsPlayerTheHouseAndTheAdministrator) {
    // The single posting is the credit of 50 from SetUp. Listing and fetching by id are both
    // tried, as they are separate ways to the same data.
    auto own = list(*playerA_, ledgerOf(a_));
    ASSERT_TRUE(own.ok()) << own.failure->message;
    ASSERT_EQ(own.value->size(), 1u);
    EXPECT_EQ(own.value->front().body["amount"], 50);
    EXPECT_TRUE(fetch(*playerA_, ledgerOf(a_), creditId_).ok());

    // Knowing a valid posting id does not help: the fetch is refused just as the listing is.
    for (auto* reader : {playerB_, anonymous_, sharedKey_}) {
        EXPECT_FALSE(list(*reader, ledgerOf(a_)).ok());
        EXPECT_FALSE(fetch(*reader, ledgerOf(a_), creditId_).ok());
    }
    // A is in this list as well as B. Owning a ledger opens that ledger only, not the house's
    // ledger or the requests.
    for (auto* reader : {playerA_, playerB_, anonymous_, sharedKey_}) {
        EXPECT_FALSE(list(*reader, "withdrawalRequest").ok());
        EXPECT_FALSE(list(*reader, "transactions-house").ok());
    }
    for (auto* reader : {house_, admin_}) {
        auto seen = list(*reader, ledgerOf(a_));
        ASSERT_TRUE(seen.ok());
        EXPECT_EQ(seen.value->size(), 1u);
        EXPECT_TRUE(list(*reader, "withdrawalRequest").ok());
    }
}

// Follows one request from posting to game: A posts it, B removes it to claim it, then B stores a
// game that names both. Each step relies on the one before it.
TEST_F(OperatorServerTest, PlayersWriteWhatNamesThemAndClaimAnothersRequest) {
    const std::string requests = "gameRequest-5";
    auto mine = insert(*playerA_, requests, {{"accountCode", a_.code}});
    ASSERT_TRUE(mine.ok()) << mine.failure->message;
    // A may not post in B's name; the same check is repeated for registrations in the accountCode
    // collection.
    EXPECT_FALSE(insert(*playerA_, requests, {{"accountCode", b_.code}}).ok());
    EXPECT_TRUE(insert(*playerA_, "accountCode", {{"accountCode", a_.code}}).ok());
    EXPECT_FALSE(insert(*playerA_, "accountCode", {{"accountCode", b_.code}}).ok());
    EXPECT_FALSE(insert(*playerA_, "fundingRequest", {{"amount", 50}}).ok()) << "names no one";

    // B claims A's request by removing it, and opens the game naming them both.
    EXPECT_TRUE(remove(*playerB_, requests, mine.value->documentId).ok());
    // The writer, B, stands in accountCode and the poster, A, in opponentCode. This is the layout
    // the acceptance test uses too.
    auto game = insert(*playerB_, "game-5", {{"accountCode", b_.code}, {"opponentCode", a_.code}});
    ASSERT_TRUE(game.ok()) << game.failure->message;
    // A did not create this document but is named in it as the opponent, which is enough to write
    // moves into it. Changing who is named is refused on the next line.
    EXPECT_TRUE(merge(*playerA_, "game-5", game.value->documentId, {{"move", 1}}).ok());
    EXPECT_FALSE(merge(*playerA_, "game-5", game.value->documentId, {{"opponentCode", "1"}}).ok())
        << "a game keeps its players";
    // A player's own request may be changed or withdrawn by it alone; a registration stays.
    auto theirs = insert(*playerB_, requests, {{"accountCode", b_.code}});
    ASSERT_TRUE(theirs.ok());
    // Another player's request can be removed, as B did above to claim A's, but not edited.
    // Otherwise a claimant could alter the terms while the request still stood in the poster's
    // name.
    EXPECT_FALSE(merge(*playerA_, requests, theirs.value->documentId, {{"x", 1}}).ok());

    // Without a credential nothing is read or written.
    EXPECT_FALSE(insert(*anonymous_, requests, {{"accountCode", a_.code}}).ok());
    EXPECT_FALSE(list(*anonymous_, requests).ok());
    EXPECT_FALSE(list(*sharedKey_, requests).ok());
    EXPECT_FALSE(insert(*sharedKey_, requests, {{"accountCode", a_.code}}).ok());
    auto seen = list(*playerA_, requests);
    ASSERT_TRUE(seen.ok());
    // One is left: A's request was removed by the claim, B's is still there, and the refused
    // inserts added nothing.
    EXPECT_EQ(seen.value->size(), 1u);
}

// The poster's "YES" is what the house takes both stakes on: the claimant can neither open a game
// already accepted nor accept it later in the poster's name.
TEST_F(OperatorServerTest, OnlyThePosterAcceptsAGame) {
    // B is the claimant who opens the game, and A is the poster whose answer counts.
    const json players{{"accountCode", b_.code}, {"opponentCode", a_.code}};
    // A new game may not start with an answer already given. "DECLINED" and the lower-case "yes"
    // are refused like "YES", so the check is not a mere comparison with one word; "NO" is
    // accepted below.
    for (const char* ready : {"YES", "DECLINED", "yes"}) {
        json body = players;
        body["opponentReady"] = ready;
        EXPECT_FALSE(insert(*playerB_, "game-5", body).ok()) << ready;
    }
    json waiting = players;
    waiting["opponentReady"] = "NO";
    auto game = insert(*playerB_, "game-5", waiting);
    ASSERT_TRUE(game.ok()) << game.failure->message;
    const std::string id = game.value->documentId;
    // The same merge is sent twice, first by B and then by A, and only A's is taken. B's refusal
    // comes first, while the stored answer is still "NO", so that it tests a real change.
    EXPECT_FALSE(merge(*playerB_, "game-5", id, {{"opponentReady", "YES"}}).ok());
    ASSERT_TRUE(merge(*playerA_, "game-5", id, {{"opponentReady", "YES"}}).ok());
    // Once accepted the game goes on under either player's writes, and either may declare the
    // other gone.
    EXPECT_TRUE(merge(*playerB_, "game-5", id, {{"statusIndex", 2}}).ok());
    // This leaves the stored answer at "DECLINED", which makes the next line a fresh attempt to
    // accept: a game once accepted by A does not let B set "YES" again later.
    EXPECT_TRUE(merge(*playerB_, "game-5", id, {{"opponentReady", "DECLINED"}}).ok());
    EXPECT_FALSE(merge(*playerB_, "game-5", id, {{"opponentReady", "YES"}}).ok())
        << "accepted again only by the poster";
}

// A live game's transcript: each move once, by its mover, under the id its own keys make.
TEST_F(OperatorServerTest, AMoveIsStoredOnceByItsMoverUnderTheIdItsKeysMake) {
    const std::string game = "4000000000000001";
    // The hand, counter and dealer arguments are json rather than int and bool so that a case can
    // pass a value such as 4.5. The remaining fields are fixed, which keeps the cases different
    // only in what they test.
    auto move = [&](const std::string& mover, const std::string& other, json hand, json counter,
                    json dealer) {
        return json{{"gameID", game},         {"gameType", "5"},      {"hand", hand},
                    {"statusIndex", counter}, {"accountCode", mover}, {"opponentCode", other},
                    {"dealer", dealer},       {"drawnCard", 12},      {"discardedCard", 40},
                    {"knocked", false},       {"goingVesk", false},   {"worstCard", 0}};
    };
    // The id is the game, the hand and the counter joined by dashes, here "4000000000000001-1-2".
    // Even counters belong to the player who is not the dealer and odd ones to the dealer: A moves
    // at 2 with dealer false, and B at 3 with dealer true.
    json own = move(a_.code, b_.code, 1, 2, false);
    auto stored = insertWithId(*playerA_, "gameMove", game + "-1-2", own);
    ASSERT_TRUE(stored.ok()) << stored.failure->message;
    EXPECT_TRUE(insertWithId(*playerA_, "gameMove", game + "-1-2", own).ok())
        << "a repeat after a lost answer finds its own move";
    EXPECT_TRUE(
        insertWithId(*playerB_, "gameMove", game + "-1-3", move(b_.code, a_.code, 1, 3, true))
            .ok());

    struct Case {
        const char* what;
        store::DocumentStore* writer;
        std::string id;
        json body;
    };
    // Each case breaks one rule and keeps the others, so a refusal points at that rule. A body
    // with counter 6 under an id ending in 4 is still even for a player who is not the dealer, and
    // counter 1 is sent with dealer true, so parity is not what fails there. Nothing is stored, so
    // the id ending in "-1-4" can be used again from case to case.
    const Case refused[] = {
        {"in the other's name", playerA_, game + "-1-4", move(b_.code, a_.code, 1, 4, false)},
        {"naming itself twice", playerA_, game + "-1-4", move(a_.code, a_.code, 1, 4, false)},
        {"a counter its id does not hold", playerA_, game + "-1-4",
         move(a_.code, b_.code, 1, 6, false)},
        {"a hand its id does not hold", playerA_, game + "-1-4",
         move(a_.code, b_.code, 2, 4, false)},
        {"hand 0", playerA_, game + "-0-4", move(a_.code, b_.code, 0, 4, false)},
        {"the shuffles' counter", playerA_, game + "-1-1", move(a_.code, b_.code, 1, 1, true)},
        {"a counter that is no whole number", playerA_, game + "-1-4.5",
         move(a_.code, b_.code, 1, 4.5, false)},
        {"an even counter by the dealer", playerA_, game + "-1-4",
         move(a_.code, b_.code, 1, 4, true)},
        {"an odd counter by the other player", playerA_, game + "-1-5",
         move(a_.code, b_.code, 1, 5, false)},
        {"without a credential", anonymous_, game + "-1-4", move(a_.code, b_.code, 1, 4, false)},
        {"with the shared key", sharedKey_, game + "-1-4", move(a_.code, b_.code, 1, 4, false)},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(insertWithId(*c.writer, "gameMove", c.id, c.body).ok()) << c.what;

    // Never changed or removed, by anyone.
    for (auto* s : {playerA_, playerB_, house_}) {
        EXPECT_FALSE(merge(*s, "gameMove", game + "-1-2", {{"discardedCard", 41}}).ok());
        EXPECT_FALSE(remove(*s, "gameMove", game + "-1-2").ok());
    }
    auto kept = list(*playerB_, "gameMove");
    ASSERT_TRUE(kept.ok());
    // Two moves, A's at counter 2 and B's at counter 3. The repeated insert was answered as a
    // success but added no second copy.
    ASSERT_EQ(kept.value->size(), 2u);
    // Compares the whole body, so the refused change of discardedCard from 40 to 41 would show
    // here.
    EXPECT_EQ(kept.value->front().body, own);
}

// Rules from an earlier set-up are brought up to date by the next one, once.
TEST_F(OperatorServerTest, SetUpAgainBringsOlderRulesUpToDateOnce) {
    std::string path =
        "/" + store::couch::urlEncode(store::couch::databaseName(database_)) + "/_design/vesk";
    std::string auth = basicAuth(server().key(), server().secret());
    // The design document is read whole and sent back with one field replaced. That keeps its
    // _rev, without which CouchDB would answer the PUT with a conflict.
    json rules = json::parse(rawRequest(server().port(), "GET", path, {}, auth).body);
    // An empty validation function objects to nothing, which stands in for rules that lack the
    // present checks.
    rules["validate_doc_update"] = "function (newDoc, oldDoc, userCtx, secObj) {}";
    ASSERT_EQ(rawRequest(server().port(), "PUT", path, rules.dump(), auth).status, 201);
    // Proves that the replaced rules are in force before set-up runs again: A stores a move naming
    // only B, which the present rules refuse. Without this step the refusal further down would not
    // show that anything changed.
    ASSERT_TRUE(insertWithId(*playerA_, "gameMove", "1-1-2", {{"accountCode", b_.code}}).ok());

    auto again = init(housePassword_, false);
    ASSERT_TRUE(again.ok) << lines(again);
    std::string rulesLine = "rules of " + store::couch::databaseName(database_) + ": set";
    EXPECT_NE(lines(again).find(rulesLine), std::string::npos) << lines(again);
    // The same body as before, now refused. It uses a new id because "1-1-2" is already stored.
    EXPECT_FALSE(insertWithId(*playerA_, "gameMove", "1-1-4", {{"accountCode", b_.code}}).ok());
    // The third run finds the rules current and reports nothing as set, so repeated set-ups do not
    // keep rewriting them.
    auto third = init(housePassword_, false);
    EXPECT_EQ(lines(third).find(": set"), std::string::npos) << lines(third);
}

TEST_F(OperatorServerTest, ASignUpTakesAFreeAccountCodeOnly) {
    // A new random password is offered for an existing code. The answer is taken, and the check
    // that follows uses A's store, which still carries the first password.
    EXPECT_EQ(signUp(a_.code, engine::systemRandomHex(32)), store::SignUpOutcome::taken);
    // The taken code's password is not replaced: the owner still signs in.
    EXPECT_TRUE(list(*playerA_, ledgerOf(a_)).ok());
    // The house's name is taken; a name that is no account code is refused.
    EXPECT_EQ(signUp(store::houseUserName(database_), engine::systemRandomHex(32)),
              store::SignUpOutcome::taken);
    // One name has no digits, one has twelve digits but starts with 0, and one is too short. These
    // give failed rather than taken, so a caller can tell an unusable name from one that is in
    // use.
    for (const std::string& name :
         {std::string("house"), std::string("012345678901"), std::string("12345")}) {
        EXPECT_EQ(signUp(name, engine::systemRandomHex(32)), store::SignUpOutcome::failed) << name;
    }
    // A signed-up device not yet opened by the operator reads and writes nothing.
    Player fresh{randomCode(), engine::systemRandomHex(32)};
    // Stops after sign-up and leaves out open(), which SetUp calls for A and B. The user exists,
    // yet both the insert and the list below are refused.
    ASSERT_EQ(signUp(fresh.code, fresh.password), store::SignUpOutcome::created);
    auto& s = newStore(store::StoreSettings{server().address(), fresh.code, fresh.password});
    EXPECT_FALSE(insert(s, "gameRequest-0", {{"accountCode", fresh.code}}).ok());
    EXPECT_FALSE(list(s, "gameRequest-0").ok());
}

TEST_F(OperatorServerTest, SetUpAgainChangesNothingAndTheHousesPasswordTurnsOnlyWhenAsked) {
    auto again = init(housePassword_, false);
    ASSERT_TRUE(again.ok) << lines(again);
    // Every line must say that its step found things as they should be. A step that did work again
    // would report something else and be printed here.
    for (const auto& line : again.lines) {
        EXPECT_TRUE(line.find("unchanged") != std::string::npos ||
                    line.find("in place") != std::string::npos)
            << line;
    }
    // Opening an account that is already open succeeds, so the operator may repeat it.
    EXPECT_TRUE(open(a_.code).ok);

    std::string other = engine::systemRandomHex(32);
    // A different password without the rotate flag stops the set-up, and the last line of the
    // report names the option to use. This keeps a mistyped password from locking out the running
    // house.
    auto refused = init(other, false);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.lines.back().find("--rotate-house-key"), std::string::npos);

    auto rotated = init(other, true);
    ASSERT_TRUE(rotated.ok) << lines(rotated);
    // The house's user name stays the same and only the password turns, so the new store differs
    // from the old one in that value alone.
    auto& newHouse =
        newStore(store::StoreSettings{server().address(), store::houseUserName(database_), other});
    EXPECT_TRUE(insert(newHouse, ledgerOf(a_), {{"amount", 1}}).ok());
    // Signs in with the replaced password. The insert is the same as the one just accepted, so its
    // refusal shows that the old password stopped working with the rotation.
    auto& oldHouse = newStore(
        store::StoreSettings{server().address(), store::houseUserName(database_), housePassword_});
    EXPECT_FALSE(insert(oldHouse, ledgerOf(a_), {{"amount", 1}}).ok());
}

TEST_F(OperatorServerTest, OnlyTheAdministratorSetsTheServerUp) {
    std::optional<store::OperatorResult> result;
    // Calls the set-up directly because init() signs in with the fixture's settings(). Here the
    // house's own name and correct password are used, showing that its right to write postings
    // does not extend to setting up the server.
    store::initOperatorServer(
        store::StoreSettings{server().address(), store::houseUserName(database_), housePassword_},
        database_, housePassword_, false, engine_->http(), *engine_, engine_->log(),
        [&](const store::OperatorResult& r) { result = r; });
    ASSERT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
    EXPECT_FALSE(result->ok);
    // The last line of the report must say who is needed, so an operator using the wrong
    // credential learns the cause.
    EXPECT_NE(result->lines.back().find("administrator"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
