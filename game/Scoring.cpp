/*
 * Turns two deadwood counts into a scored hand and keeps the course of a game as two parallel
 * lists of points. No running total is stored: the board texts and the test for the end of the
 * game sum the lists anew each time.
 */
#include "game/Scoring.h"

#include <numeric>

namespace vesk::game {

HandScore scoreOf(int knockerDeadwood, int defenderDeadwood, bool goingVesk) {
    HandScore score;
    if (knockerDeadwood < defenderDeadwood) {
        score.scorer = Scorer::knocker;
        // Knocker 3, defender 20, going Vesk: 20 - 3 + 20 = 37 points.
        score.points = defenderDeadwood - knockerDeadwood + (goingVesk ? goingVeskBonus : 0);
        score.text = (goingVesk ? "Hand Points (Going Vesk): " : "Hand Points: ") +
                     std::to_string(score.points);
    } else {
        score.scorer = Scorer::defender;
        score.undercut = true;
        // Here the knocker's count is at least the defender's, so the points never fall below the
        // bonus: 12 against 9 gives 10 + 12 - 9 = 13, a tie gives 10.
        score.points = undercutBonus + knockerDeadwood - defenderDeadwood;
        score.text = "Hand Points (Undercut): " + std::to_string(score.points);
    }
    return score;
}

void recordHandPoints(std::vector<int>& myHandPoints, std::vector<int>& opponentHandPoints,
                      bool localPlayerScored, int points) {
    // The 0 for the other side keeps both lists equally long, so one index means the same hand in
    // both.
    myHandPoints.push_back(localPlayerScored ? points : 0);
    opponentHandPoints.push_back(localPlayerScored ? 0 : points);
}

int nextDealer(bool localPlayerScored) {
    return localPlayerScored ? 2 : 1;
}

std::string handPointsLine(const std::vector<int>& handPoints) {
    std::string line = "  ";
    for (int points : handPoints) {
        if (points >= 0 && points < 10) line += '0';
        line += std::to_string(points);
        line += "  ";
    }
    return line;
}

int totalOf(const std::vector<int>& handPoints) {
    return std::accumulate(handPoints.begin(), handPoints.end(), 0);
}

std::string totalText(const std::vector<int>& handPoints) {
    return "[ Total: " + std::to_string(totalOf(handPoints)) + " ]";
}

bool gameOver(const std::vector<int>& myHandPoints, const std::vector<int>& opponentHandPoints) {
    return totalOf(myHandPoints) >= winningTotal || totalOf(opponentHandPoints) >= winningTotal;
}

}  // namespace vesk::game
