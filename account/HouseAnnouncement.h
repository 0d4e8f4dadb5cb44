#pragma once
// The house says it is there: on an operator's server it writes one document into the game's
// database when it starts and again every 30 seconds, and devices read it before they offer what
// only the house can do (funding, withdrawal, staked games). Only the house (or the server's
// administrator) may write it; the server's rules refuse everyone else.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Lifetime.h"
#include "engine/Log.h"
#include "engine/Timers.h"
#include "store/DocumentStore.h"

namespace vesk::account {

inline constexpr const char* kAnnouncementCollection = "houseAnnouncement";
inline constexpr const char* kAnnouncementId = "current";

// How often the house writes the announcement again.
inline constexpr std::int64_t kAnnounceEveryMs = 30000;
// How old an announcement may be for the house to count as there: three of its periods, so a
// refresh or two lost to a slow store or a quick restart do not take the money away from the
// players, while a house that has stopped is seen gone within a minute and a half. It also
// covers a device's clock a little off the house's; a clock further off sees no house, which
// offers less rather than something that cannot be done.
inline constexpr std::int64_t kAnnouncementFreshMs = 90000;

// The announcement's body at `nowMs` (milliseconds since 1970 on the house's clock) of a house
// started at `startedMs`.
nlohmann::json announcementBody(std::int64_t nowMs, std::int64_t startedMs);
// Whether an announcement says the house is there at `nowMs` (a device's clock): refreshed at
// most kAnnouncementFreshMs before or after it.
bool announcementFresh(const nlohmann::json& body, std::int64_t nowMs);

// Reads the announcement: `done(true)` when it is fresh, `done(false)` when it is missing, stale
// or cannot be read (no house can be counted on then). On a later loop turn.
void readHousePresence(store::DocumentStore& store, const std::string& database,
                       std::function<std::int64_t()> nowMs, std::function<void(bool present)> done);
// The same by this machine's wall clock.
void readHousePresence(store::DocumentStore& store, const std::string& database,
                       std::function<void(bool present)> done);

// The house's side: writes the announcement at start() and every kAnnounceEveryMs after, until
// it is destroyed. A write that fails is logged and the next period tries again.
class HouseAnnouncer {
  public:
    HouseAnnouncer(store::DocumentStore& store, engine::Timers& timers, engine::Log& log,
                   std::string database, std::function<std::int64_t()> nowMs);
    ~HouseAnnouncer();
    HouseAnnouncer(const HouseAnnouncer&) = delete;
    HouseAnnouncer& operator=(const HouseAnnouncer&) = delete;

    void start();
    // Announcements the store has confirmed so far (for the log and tests).
    int announced() const { return announced_; }

  private:
    void announce();
    void stored();

    store::DocumentStore& store_;
    engine::Timers& timers_;
    engine::Log& log_;
    std::string database_;
    std::function<std::int64_t()> nowMs_;
    std::int64_t startedMs_ = 0;
    engine::TimerId timer_ = 0;
    int announced_ = 0;
    bool failing_ = false;
    engine::Lifetime lifetime_;
};

}  // namespace vesk::account
