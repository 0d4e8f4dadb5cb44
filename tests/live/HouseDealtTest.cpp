// A staked game on an operator's server is dealt and settled by the house: devices signed up with
// credentials of their own deal only from the house's shuffles, write every move into the
// transcript beside the game document, take an opponent's move only once its transcript agrees,
// post no money, and show what the house did with the game. The house here is the test, writing
// with the house's credential what the house writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "LiveStory.h"
#include "account/HouseAnnouncement.h"
#include "engine/SystemRandom.h"
#include "store/TimeStamp.h"
#include "store/couch/CouchOperator.h"
#include "store/couch/CouchStore.h"
#include "support/OperatorSetUp.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// Builds a twelve-digit account code for a player that the test itself plays. The leading "6" is
// fixed, and eleven more digits come from random hex, so separate calls practically never agree.
std::string scriptedCode() {
    std::string hex = engine::systemRandomHex(16);
    std::string code = "6";
    // The loop runs on the length of the code, not of the hex string, and reads eleven hex
    // characters. The remainder is taken of the character's own code, not of its hex value: '3' is
    // 51 and gives the digit 1, '0' is 48 and gives 8.
    for (std::size_t i = 0; code.size() < 12; ++i)
        code += static_cast<char>('0' + (hex[i] % 10));
    return code;
}

// Gives the three lists the keys they have both in the house's shuffle document and in the game
// document, so one helper serves the house's deal and a dealer's forged one.
json shufflesJson(const game::Shuffles& s) {
    return {{"firstShuffle", s.firstShuffle},
            {"secondShuffle", s.secondShuffle},
            {"thirdShuffle", s.thirdShuffle}};
}

// Takes its vector by value, so the table's own hand keeps its order. Hands are compared through
// this because a table may hold the same cards in another order than the deal.
std::vector<game::CardNumber> sorted(std::vector<game::CardNumber> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Looks for the text anywhere in any line the device has logged so far. A line stays found once it
// was written, so a test that needs a fresh answer needs a fresh device.
bool logged(TableDevice& d, const std::string& text) {
    const auto& lines = d.engine().log().lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The fixture runs on two separate drives. The house's requests go through operator_, whose engine
// each helper runs until the answer is in, while the devices move only as clock_ is advanced. A
// test can therefore write several documents as the house before a device gets to look at any of
// them.
class HouseDealt : public ::testing::Test {
  protected:
    // Without a server the tests are skipped, or fail where one is required. In both cases the
    // method returns early with operator_ still null, and TearDown runs all the same.
    void SetUp() override {
        auto& server = CouchServer::shared();
        if (!server.available()) {
            if (CouchServer::requiredHere()) FAIL() << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir_ / "operator";
        operator_ = std::make_unique<engine::Engine>(config);
        // The same random password goes into the server's set-up and into the house's own login
        // below; with two different ones the house could not sign in.
        std::string password = engine::systemRandomHex(32);
        ASSERT_TRUE(setUpOperatorServer(*operator_, "veskDB", password));
        std::string error;
        house_ = store::makeCouchStore({server.address(), store::houseUserName("veskDB"), password},
                                       operator_->http(), *operator_, operator_->log(), &error);
        ASSERT_TRUE(house_) << error;
    }

    void TearDown() override {
        // The clock was given each engine by reference, so the engines leave it before their
        // devices are destroyed.
        for (auto& d : devices_)
            clock_.remove(d->engine());
        devices_.clear();
        // Taken down against the order of making: the announcer was made with the house's store,
        // and the store with the operator's http and log.
        announcer_.reset();
        house_.reset();
        // operator_ is null when SetUp stopped for want of a server; then there is nothing to
        // drop. Otherwise the databases go, so that the next test can set the server up anew.
        if (operator_) dropOperatorDatabases();
    }

    // A device at its first start on the operator's server: it signs itself up, and the operator
    // opens its account.
    TableDevice& device(bool autoplay) {
        TableDeviceOptions o;
        o.storeAddress = CouchServer::shared().address();
        // Autoplay decides whether the table makes its own moves. Tests that watch a table wait
        // turn it off; those that need the device to answer a move turn it on.
        o.sceneOptions = [autoplay](table::GameSceneOptions& options) {
            options.autoplay = autoplay;
        };
        // The vector holds pointers, so the reference returned here stays good when a second
        // device is added and the vector grows.
        devices_.push_back(std::make_unique<TableDevice>(o));
        TableDevice& d = *devices_.back();
        if (std::getenv("VESK_TEST_ECHO")) d.engine().log().setEcho(true);
        // Sign-up runs on the device's own engine, before it joins the shared clock. The checks
        // are EXPECT and not ASSERT because a method that returns a reference cannot use the
        // latter.
        EXPECT_TRUE(d.engine().runUntil(
            [&] { return d.app().onOperatorServer() && !d.globals().accountCode.empty(); }, 20000));
        EXPECT_TRUE(openOperatorAccount(*operator_, "veskDB", d.globals().accountCode));
        clock_.add(d.engine());
        return d;
    }
    static std::string code(TableDevice& d) { return d.globals().accountCode; }

    // ---- What the house writes, and what it reads behind the devices' backs ----

    bool insert(const std::string& collection, const std::string& id, const json& body) {
        // Success sets both flags, failure only done, so the wait ends either way and ok tells
        // which it was. With no answer within the limit the result is false as well.
        bool done = false, ok = false;
        house_->insertDocumentWithId(
            app::kDatabase, collection, id, body,
            [&](const store::StoredDocument&) { ok = done = true; },
            [&](const store::StoreFailure& f) {
                ADD_FAILURE() << "the house's insert into " << collection
                              << " failed: " << f.message << " " << f.details;
                done = true;
            });
        operator_->runUntil([&] { return done; }, 20000);
        return ok;
    }
    // Unlike insert it reports nothing itself when the store refuses: the caller must check the
    // result. The keys are laid over the document, so a move or a new state can be written without
    // repeating the rest.
    bool merge(const std::string& collection, const std::string& id, const json& keys) {
        bool done = false, ok = false;
        house_->mergeKeys(
            app::kDatabase, collection, id, keys, [&] { ok = done = true; },
            [&](const store::StoreFailure&) { done = true; });
        operator_->runUntil([&] { return done; }, 20000);
        return ok;
    }
    // Gives nullopt on failure, a missing document included. Callers that dereference the result
    // at once rely on the document being there by then.
    std::optional<json> fetch(const std::string& collection, const std::string& id) {
        std::optional<json> body;
        bool done = false;
        house_->fetchDocument(
            app::kDatabase, collection, id,
            [&](const store::StoredDocument& d) {
                body = d.body;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        operator_->runUntil([&] { return done; }, 20000);
        return body;
    }
    // Returns the documents of one collection as the house sees them; if the listing fails, the
    // vector stays empty.
    std::vector<store::StoredDocument> list(const std::string& collection) {
        std::vector<store::StoredDocument> docs;
        bool done = false;
        house_->listDocuments(
            app::kDatabase, collection,
            [&](const std::vector<store::StoredDocument>& d) {
                docs = d;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        operator_->runUntil([&] { return done; }, 20000);
        return docs;
    }

    // The game document as the claimant's waiting room leaves it once the poster accepted.
    void createGame(const std::string& claimant, const std::string& poster) {
        // Must come before deal, openTable and transcript, which all read gameID_. Each call makes
        // a new id, so a test that loops over cases gets a game of its own for each.
        gameID_ = engine::systemRandomHex(8);
        ASSERT_TRUE(insert("game-5", gameID_,
                           {{"accountCode", claimant},
                            {"opponentCode", poster},
                            {"opponentReady", "YES"},
                            {"statusIndex", 0}}));
        // The house's own record stands under the same id as the game document. "staked" says the
        // game may go on; tests later merge "refused" or "settled" over it.
        ASSERT_TRUE(insert(live::houseGameCollection, gameID_,
                           {{"gameID", gameID_},
                            {"gameType", "5"},
                            {"posterCode", poster},
                            {"claimantCode", claimant},
                            {"stake", 5},
                            {"state", "staked"}}));
    }
    // The document's id is made of the game and the hand, so each hand has one place for its
    // shuffles. The dealer is named by account code, so the test must know which device deals this
    // hand.
    bool deal(int hand, const std::string& dealer, const game::Shuffles& s) {
        json body = shufflesJson(s);
        body.update({{"gameID", gameID_}, {"hand", hand}, {"dealerCode", dealer}});
        return insert(live::houseShufflesCollection, live::houseShufflesId(gameID_, hand), body);
    }
    // Goes straight to the table, past the menus and the waiting room. The dealer flag must fit
    // the code later given to deal: in hand 1 of these tests the poster deals and the claimant
    // does not.
    void openTable(TableDevice& d, bool dealer, const std::string& other) {
        d.app().gotoScene(
            "game",
            table::GameParams{
                .gameType = "5", .gameID = gameID_, .dealer = dealer, .opponentName = other}
                .toJson());
        ASSERT_TRUE(clock_.advanceUntil([&] { return d.atTable(); }, 2000));
    }
    // Makes the transcript document of a move: the move's keys as they stand in the game document,
    // and with them who moved in which hand. The dealer flag is the mover's, not the reader's. The
    // id is the caller's to choose, which lets a test put a document under the wrong counter.
    json transcript(const json& move, int hand, const std::string& mover, const std::string& other,
                    bool dealer) {
        json t = move;
        t.update({{"gameID", gameID_},
                  {"gameType", "5"},
                  {"hand", hand},
                  {"accountCode", mover},
                  {"opponentCode", other},
                  {"dealer", dealer}});
        return t;
    }

    // Declared first and so destroyed last: the directory outlives the operator's engine, which
    // keeps its documents in it.
    TempDir dir_;
    std::unique_ptr<engine::Engine> operator_;
    std::unique_ptr<store::DocumentStore> house_;
    // Set only by the test that goes through the menus. The others open their tables directly and
    // play without an announcement.
    std::unique_ptr<account::HouseAnnouncer> announcer_;
    std::vector<std::unique_ptr<TableDevice>> devices_;
    SharedClock clock_;
    // The game the helpers write to: set by createGame, or read from the table where two devices
    // met by themselves.
    std::string gameID_;
};

// The claimant's first move, 9S from the discard pile and KD thrown, against a poster's deal
// laid out so that it is legal.
const std::vector<game::CardNumber> posterCards = cards("2H 4H 6H 8H 10H JS QS KS 7C 3D");
// With 9S drawn the hand holds AS 2S 3S, three fives and three nines; KD thrown leaves QC as the
// one loose card. Since QC is in the hand too, a transcript that throws it names a card the
// claimant really has.
const std::vector<game::CardNumber> claimantCards = cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC");
// The deal is seen from the dealer's side: myCards are the poster's ten and opponentCards the
// claimant's. Building it again gives the same cards, so tests can call it wherever they need the
// shuffles.
game::Deal laidOut() {
    return dealOf(1, posterCards, claimantCards, cards("9S")[0], cards("2C 7D"));
}
// Counter 1 is the deal, so the first move carries 2. These are just the keys merged into the game
// document; transcript adds the mover, the hand and the rest.
const json claimantMove = {
    {"statusIndex", 2}, {"drawnCard", cards("9S")[0]}, {"discardedCard", cards("KD")[0]},
    {"knocked", false}, {"goingVesk", false},          {"worstCard", 0}};

// Takes a dealer from the empty table over the house's deal to the opponent's first move, once for
// each state the transcript can be in. A missing transcript only makes the table wait; one that
// contradicts the move ends it.
TEST_F(HouseDealt, TheDealerWaitsForTheHouseAndAMoveCountsOnlyWithItsTranscript) {
    struct Case {
        const char* name;
        // "own" and "other" stand in for account codes, which are not known until the device of
        // the case has signed itself up; they are replaced when the transcript is written.
        json transcriptChange;  // over the transcript the claimant would write; null: none yet
        std::string refusal;    // "" : the move is taken once its transcript is there
    };
    const Case cases[] = {
        {"no transcript yet, then the right one", nullptr, ""},
        {"a transcript throwing another card",
         {{"discardedCard", cards("QC")[0]}},
         "its transcript's discardedCard differs"},
        {"a transcript in this device's name",
         {{"accountCode", "own"}, {"opponentCode", "other"}},
         "its transcript names another mover"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDevice& poster = device(false);
        std::string claimant = scriptedCode();
        createGame(claimant, code(poster));
        openTable(poster, true, claimant);

        // No shuffles of its own: the dealer waits for the house's.
        clock_.advance(3000);
        // Three seconds in, the dealer has neither cards nor a counter above 0, so it has not
        // dealt by itself in the meantime.
        EXPECT_EQ(poster.text("opponentShuffleMessage"), live::waitingForHouseText);
        EXPECT_TRUE(poster.state().myCards.empty());
        EXPECT_EQ(countersOf(poster).statusIndex, 0);
        game::Deal d = laidOut();
        ASSERT_TRUE(deal(1, code(poster), d.shuffles));
        // The other player draws first, so the dealer's table goes to the opponent's turn once the
        // deal is done.
        ASSERT_TRUE(clock_.advanceUntil(
            [&] { return poster.state().turnPhase == game::TurnPhase::opponentsTurn; }, 30000));
        EXPECT_EQ(sorted(poster.state().myCards), sorted(d.cards.myCards));
        // The dealer passes the house's lists on: the game document now has counter 1 and the very
        // third shuffle that the house wrote.
        json doc = *fetch("game-5", gameID_);
        EXPECT_EQ(doc.value("statusIndex", 0), 1);
        EXPECT_EQ(doc["thirdShuffle"], json(d.shuffles.thirdShuffle)) << "the house's lists";

        json t = transcript(claimantMove, 1, claimant, code(poster), false);
        if (c.transcriptChange.is_null()) {
            // The game document alone is not yet a move.
            ASSERT_TRUE(merge("game-5", gameID_, claimantMove));
            // Long enough for the table to look at the game and count retries. The counter must
            // stay at 1 and no ending may show, since a transcript may simply arrive later than
            // the game document.
            clock_.advance(11000);
            EXPECT_EQ(countersOf(poster).statusIndex, 1);
            EXPECT_GT(countersOf(poster).pollRetries, 0);
            EXPECT_EQ(poster.text("gameTerminatedMessage"), "<none>");
            ASSERT_TRUE(insert(live::moveCollection, live::moveId(gameID_, 1, 2), t));
            ASSERT_TRUE(clock_.advanceUntil(
                [&] { return poster.state().turnPhase == game::TurnPhase::drawing; }, 30000));
            EXPECT_EQ(countersOf(poster).statusIndex, 2);
            // The pile held 9S alone; the move takes it and throws KD, so KD is the one card left.
            EXPECT_EQ(poster.state().discardPile, cards("KD"));
        } else {
            // In the third case accountCode becomes the poster's own code and opponentCode the
            // claimant's, the reverse of the truth. Other values, such as QC for the thrown card,
            // are taken as they are.
            for (auto& [key, value] : c.transcriptChange.items())
                t[key] = value == "own"     ? json(code(poster))
                         : value == "other" ? json(claimant)
                                            : value;
            // The transcript is stored before the move appears in the game document. The table
            // then finds it at once, and what is tested is its content and not its absence.
            ASSERT_TRUE(insert(live::moveCollection, live::moveId(gameID_, 1, 2), t));
            ASSERT_TRUE(merge("game-5", gameID_, claimantMove));
            ASSERT_TRUE(clock_.advanceUntil(
                [&] { return poster.text("gameTerminatedMessage") != "<none>"; }, 30000));
            // The player sees the ordinary timeout line; the exact reason is only in the log. The
            // counter still at 1 shows that the move was not taken.
            EXPECT_EQ(poster.text("gameTerminatedMessage"), live::connectionTimeoutText);
            EXPECT_EQ(countersOf(poster).statusIndex, 1);
            EXPECT_TRUE(logged(poster, "is refused: " + c.refusal)) << c.refusal;
        }
        // The next case starts with a new device, so neither the table nor the log of this one can
        // answer for it. The engine leaves the clock first, while poster still refers to a living
        // device.
        clock_.remove(poster.engine());
        devices_.clear();
    }
}

// The other player wrote a move of its own under the id of this device's next move: this device's
// move can never be stored there, and the table ends (the house judges the other's forgery).
TEST_F(HouseDealt, AMovePlaceTakenByTheOtherPlayerEndsTheTable) {
    // This device plays by itself, because the test needs it to answer move 2 with a move 3 of its
    // own.
    TableDevice& poster = device(true);
    std::string claimant = scriptedCode();
    createGame(claimant, code(poster));
    openTable(poster, true, claimant);
    ASSERT_TRUE(deal(1, code(poster), laidOut().shuffles));
    ASSERT_TRUE(clock_.advanceUntil(
        [&] { return poster.state().turnPhase == game::TurnPhase::opponentsTurn; }, 30000));
    // Carries the counter and the dealer flag that the poster's move 3 would have, but names the
    // claimant as mover. Both documents would have the same id, made of the game, hand 1 and
    // counter 3.
    json squatter = transcript(claimantMove, 1, claimant, code(poster), true);
    squatter["statusIndex"] = 3;
    // The place is taken before move 2 is shown to the poster; otherwise the poster could store
    // its own move 3 first.
    ASSERT_TRUE(insert(live::moveCollection, live::moveId(gameID_, 1, 3), squatter));
    ASSERT_TRUE(insert(live::moveCollection, live::moveId(gameID_, 1, 2),
                       transcript(claimantMove, 1, claimant, code(poster), false)));
    ASSERT_TRUE(merge("game-5", gameID_, claimantMove));

    ASSERT_TRUE(clock_.advanceUntil(
        [&] { return poster.text("gameTerminatedMessage") != "<none>"; }, 120000));
    EXPECT_EQ(poster.text("gameTerminatedMessage"), live::connectionTimeoutText);
    EXPECT_EQ(countersOf(poster).statusIndex, 3) << "its move 3 was made";
    EXPECT_TRUE(logged(poster, "another move holds this move's place"));
    // The poster's attempt must not have overwritten the document that was there first.
    EXPECT_EQ(fetch(live::moveCollection, live::moveId(gameID_, 1, 3))->value("accountCode", ""),
              claimant)
        << "the other's document stands";
}

// A dealer that writes shuffles of its own beside the counter 1: the other device deals from the
// house's, and before the house's are there it deals nothing.
TEST_F(HouseDealt, TheOtherDeviceDealsOnlyFromTheHousesShuffles) {
    // Here the device is the one that does not deal, and the test plays both the dealer and the
    // house.
    TableDevice& claimant = device(false);
    std::string poster = scriptedCode();
    createGame(code(claimant), poster);
    openTable(claimant, false, poster);

    // The hands are swapped against laidOut: a device that dealt from these lists would hold
    // posterCards. The check on its cards further down therefore tells which shuffles it used.
    game::Deal own = dealOf(1, claimantCards, posterCards, cards("9S")[0]);
    json forged = shufflesJson(own.shuffles);
    // Counter 1 beside the lists is how a dealer says that it has dealt, so the claimant has good
    // reason to look for the house's shuffles now.
    forged["statusIndex"] = 1;
    ASSERT_TRUE(merge("game-5", gameID_, forged));
    clock_.advance(11000);
    EXPECT_TRUE(claimant.state().myCards.empty()) << "nothing dealt without the house";
    EXPECT_EQ(claimant.text("opponentShuffleMessage"), live::waitingForShufflesText);

    game::Deal d = laidOut();
    ASSERT_TRUE(deal(1, poster, d.shuffles));
    ASSERT_TRUE(clock_.advanceUntil(
        [&] { return claimant.state().turnPhase == game::TurnPhase::drawing; }, 30000));
    // Seat 2 of the house's third shuffle is the claimant's; dealFrom gives the same hand from
    // that side as its own myCards.
    EXPECT_EQ(sorted(claimant.state().myCards),
              sorted(game::dealFrom(d.shuffles.thirdShuffle, 2).myCards));
    EXPECT_EQ(sorted(claimant.state().myCards), sorted(claimantCards));
    // The claimant is the first to draw, and the pile shows the 9S of the house's deal.
    EXPECT_EQ(claimant.state().discardPile, cards("9S"));
    EXPECT_TRUE(logged(claimant, "differ from the house's"));
}

TEST_F(HouseDealt, WhatTheHouseRefusedOrSettledEndsTheTableWithItsLine) {
    TableDevice& poster = device(false);
    std::string claimant = scriptedCode();
    createGame(claimant, code(poster));
    openTable(poster, true, claimant);
    clock_.advance(3000);
    // The merge leaves the players and the stake in the record and changes only its state. The
    // text under "why" appears word for word in the line on the table.
    ASSERT_TRUE(merge(live::houseGameCollection, gameID_,
                      {{"state", "refused"}, {"why", "a balance did not cover the stake"}}));
    ASSERT_TRUE(clock_.advanceUntil(
        [&] { return poster.text("gameTerminatedMessage") != "<none>"; }, 30000));
    EXPECT_EQ(poster.text("gameTerminatedMessage"),
              "The house called the game off: a balance did not cover the stake; no stake is "
              "kept");
    // The game was called off before any shuffles were written, so no hand may have been dealt.
    EXPECT_TRUE(poster.state().myCards.empty());
}

TEST_F(HouseDealt, ASettlementByTimeoutEndsTheTableAtOnce) {
    TableDevice& poster = device(false);
    std::string claimant = scriptedCode();
    createGame(claimant, code(poster));
    openTable(poster, true, claimant);
    ASSERT_TRUE(deal(1, code(poster), laidOut().shuffles));
    ASSERT_TRUE(clock_.advanceUntil(
        [&] { return poster.state().turnPhase == game::TurnPhase::opponentsTurn; }, 30000));
    // The reason decides how the table ends. After a timeout no further move is to come, so the
    // line must show within three seconds, whereas a settlement by points lets the table play on
    // first.
    ASSERT_TRUE(merge(
        live::houseGameCollection, gameID_,
        {{"state", "settled"}, {"winner", code(poster)}, {"prize", 9}, {"reason", "timeout"}}));
    ASSERT_TRUE(clock_.advanceUntil(
        [&] { return poster.text("gameTerminatedMessage") != "<none>"; }, 3000));
    EXPECT_EQ(poster.text("gameTerminatedMessage"),
              "The house paid you 9: no move came from your opponent in time");
}

// What a device says for the house's record, from either side.
TEST(HouseGameText, SaysWhatTheHousePaidAndWhy) {
    // Each case is one house record read by one player: own is the code of the device that shows
    // the line.
    struct Case {
        json house;
        std::string own;
        std::string text;
    };
    const json settled = {{"state", "settled"}, {"winner", "111111111111"}, {"prize", 9}};
    // Works on a copy, so the reasons of the cases do not pile up in the shared record.
    auto with = [&](json extra) {
        json h = settled;
        h.update(extra);
        return h;
    };
    // Read by 111111111111 the winner is "you", read by 222222222222 it is "your opponent", and
    // the blame changes sides with it. A game still running gives an empty line, and so does a
    // record that is not an object, such as an empty array.
    const Case cases[] = {
        {with({{"reason", "points"}}), "111111111111", "The house paid you 9"},
        {with({{"reason", "points"}}), "222222222222", "The house paid your opponent 9"},
        {with({{"reason", "timeout"}}), "111111111111",
         "The house paid you 9: no move came from your opponent in time"},
        {with({{"reason", "timeout"}}), "222222222222",
         "The house paid your opponent 9: no move came from this device in time"},
        {with({{"reason", "forged"}}), "111111111111",
         "The house paid you 9: your opponent's move broke the rules"},
        {with({{"reason", "forged"}}), "222222222222",
         "The house paid your opponent 9: a move from this device broke the rules"},
        {{{"state", "refused"}}, "111111111111", "The house called the game off; no stake is kept"},
        {{{"state", "staked"}}, "111111111111", ""},
        {{{"state", "staking"}}, "111111111111", ""},
        {json::array(), "111111111111", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(live::houseGameText(c.house, c.own), c.text) << c.house.dump() << " " << c.own;
}

// Two devices meet through the menus while the house is announced, and play: no device posts
// anything, both deal the house's cards hand after hand, every move is in the transcript as the
// game document has it, and the house's settlement ends both tables.
TEST_F(HouseDealt, TwoDevicesPlayAStakeTheHouseDealsAndSettles) {
    announcer_ = std::make_unique<account::HouseAnnouncer>(
        *house_, operator_->timers(), operator_->log(), "veskDB", store::wallClockMs);
    announcer_->start();
    // The first announcement must be stored before a device opens the game menu, which offers
    // staked games only while the house is announced.
    ASSERT_TRUE(operator_->runUntil([&] { return announcer_->announced() > 0; }, 20000));
    TableDevice& a = device(true);
    TableDevice& b = device(true);
    for (TableDevice* d : {&a, &b}) {
        bool done = false, ok = false;
        common::RandomGenerator random;
        // A new account has nothing to stake, so the house credits each player 50, enough for a
        // stake of 5. This is the one posting that each ledger may hold at the end.
        account::Posting funds{50, code(*d), "account funds", "payer@example.com", {}, {}};
        account::postTransaction(
            account::LedgerAccess{*house_, random, nullptr}, funds, [&] { ok = done = true; },
            [&](const std::string&) { done = true; });
        operator_->runUntil([&] { return done; }, 20000);
        ASSERT_TRUE(ok) << "the house credits " << code(*d);
    }
    // The first to come posts its request, the second claims it.
    for (TableDevice* d : {&a, &b}) {
        d->app().gotoScene("gameMenu");
        ASSERT_TRUE(clock_.advanceUntil(
            [&] { return d->engine().scenes().current() == "gameMenu"; }, 3000));
        clock_.advance(1500);
        ASSERT_TRUE(d->tap("Game5Btn"));
        ASSERT_TRUE(clock_.advanceUntil(
            [&] { return d->engine().scenes().current() == "waitingRoom"; }, 10000));
        // Gives the first device time to post its request before the second enters; both arriving
        // at once might each post one.
        clock_.advance(3000);
    }
    ASSERT_TRUE(clock_.advanceUntil([&] { return a.atTable() && b.atTable(); }, 120000))
        << "the devices did not meet";
    gameID_ = a.state().gameID;
    ASSERT_EQ(b.state().gameID, gameID_);
    json doc = *fetch("game-5", gameID_);
    // Who posted is read from the game document, where opponentCode is the poster as in
    // createGame, and not taken from the order in which the devices came.
    std::string posterCode = doc.value("opponentCode", "");
    TableDevice& poster = code(a) == posterCode ? a : b;
    TableDevice& claimant = &poster == &a ? b : a;
    // The test now acts as the house and records the stakes as taken, under the id the two devices
    // agreed on.
    ASSERT_TRUE(insert(live::houseGameCollection, gameID_,
                       {{"gameID", gameID_}, {"state", "staked"}, {"stake", 5}}));

    common::RandomGenerator random;
    // Counts on across hands, so the second hand is shuffled from other seeds than the first.
    std::uint32_t seed = 41;
    // Deals one hand as the house: finds the device that waits as dealer, writes the shuffles in
    // its name, and waits until both tables show them. An ASSERT in here leaves only the lambda,
    // not the test.
    auto dealHand = [&](int hand) {
        // The dealer of the hand is the device that waits for the house as its dealer.
        TableDevice* dealer = nullptr;
        ASSERT_TRUE(clock_.advanceUntil(
            [&] {
                for (TableDevice* d : {&poster, &claimant}) {
                    // The hand number must fit as well, so that a device still showing the hand
                    // before is not taken for the dealer of this one.
                    auto* link = dynamic_cast<live::LiveGame*>(d->scene().liveLink());
                    if (link && link->hand() == hand && d->state().dealer == 1 &&
                        d->text("opponentShuffleMessage") == live::waitingForHouseText)
                        dealer = d;
                }
                return dealer != nullptr;
            },
            120000));
        game::Deal d = game::shuffleAndDeal(1, random, [&] { return seed++; });
        ASSERT_TRUE(deal(hand, code(*dealer), d.shuffles));
        TableDevice& other = dealer == &poster ? claimant : poster;
        ASSERT_TRUE(clock_.advanceUntil(
            [&] {
                return countersOf(*dealer).statusIndex >= 1 && countersOf(other).statusIndex >= 1 &&
                       !other.state().myCards.empty();
            },
            60000));
        // The same deal seen from two sides: the dealer holds myCards, the other device
        // opponentCards.
        EXPECT_EQ(sorted(dealer->state().myCards), sorted(d.cards.myCards)) << "hand " << hand;
        EXPECT_EQ(sorted(other.state().myCards), sorted(d.cards.opponentCards)) << "hand " << hand;
    };
    dealHand(1);
    // Play the first hand out (every draw phase compares the tables), then a move of the next.
    int checks = 0;
    // The phase each device had at the last look. Starting from pending, the first drawing phase
    // counts as a change and is checked too.
    game::TurnPhase last[2] = {game::TurnPhase::pending, game::TurnPhase::pending};
    TableDevice* both[2] = {&poster, &claimant};
    auto handOf = [](TableDevice& d) {
        return dynamic_cast<live::LiveGame*>(d.scene().liveLink())->hand();
    };
    // Indexed by hand number, so place 0 is not used. Place 1 gathers the highest counter that
    // either device showed in hand 1.
    std::vector<int> lastCounter(3, 0);
    ASSERT_TRUE(clock_.advanceUntil(
        [&] {
            for (int i = 0; i < 2; ++i) {
                game::TurnPhase p = both[i]->state().turnPhase;
                // The condition runs again and again during one turn; the tables are compared only
                // as a device enters its drawing phase.
                if (p == game::TurnPhase::drawing && last[i] != game::TurnPhase::drawing) {
                    expectSameTable(*both[i], *both[1 - i], "at turn " + std::to_string(++checks));
                }
                last[i] = p;
                // Read only while the device is still in hand 1, so that a counter of the second
                // hand cannot slip in.
                if (handOf(*both[i]) == 1)
                    lastCounter[1] = std::max(lastCounter[1], countersOf(*both[i]).statusIndex);
            }
            return handOf(poster) == 2 && handOf(claimant) == 2;
        },
        900000))
        << "the first hand did not end";
    dealHand(2);
    ASSERT_TRUE(clock_.advanceUntil(
        [&] {
            // Counter 1 is the deal, 2 the other player's move and 3 the dealer's, so at 3 each
            // player has moved once in the new hand.
            return countersOf(poster).statusIndex >= 3 && countersOf(claimant).statusIndex >= 3;
        },
        120000));

    // Every move of the first hand and the first moves of the second are in the transcript,
    // each by its mover with the dealer flag of its counter.
    ASSERT_GE(lastCounter[1], 4);
    for (int hand : {1, 2}) {
        int upTo = hand == 1 ? lastCounter[1] : 3;
        // Starts at 2 because counter 1 belongs to the deal and has no move. If the first hand
        // ended at 12, moves 2 to 12 must be there.
        for (int k = 2; k <= upTo; ++k) {
            auto t = fetch(live::moveCollection, live::moveId(gameID_, hand, k));
            ASSERT_TRUE(t) << "hand " << hand << " move " << k;
            // The players take turns after the deal, so even counters are the other player's and
            // odd ones the dealer's: move 2 has false, move 3 true.
            EXPECT_EQ((*t)["dealer"], k % 2 == 1);
            EXPECT_NE(t->value("accountCode", ""), t->value("opponentCode", ""));
            EXPECT_TRUE(t->value("accountCode", "") == code(poster) ||
                        t->value("accountCode", "") == code(claimant));
        }
    }
    doc = *fetch("game-5", gameID_);
    // The tables may have gone past counter 3 by now, so the transcript is looked up by the
    // counter that the game document holds at this moment.
    auto latest =
        fetch(live::moveCollection, live::moveId(gameID_, 2, doc.value("statusIndex", 0)));
    ASSERT_TRUE(latest);
    for (const char* key : {"drawnCard", "discardedCard", "knocked", "goingVesk", "worstCard"})
        EXPECT_EQ((*latest)[key], doc[key]) << key;

    // No device posted anything: each ledger holds the house's credit alone.
    for (TableDevice* d : {&poster, &claimant})
        EXPECT_EQ(list(account::ledgerCollection(code(*d))).size(), 1u);
    EXPECT_TRUE(list(account::ledgerCollection("house")).empty());

    // Settled by points while these tables are still in a hand: each plays on to its own end
    // first, and shows the house's line at the latest a minute later.
    ASSERT_TRUE(merge(
        live::houseGameCollection, gameID_,
        {{"state", "settled"}, {"winner", code(claimant)}, {"prize", 9}, {"reason", "points"}}));
    // Ten seconds after the settlement neither table may show an ending yet, unlike after a
    // timeout.
    clock_.advance(10000);
    EXPECT_EQ(claimant.text("gameTerminatedMessage"), "<none>");
    EXPECT_EQ(poster.text("gameTerminatedMessage"), "<none>");
    // With the ten seconds already gone, 70 more cover the minute a table may take and leave some
    // room.
    ASSERT_TRUE(clock_.advanceUntil(
        [&] {
            return claimant.text("gameTerminatedMessage") == "The house paid you 9" &&
                   poster.text("gameTerminatedMessage") == "The house paid your opponent 9";
        },
        70000))
        << claimant.text("gameTerminatedMessage") << " / " << poster.text("gameTerminatedMessage");
}

}  // namespace
}  // namespace vesk::testing
