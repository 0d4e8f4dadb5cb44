/*
 * Advances a shared counter by one per adStep call and turns certain values into calls on the ad
 * provider. After a banner is shown the counter rests at 8 or 16, and an iAd error passed to the
 * listener moves it on from 8 towards the AdMob attempt. The counter lives in the globals, not in
 * this object, so bannerStep can show the banner again in a later scene without starting a
 * service.
 */
#include "table/BannerAds.h"

namespace vesk::table {

namespace {

class DesktopAds final : public AdProvider {
  public:
    explicit DesktopAds(engine::Log& log) : log_(log) {}
    void start(AdService service, const std::string&, AdListener) override {
        log_.info(service == AdService::iAd ? "ads: iAd is not available on this platform"
                                            : "ads: AdMob is not available on this platform");
    }
    void show() override { log_.info("ads: no banner to show on this platform"); }
    void hide() override {}

  private:
    engine::Log& log_;
};

bool holding(int value) {
    return value == 7 || value == 8 || value == 15 || value == 16;
}

}  // namespace

std::shared_ptr<AdProvider> makeDesktopAdProvider(engine::Log& log) {
    return std::make_shared<DesktopAds>(log);
}

BannerAds::BannerAds(app::Globals& globals, const app::BuildSettings& settings,
                     std::shared_ptr<AdProvider> provider)
    : globals_(globals),
      iAdApplicationId_(settings.iAdApplicationId),
      adMobAdUnitId_(settings.adMobAdUnitId),
      provider_(std::move(provider)) {}

void BannerAds::adStep() {
    int& counter = globals_.adsCoordinator;
    if (!holding(counter)) ++counter;
    if (counter == 1) {
        if (globals_.ios) {
            // Only iAd reports failures; the listener outlives the scene, like the provider.
            app::Globals* globals = &globals_;
            // Held weakly, so that a provider storing this listener does not keep itself alive
            // through it.
            std::weak_ptr<AdProvider> provider = provider_;
            provider_->start(AdService::iAd, iAdApplicationId_,
                             [globals, provider](const AdEvent& event) {
                                 if (!event.isError) return;
                                 if (auto p = provider.lock()) p->hide();
                                 // From 8 this gives 9; the next adStep counts to 10 and starts
                                 // AdMob.
                                 ++globals->adsCoordinator;
                             });
        } else {
            provider_->start(AdService::adMob, adMobAdUnitId_, {});
        }
    }
    if (counter == 10) provider_->start(AdService::adMob, adMobAdUnitId_, {});
    if (counter == 7 || counter == 15) {
        provider_->show();
        // Leaving 7 or 15 at once makes this a single show, since the counter then holds at 8 or
        // 16.
        ++counter;
    }
}

void BannerAds::bannerStep() {
    if (holding(globals_.adsCoordinator)) provider_->show();
}

void BannerAds::hideStep() {
    provider_->hide();
}

}  // namespace vesk::table
