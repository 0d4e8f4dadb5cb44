// `vesk-cli arrange` and `vesk-cli simulate` run as a real process, as people run them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "game/Arrangement.h"
#include "game/CardText.h"
#include "support/CliProcess.h"

namespace vesk::game {
namespace {

// Runs the tool as a child process and compares its JSON with what arrangeCards gives in this
// process for the same cards. arranged computes the expected hand and jsonOf puts it under the
// tool's field names, so a renamed or added field has to change here too. Such a comparison only
// shows that both sides agree, so some tests also pin card numbers directly. Simulations are
// compared with each other, without the speed, which depends on the clock.
nlohmann::json jsonOf(const HandArrangement& a) {
    return {{"runs", a.runs},
            {"sets", a.sets},
            {"deadwood", a.deadwood},
            {"deadwoodWeight", a.deadwoodWeight},
            {"worstCard", a.worstCard},
            {"meldedCount", a.meldedCount},
            {"knockAllowed", a.knockAllowed},
            {"vesk", a.vesk},
            {"order", a.order}};
}

HandArrangement arranged(const std::string& hand, const std::string& top = "") {
    std::string error;
    // Both parse results are used unchecked, so hand and top must be valid cards. An empty top
    // means that no discard is named.
    return arrangeCards(*parseCards(hand, error), top.empty() ? noCard : *parseCard(top));
}

class RulesCli : public ::testing::Test {
  protected:
    // `args` are already quoted for the shell; `input` becomes stdin.
    vesk::testing::CliRun run(const std::string& args, const std::string& input = "") {
        return vesk::testing::runCli(dir_, args, input);
    }

    vesk::testing::TempDir dir_;
};

TEST_F(RulesCli, ArrangePrintsEveryFieldAsCardNumbers) {
    vesk::testing::CliRun r = run("arrange 7S 8S 9S 7D 7C 2D 3C 5H QD KH");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out), jsonOf(arranged("7S 8S 9S 7D 7C 2D 3C 5H QD KH")));
    // The numbers run by suit: diamonds start after 13, clubs after 26, hearts after 39, so 2D is
    // 13 + 2 = 15 and KH is 39 + 13 = 52. 7D (20) and 7C (33) are left over because 7S serves the
    // run 7S 8S 9S rather than a set of sevens.
    EXPECT_EQ(nlohmann::json::parse(r.out)["deadwood"],
              nlohmann::json::parse("[15, 29, 44, 20, 33, 25, 52]"));
    EXPECT_EQ(r.err, "");
}

TEST_F(RulesCli, TheDiscardTopDecidesTheWorstCard) {
    const std::string hand = "3s 4s 5s 9s 9d 9c 2d 4h 6c jc qh";
    // Both spellings of the option and both letter cases must give the same answer.
    for (std::string option : {"--discard-top qh ", "--discard-top=QH "}) {
        vesk::testing::CliRun r = run("arrange " + option + hand);
        ASSERT_EQ(r.status, 0) << r.err;
        auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json, jsonOf(arranged(hand, "QH")));
        EXPECT_EQ(json["worstCard"], 37);  // JC, not QH
    }
    // Without a named discard the worst card is QH, 39 + 12 = 51. Naming QH above rules it out,
    // and the choice falls to JC, 26 + 11 = 37.
    EXPECT_EQ(nlohmann::json::parse(run("arrange " + hand).out)["worstCard"], 51);
}

TEST_F(RulesCli, BadInputSaysWhichWordAndStopsWithStatusTwo) {
    struct Case {
        std::string args;
        std::string named;  // what the message must contain
    };
    // One card short of a ten-card hand, so a case can add one word to reach ten, or three to
    // reach twelve.
    const std::string nine = "7S 8S 9S 7D 7C 2D 3C 5H QD";
    // The seed 4294967296 is 2^32, one more than 32 bits hold. The printf case passes a real
    // escape character through the shell; the message must show it as a question mark, so that it
    // cannot change the terminal's colours.
    for (const Case& c : {
             Case{"arrange " + nine + " XX", "'XX'"},
             Case{"arrange " + nine + " 7s", "repeated card '7s'"},
             Case{"arrange " + nine, "not 9"},
             Case{"arrange " + nine + " KH AS 2S", "not 12"},
             Case{"arrange", "not 0"},
             Case{"arrange --bogus " + nine + " KH", "'--bogus'"},
             Case{"arrange " + nine + " KH --discard-top", "--discard-top needs a card"},
             Case{"arrange --discard-top KS " + nine + " KH", "'KS' is not in the hand"},
             Case{"arrange --discard-top ZZ " + nine + " KH", "'ZZ'"},
             Case{"arrange --discard-top KH --discard-top QD " + nine + " KH", "twice"},
             Case{"arrange --batch 7S", "--batch"},
             Case{"arrange \"$(printf '7S\\033[31m')\" 8S", "'7S?[31m'"},
             Case{"simulate", "--games N is required"},
             Case{"simulate --games 0", "'0'"},
             Case{"simulate --games -3", "'-3'"},
             Case{"simulate --games ten", "'ten'"},
             Case{"simulate --games 99999999999999999999999", "'99999999999999999999999'"},
             Case{"simulate --games 5 --seed 4294967296", "'4294967296'"},
             Case{"simulate --games 5 --seed", "--seed needs a number"},
             Case{"simulate --games 5 --fast", "'--fast'"},
             Case{"simulate --games 5 --level expert --against easy", "'expert'"},
             Case{"simulate --games 5 --level hard", "go together"},
             Case{"simulate --games 5 --against", "needs a level"},
         }) {
        vesk::testing::CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // Nothing may reach standard output on a usage error, so a program reading it never takes
        // part of an answer for a whole one.
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << " -> " << r.err;
        // One newline means one line of message, even when the bad word is odd.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << " -> " << r.err;
    }
}

TEST_F(RulesCli, BatchAnswersEveryLineInOrder) {
    const std::string input =
        "7S 8S 9S 7D 7C 2D 3C 5H QD KH\n"
        "3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH | QH\n"
        "3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH |qh \r\n"
        "3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH\r\n"
        "7S 8S 9S 7D 7C 2D 3C 5H QD ZZ\n"
        "\n"
        "7S 8S 9S 7D 7C 2D 3C 5H QD KH | QH KH\n"
        "7S 8S 9S 7D 7C 2D 3C 5H QD KH |\n"
        "7S 8S \"9S\\ 7D 7C 2D 3C 5H QD KH\n"
        "3S 4S 5S 3D 4D 5D 3C 4C 5C 9H KH";  // no newline at the end
    vesk::testing::CliRun r = run("arrange --batch", input);
    // A refused line does not stop the batch, but it does decide the final status.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("5 of 10 lines refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 5: unknown card 'ZZ'"), std::string::npos) << r.err;
    auto lines = vesk::testing::linesOf(r.out);
    // One answer for each input line, refused or not, so answer n belongs to line n; the last line
    // counts without its newline.
    ASSERT_EQ(lines.size(), 10u) << r.out;
    std::vector<nlohmann::json> json;
    for (const auto& line : lines)
        json.push_back(nlohmann::json::parse(line));
    EXPECT_EQ(json[0], jsonOf(arranged("7S 8S 9S 7D 7C 2D 3C 5H QD KH")));
    EXPECT_EQ(json[1], jsonOf(arranged("3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH", "QH")));
    EXPECT_EQ(json[2], json[1]);
    EXPECT_EQ(json[3], jsonOf(arranged("3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH")));
    EXPECT_EQ(json[4], nlohmann::json::parse(R"({"error": "unknown card 'ZZ'"})"));
    for (std::size_t i : {5u, 6u, 7u, 8u}) {
        EXPECT_TRUE(json[i].contains("error")) << lines[i];
        EXPECT_EQ(json[i].size(), 1u) << lines[i];
    }
    // The quote and backslash have to be escaped in the output, or the line would not parse back
    // to the word as typed.
    EXPECT_EQ(json[8]["error"], "unknown card '\"9S\\'");
    EXPECT_EQ(json[9], jsonOf(arranged("3S 4S 5S 3D 4D 5D 3C 4C 5C 9H KH")));
}

TEST_F(RulesCli, BatchOfGoodLinesSucceeds) {
    std::string input;
    for (int i = 0; i < 500; ++i)
        input += "3S 4S 5S 9S 9D 9C 10H JH QH AD 2C\n";
    vesk::testing::CliRun r = run("arrange --batch", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto lines = vesk::testing::linesOf(r.out);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(nlohmann::json::parse(lines.back()),
              jsonOf(arranged("3S 4S 5S 9S 9D 9C 10H JH QH AD 2C")));
    // Empty input holds no bad line, so it succeeds.
    EXPECT_EQ(run("arrange --batch", "").status, 0);
}

TEST_F(RulesCli, SimulateTheSameSeedTwice) {
    vesk::testing::CliRun a = run("simulate --games 25 --seed 12345");
    // The options are swapped to show that their order does not matter.
    vesk::testing::CliRun b = run("simulate --seed 12345 --games 25");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    auto x = nlohmann::json::parse(a.out), y = nlohmann::json::parse(b.out);
    for (const char* key :
         {"games", "seed", "hands", "voidHands", "knocks", "goingVeskHands", "undercuts", "myWins",
          "opponentWins", "averageHandsPerGame", "gamesPerSecond"}) {
        EXPECT_TRUE(x.contains(key)) << key;
    }
    EXPECT_EQ(x["games"], 25);
    EXPECT_EQ(x["seed"], 12345);
    // Each game has exactly one winner, so the wins add up to the games. A game takes at least one
    // hand, which gives the lower bound below.
    EXPECT_EQ(x["myWins"].get<int>() + x["opponentWins"].get<int>(), 25);
    EXPECT_GE(x["hands"].get<int>(), 25);
    EXPECT_GT(x["gamesPerSecond"].get<double>(), 0.0);
    // The only figure that may differ between two runs with the same seed.
    x.erase("gamesPerSecond");
    y.erase("gamesPerSecond");
    EXPECT_EQ(x, y);
    auto other = nlohmann::json::parse(run("simulate --games 25 --seed 12346").out);
    other.erase("gamesPerSecond");
    EXPECT_NE(x, other);
}

TEST_F(RulesCli, SimulateOneLevelAgainstAnother) {
    vesk::testing::CliRun r = run("simulate --games 40 --seed 9 --level easy --against hard");
    ASSERT_EQ(r.status, 0) << r.err;
    auto x = nlohmann::json::parse(r.out);
    EXPECT_EQ(x["games"], 40);
    EXPECT_EQ(x["myWins"].get<int>() + x["opponentWins"].get<int>(), 40);
    // The hard level takes most of these games from the easy one.
    EXPECT_LT(x["myWins"].get<int>(), 20);
}

}  // namespace
}  // namespace vesk::game
