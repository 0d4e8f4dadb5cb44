/*
 * Maps turn phases to words and back, with the reverse lookup going through turnPhaseName so that
 * both directions share one set of words.
 */
#include "game/TableState.h"

namespace vesk::game {

const char* turnPhaseName(TurnPhase phase) {
    switch (phase) {
        case TurnPhase::pending:
            return "pending";
        case TurnPhase::drawing:
            return "draw";
        case TurnPhase::throwing:
            return "throw";
        case TurnPhase::opponentsTurn:
            return "opponentsTurn";
    }
    return "pending";
}

std::optional<TurnPhase> turnPhaseNamed(const std::string& name) {
    for (TurnPhase phase :
         {TurnPhase::pending, TurnPhase::drawing, TurnPhase::throwing, TurnPhase::opponentsTurn}) {
        if (name == turnPhaseName(phase)) return phase;
    }
    // Text that matches no phase gives none, not pending, so a caller can tell the two apart.
    return std::nullopt;
}

}  // namespace vesk::game
