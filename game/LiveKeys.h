#pragma once
// The keys of a live game's documents as every reader takes them: the two devices and, on an
// operator's server, the house that replays the game. What the other side wrote is outside
// input, so each reader gives "no value" (or an empty list, which is no deck) for anything not of
// the expected type, and never throws.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/Card.h"
#include "game/Deck.h"
#include "game/TurnMove.h"

namespace vesk::game {

// Beside the game document on an operator's server: every move once, by its mover (the
// transcript the house replays); and what the house writes: each hand's shuffles, and its record
// of a staked game (taken, refused, settled).
inline constexpr const char* moveCollection = "gameMove";
inline constexpr const char* houseShufflesCollection = "houseShuffles";
inline constexpr const char* houseGameCollection = "houseGame";
// A move's id: the game, the hand (from 1) and the move's counter; a hand's shuffles: the game
// and the hand.
std::string moveId(const std::string& gameID, int hand, int counter);
std::string houseShufflesId(const std::string& gameID, int hand);

std::optional<long long> wholeNumber(const nlohmann::json& body, const char* key);
std::string textOf(const nlohmann::json& body, const char* key);
// A list of card numbers 0..52; anything else gives an empty list.
std::vector<CardNumber> cardList(const nlohmann::json& body, const char* key);
// The three lists under `firstShuffle`, `secondShuffle` and `thirdShuffle`.
Shuffles shufflesOf(const nlohmann::json& body);

// Reads the move keys (`drawnCard`, `discardedCard`, `knocked`, `goingVesk`, `worstCard`). Gives
// why they do not make a move, or "" with `move` filled in; whether the move fits the table is
// moveProblem's to say.
std::string readMove(const nlohmann::json& body, TurnMove& move);

}  // namespace vesk::game
