#pragma once
// The games this device has accepted, kept in the documents folder: a game once accepted (and so
// played or ended) is never accepted again, whatever its document says later. A peer that sets
// `opponentReady` back to "NO" cannot make it start, and be paid, a second time.
#include <string>
#include <vector>

#include "engine/Files.h"
#include "engine/Log.h"

namespace vesk::live {

inline constexpr const char* kAcceptedGamesFile = "acceptedGames.json";
// The newest ids kept; a game older than these has long been declined or ended on both sides.
inline constexpr std::size_t kAcceptedGamesKept = 1000;

class AcceptedGames {
  public:
    AcceptedGames(const engine::DocumentFiles& files, engine::Log& log);

    // Whether the game is in the record. A damaged file is kept aside and counts as empty.
    bool contains(const std::string& gameID);
    // Adds the game, the file written whole at once; false when it could not be written.
    bool add(const std::string& gameID);

  private:
    std::vector<std::string> load();

    const engine::DocumentFiles& files_;
    engine::Log& log_;
    // The file could not be read nor kept aside: it is not written over.
    bool held_ = false;
};

}  // namespace vesk::live
