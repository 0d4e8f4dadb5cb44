/*
 * Checks the card numbering and the text form of cards against fixed tables. A card is one number,
 * suit * 13 + rank, with suits 0 to 3 being spades, diamonds, clubs and hearts, and ranks running
 * from ace 1 to king 13. The first tests take that number apart into rank, suit, points, colour
 * and image names. The later ones turn it into text and back, first one card at a time, then as a
 * whole hand with an error message.
 */
#include <gtest/gtest.h>

#include "TestCards.h"
#include "game/Card.h"
#include "game/CardText.h"

namespace vesk::game {
namespace {

TEST(Card, RankSuitAndValueAtTheSuitBorders) {
    struct Case {
        CardNumber n;
        int rank, suit, value;
        CardColour colour;
    };
    // The kings are the delicate rows: 26 is a multiple of 13 but still belongs to suit 1 with
    // rank 13, so plain n / 13 and n % 13 would wrongly give suit 2 and rank 0.
    for (const Case& c :
         {Case{1, 1, 0, 1, CardColour::black}, Case{10, 10, 0, 10, CardColour::black},
          Case{11, 11, 0, 10, CardColour::black}, Case{13, 13, 0, 10, CardColour::black},
          Case{14, 1, 1, 1, CardColour::red}, Case{26, 13, 1, 10, CardColour::red},
          Case{27, 1, 2, 1, CardColour::black}, Case{39, 13, 2, 10, CardColour::black},
          Case{40, 1, 3, 1, CardColour::red}, Case{52, 13, 3, 10, CardColour::red}}) {
        EXPECT_EQ(rankOf(c.n), c.rank) << c.n;
        EXPECT_EQ(suitOf(c.n), c.suit) << c.n;
        EXPECT_EQ(pointValue(c.n), c.value) << c.n;
        EXPECT_EQ(colourOf(c.n), c.colour) << c.n;
    }
}

// A difference of one is not enough: 13 and 14 are the king of spades and the ace of diamonds. The
// order of the two arguments does not matter.
TEST(Card, RunNeighboursStayWithinTheirSuit) {
    EXPECT_TRUE(areRunNeighbours(1, 2));
    EXPECT_TRUE(areRunNeighbours(2, 1));
    EXPECT_TRUE(areRunNeighbours(51, 52));
    EXPECT_FALSE(areRunNeighbours(13, 14));
    EXPECT_FALSE(areRunNeighbours(26, 27));
    EXPECT_FALSE(areRunNeighbours(39, 40));
    EXPECT_FALSE(areRunNeighbours(5, 5));
    EXPECT_FALSE(areRunNeighbours(5, 7));
    EXPECT_FALSE(areRunNeighbours(5, 18));  // 5S and 5D
}

TEST(Card, FaceImages) {
    struct Case {
        CardNumber n;
        const char* symbol;
        const char* corner;
    };
    // Ace to ten show their suit as the symbol, while jack, queen and king show a figure. Card 25
    // is 13 + 12, the queen of diamonds, hence queen.png with a red corner.
    for (const Case& c : {
             Case{1, "spades.png", "aceBlack.png"},
             Case{7, "spades.png", "7Black.png"},
             Case{11, "jack.png", "jackBlack.png"},
             Case{13, "king.png", "kingBlack.png"},
             Case{14, "diamonds.png", "aceRed.png"},
             Case{20, "diamonds.png", "7Red.png"},
             Case{23, "diamonds.png", "10Red.png"},
             Case{25, "queen.png", "queenRed.png"},
             Case{36, "clubs.png", "10Black.png"},
             Case{38, "queen.png", "queenBlack.png"},
             Case{40, "hearts.png", "aceRed.png"},
             Case{46, "hearts.png", "7Red.png"},
             Case{50, "jack.png", "jackRed.png"},
             Case{52, "king.png", "kingRed.png"},
         }) {
        EXPECT_EQ(symbolImageOf(c.n), c.symbol) << c.n;
        EXPECT_EQ(cornerImageOf(c.n), c.corner) << c.n;
    }
    // Card 50 is the jack of hearts: its suit image stays hearts.png although its symbol is
    // jack.png.
    EXPECT_EQ(suitImageOf(50), "hearts.png");
    EXPECT_EQ(suitImageOf(27), "clubs.png");
}

// The four-colour deck: diamonds blue and clubs green; spades, hearts and the figures as before.
TEST(Card, FourColourFaces) {
    struct Case {
        CardNumber n;
        const char* suit;
        const char* symbol;
        const char* corner;
    };
    for (const Case& c : {
             Case{7, "spades.png", "spades.png", "7Black.png"},
             Case{14, "diamondsBlue.png", "diamondsBlue.png", "aceBlue.png"},
             Case{25, "diamondsBlue.png", "queen.png", "queenBlue.png"},
             Case{36, "clubsGreen.png", "clubsGreen.png", "10Green.png"},
             Case{39, "clubsGreen.png", "king.png", "kingGreen.png"},
             Case{46, "hearts.png", "hearts.png", "7Red.png"},
         }) {
        EXPECT_EQ(suitImageOf(c.n, DeckColours::four), c.suit) << c.n;
        EXPECT_EQ(symbolImageOf(c.n, DeckColours::four), c.symbol) << c.n;
        EXPECT_EQ(cornerImageOf(c.n, DeckColours::four), c.corner) << c.n;
    }
}

TEST(CardText, EveryCardReadsBackAsItself) {
    for (CardNumber n = 1; n <= deckSize; ++n) {
        // An empty result never equals a number, so a card whose text fails to parse is reported
        // here too.
        EXPECT_EQ(parseCard(cardText(n)), n) << n;
    }
    EXPECT_EQ(cardText(36), "10C");
    EXPECT_EQ(cardText(1), "AS");
    EXPECT_EQ(cardText(0), "-");
}

TEST(CardText, CaseDoesNotMatterButTheWordsDo) {
    EXPECT_EQ(parseCard("qd"), 25);
    EXPECT_EQ(parseCard("10h"), 49);
    EXPECT_EQ(parseCard("aS"), 1);
    // Spaces and line ends are refused because parseCard takes exactly one word; parseCards does
    // the splitting.
    for (const char* bad :
         {"", "S", "1S", "11S", "0S", "10", "7X", "7SS", "010S", " 7S", "T S", "AH\n"}) {
        EXPECT_FALSE(parseCard(bad).has_value()) << bad;
    }
}

TEST(CardText, HandsNameTheirBadWord) {
    std::string error;
    EXPECT_EQ(parseCards("  7s\t8S 9s ", error), (std::vector<CardNumber>{7, 8, 9}));
    EXPECT_FALSE(parseCards("7S 8S 7S", error));
    EXPECT_EQ(error, "repeated card '7S'");
    // Repeats are found by card, not by spelling: 7S and 7s are both card 7, and the message
    // quotes the second word as typed.
    EXPECT_FALSE(parseCards("7S 8S 7s", error));
    EXPECT_EQ(error, "repeated card '7s'");
    EXPECT_FALSE(parseCards("7S ZZ 9S", error));
    EXPECT_EQ(error, "unknown card 'ZZ'");
    // Bytes that could upset a terminal are not echoed.
    EXPECT_FALSE(parseCards("7S \x1b[2J", error));
    // Only the escape byte becomes a question mark; the printable [2J after it is kept.
    EXPECT_EQ(error, "unknown card '?[2J'");
}

}  // namespace
}  // namespace vesk::game
