#pragma once
// The points of a hand, who deals next, the texts of the score board and the end of a game.
#include <string>
#include <vector>

namespace vesk::game {

inline constexpr int winningTotal = 100;
inline constexpr int goingVeskBonus = 20;
inline constexpr int undercutBonus = 10;

enum class Scorer { knocker, defender };

struct HandScore {
    Scorer scorer = Scorer::knocker;
    int points = 0;
    bool undercut = false;
    std::string text;  // "Hand Points: 9", "Hand Points (Going Vesk): 45", ...

    bool operator==(const HandScore&) const = default;
};

// K and D are the knocker's and the defender's deadwood counts after the lay-off. The knocker
// scores only with strictly less deadwood; otherwise the defender undercuts, also after going
// Vesk.
HandScore scoreOf(int knockerDeadwood, int defenderDeadwood, bool goingVesk);

// Appends the hand to both lists: the points to the scorer's, 0 to the other's.
void recordHandPoints(std::vector<int>& myHandPoints, std::vector<int>& opponentHandPoints,
                      bool localPlayerScored, int points);

// The scorer plays first: 1 (the local player deals) when the opponent scored, 2 when the local
// player scored.
int nextDealer(bool localPlayerScored);

// Two spaces, then every entry as two digits at least ("00", "05", "23", "100"), each followed
// by two spaces.
std::string handPointsLine(const std::vector<int>& handPoints);

int totalOf(const std::vector<int>& handPoints);

// "[ Total: 28 ]".
std::string totalText(const std::vector<int>& handPoints);

// A total has reached 100.
bool gameOver(const std::vector<int>& myHandPoints, const std::vector<int>& opponentHandPoints);

}  // namespace vesk::game
