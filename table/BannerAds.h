#pragma once
// Banner ads on the card table. One counter of `globals`, `adsCoordinator`, times and sequences
// all of it: the turn timer moves it on one step a tick, and fixed values start the ad service
// (1), show the banner (7), and after a failure of iAd start AdMob (10) and show again (15).
#include <functional>
#include <memory>
#include <string>

#include "app/BuildSettings.h"
#include "app/Globals.h"
#include "engine/Log.h"

namespace vesk::table {

struct AdEvent {
    bool isError = false;
};
using AdListener = std::function<void(const AdEvent&)>;

enum class AdService { iAd, adMob };

// The platform's banner ads.
class AdProvider {
  public:
    virtual ~AdProvider() = default;
    // iAd with the application id and a listener; AdMob with the ad unit id and none.
    virtual void start(AdService service, const std::string& id, AdListener listener) = 0;
    // A banner at the platform's default place.
    virtual void show() = 0;
    virtual void hide() = 0;
};

// The desktop has no ad service: nothing is shown, every request is logged.
std::shared_ptr<AdProvider> makeDesktopAdProvider(engine::Log& log);

class BannerAds {
  public:
    BannerAds(app::Globals& globals, const app::BuildSettings& settings,
              std::shared_ptr<AdProvider> provider);

    // At the end of every tick of the turn timer.
    void adStep();
    // On entering the game scene, after the game has been started or restored.
    void bannerStep();
    // On leaving it.
    void hideStep();

  private:
    app::Globals& globals_;
    std::string iAdApplicationId_;
    std::string adMobAdUnitId_;
    std::shared_ptr<AdProvider> provider_;
};

}  // namespace vesk::table
