#include "screens/GameMenu.h"

#include <functional>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "engine/Button.h"
#include "engine/Lifetime.h"
#include "table/GameParams.h"

namespace vesk::screens {

namespace {

using engine::View;

struct GameButton {
    const char* id;
    const char* labelId;
    const char* label;
    double x, y;  // fractions of the screen's width and height
    int stake;    // 0: no stake to check (the CPU and the free game)
};

constexpr GameButton kCpuButton{"cpuGameBtn", "cpuGame", "cpuGame.png", 0.167, 0.25, 0};
constexpr GameButton kFreeButton{"freeGameBtn", "freeGame", "freeGame.png", 0.167, 0.75, 0};
constexpr GameButton kStakeButtons[] = {
    {"Game5Btn", "Game5", "5Game.png", 0.5, 0.25, 5},
    {"Game15Btn", "Game15", "15Game.png", 0.5, 0.75, 15},
    {"Game45Btn", "Game45", "45Game.png", 0.833, 0.25, 45},
    {"Game100Btn", "Game100", "100Game.png", 0.833, 0.75, 100},
};

class GameMenu final : public engine::Scene {
  public:
    explicit GameMenu(app::App& app) : app_(app) {}

    void enter(engine::SceneContext& ctx, const engine::SceneParams&) override {
        visit_.renew();
        engine::Group& g = ctx.view();
        W_ = app_.globals().screenWidth;
        H_ = app_.globals().screenHeight;
        u_ = app::screenUnitOf(H_);

        g.addImage("greenSquare.png", 0.5 * W_, 0.5 * H_, W_, H_, "background");
        addButton(g, kCpuButton, [this] {
            buttons_.release();
            app_.gotoScene("game", table::GameParams{}.toJson());
        });
        addButton(g, kFreeButton, [this] { gotoWaitingRoom("0"); });
        for (const GameButton& b : kStakeButtons)
            addButton(g, b, [this, stake = b.stake] { checkStake(stake); });

        home_ = g.addImage("Home.png", W_ - 10 * u_, H_ - 10 * u_, 20 * u_, 20 * u_, "homeBtn");
        home_->alpha = 0.5;
        buttons_.addInstant(*home_, [this] { app_.gotoScene("menu"); });
    }

    void exit(engine::SceneContext& ctx) override {
        visit_.end();
        buttons_.clear();
        home_ = nullptr;
        ctx.view().removeAll();
    }

  private:
    void addButton(engine::Group& g, const GameButton& b, std::function<void()> action) {
        const double x = b.x * W_, y = b.y * H_;
        View* plate = g.addImage("gameButtonBG.png", x, y, 68 * u_, 18 * u_, b.id);
        // The label takes no taps of its own: a tap on it reaches the plate beneath.
        g.addImage(b.label, x, y, 60 * u_, 16 * u_, b.labelId);
        // One choice at a time: no tap counts during a button's feedback or while the balance
        // for a stake is being read.
        buttons_.add(*plate, std::move(action));
    }

    void gotoWaitingRoom(const std::string& gameType) {
        buttons_.release();  // stays usable should the scene not open
        app_.gotoScene("waitingRoom", {{"newGame", true}, {"gameType", gameType}});
    }

    void gotoSettings() {
        buttons_.release();
        app_.gotoScene("settings");
    }

    // The stake must be covered by the balance in the ledger, read afresh; nothing is shown
    // meanwhile. A balance that cannot be read counts as short.
    void checkStake(int stake) {
        app::Globals& globals = app_.globals();
        account::computeBalance(app_.store(), app::kDatabase, globals.accountCode,
                                globals.accountBalance,
                                visit_.guard([this, stake](long long balance) {
                                    if (balance >= stake)
                                        gotoWaitingRoom(std::to_string(stake));
                                    else
                                        gotoSettings();
                                }),
                                visit_.guard([this] { gotoSettings(); }), &app_.engine().log());
    }

    app::App& app_;
    // Over once the visit is: a balance that arrives later changes no scene.
    engine::Lifetime visit_;
    engine::Buttons buttons_{app_.engine().transitions(), engine::Buttons::Release::byScreen};
    View* home_ = nullptr;
    double W_ = 0, H_ = 0, u_ = 0;
};

}  // namespace

std::unique_ptr<engine::Scene> makeGameMenu(app::App& app) {
    return std::make_unique<GameMenu>(app);
}

}  // namespace vesk::screens
