/*
 * Builds the menu out of images, card views and labelled round buttons, and runs the card
 * animation behind them. Entering lays down the background and title, then the 52 cards, then the
 * labels and buttons, so the buttons lie above the cards. A timer calls fadeNextCard, which walks
 * through the cards twice, once to show them and once to hide them. The buttons either change the
 * scene or open the leaderboards. Leaving stops the timer before the cards it works on are
 * dropped.
 */
#include "screens/MainMenu.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/Button.h"
#include "engine/MeasureText.h"
#include "screens/Leaderboards.h"
#include "table/CardView.h"
#include "table/GameParams.h"
#include "table/ShowText.h"

namespace vesk::screens {

namespace {

using engine::Group;
using engine::Tween;
using engine::View;

class MainMenu final : public engine::Scene {
  public:
    explicit MainMenu(app::App& app) : app_(app) {}

    void enter(engine::SceneContext& ctx, const engine::SceneParams&) override {
        ctx_ = &ctx;
        Group& g = ctx.view();
        const double W = app_.globals().screenWidth;
        const double H = app_.globals().screenHeight;
        const double u = app::screenUnitOf(H);

        g.addImage("greenSquare.png", 0.5 * W, 0.5 * H, W, H, "background");
        // The two card backs mirror each other: their x values, 0.25W - 40u and 0.75W + 40u, add
        // up to W. Each stands midway between the screen's edge and the end of the 160u wide
        // title.
        g.addImage("cardBackside.png", 0.25 * (W - 160 * u), 0.2 * H, 20 * u, 32 * u, "card1");
        g.addImage("vesk.png", 0.5 * W, 0.2 * H, 160 * u, 40 * u, "titleLogo");
        g.addImage("cardBackside.png", 0.75 * W + 40 * u, 0.2 * H, 20 * u, 32 * u, "card2")
            ->rotation = 180;

        cards_.clear();
        for (int n = 1; n <= 52; ++n) {
            Group* card = table::addCardView(
                g, n, u,
                app_.globals().fourColourDeck ? game::DeckColours::four : game::DeckColours::two);
            int s = game::suitOf(n);
            int r = game::rankOf(n);
            // Each suit starts a fifth of the screen's width after the one before; within a suit
            // each rank lies 4u further right and 6u lower, so the cards overlap in a slanting
            // fan.
            card->x = 0.2 * s * W + 4 * r * u;
            card->y = 0.2 * H + 20 * u + 6 * (r - 1) * u;
            card->alpha = 0;
            table::cardBack(*card)->alpha = 0;  // the faces show
            cards_.push_back(card);
        }

        // Has to be set before the first label, which takes its distance and text size from it.
        u_ = u;
        // The icons say nothing by themselves: each circle has its name beneath it.
        label(g, "newGame", "New game", 0.25 * W, 0.5 * H, 45 * u);
        label(g, "resume", "Resume", 0.25 * W, 0.8 * H, 45 * u);
        label(g, "statistics", "Statistics", 0.5 * W, 0.5 * H, 50 * u);
        // The wording is settled on entry. The button stays in place without a network, but
        // showLeaderboards then returns at once.
        label(g, "leaderboard",
              app_.globals().gameNetworkIsOK ? "Leaderboards"
                                             : "Leaderboards: no game network signed in",
              0.5 * W, 0.8 * H, 45 * u);
        label(g, "settings", "Settings", 0.75 * W, 0.5 * H, 45 * u);
        label(g, "info", "Help", 0.75 * W, 0.8 * H, 45 * u);
        addButton(g, "newGameBtn", "newGame", "starNewGame.png", 0.25 * W, 0.5 * H, 45 * u,
                  0.49 * H, 42 * u, [this] { app_.gotoScene("gameMenu"); });
        // Opens the same scene as a new game does, with `newGame` false in its parameters.
        addButton(g, "resumeBtn", "resume", "arrowResume.png", 0.25 * W, 0.8 * H, 45 * u, 0.8 * H,
                  32 * u,
                  [this] { app_.gotoScene("game", table::GameParams{.newGame = false}.toJson()); });
        addButton(g, "statisticsBtn", "statistics", "statistics.png", 0.5 * W, 0.5 * H, 50 * u,
                  0.5 * H, 40 * u, [this] { app_.gotoScene("statistics"); });
        addButton(g, "leaderboardBtn", "leaderboard", "leaderboard.png", 0.5 * W, 0.8 * H, 45 * u,
                  0.78 * H, 40 * u, [this] { showLeaderboards(app_); });
        addButton(g, "settingsBtn", "settings", "settings.png", 0.75 * W, 0.5 * H, 45 * u, 0.48 * H,
                  40 * u, [this] { app_.gotoScene("settings"); });
        addButton(g, "infoBtn", "info", "info.png", 0.75 * W, 0.8 * H, 45 * u, 0.8 * H, 40 * u,
                  [this] { app_.gotoScene("info"); });

        fadeStep_ = 0;
        // 104 runs are two passes over the 52 cards. fadeNextCard has no end test of its own, so
        // this count is what ends the animation.
        fadeTimer_ = ctx.startTimer(100, 104, [this](int) { fadeNextCard(); });
    }

    void exit(engine::SceneContext& ctx) override {
        // The timer goes first: a step after `cards_` is cleared would index an empty vector.
        ctx.cancelTimer(fadeTimer_);
        buttons_.clear();
        cards_.clear();
        ctx.view().removeAll();
        ctx_ = nullptr;
    }

  private:
    void fadeNextCard() {
        // Steps 0 to 51 bring cards 0 to 51 up to 0.15; step 52 is card 0 again (52 % 52) and
        // starts taking them back to 0.
        Group* card = cards_[static_cast<std::size_t>(fadeStep_ % 52)];
        double target = fadeStep_ < 52 ? 0.15 : 0.0;
        app_.engine().transitions().to(*card, Tween{.alpha = target, .timeMs = 100});
        ++fadeStep_;
    }

    void addButton(Group& g, const char* id, const char* iconId, const char* icon, double cx,
                   double cy, double size, double iconY, double iconSize,
                   std::function<void()> action) {
        engine::Image* circle = g.addImage("whiteCircle.png", cx, cy, size, size, id);
        // Must match `restAlpha` below, or the circle would look different after its first press.
        circle->alpha = 0.1;
        engine::Image* iconView = g.addImage(icon, cx, iconY, iconSize, iconSize, iconId);
        buttons_.add(*circle, std::move(action),
                     engine::PressLook{.pressedAlpha = 0.2, .restAlpha = 0.1});
        // Some icons stand a little higher than their circle and reach past its top: a tap on
        // any part of the icon is the circle's.
        buttons_.passTapsOn(*iconView, *circle);
    }

    // The name of a circle, just beneath it; "newGame" gives "newGameLabel".
    void label(Group& g, const std::string& iconId, const std::string& text, double cx, double cy,
               double size) {
        // For a 45u circle the name is centred 26u below the circle's centre: 22.5u of radius and
        // 3.5u of gap.
        engine::Text* t = table::showText(app_.engine(), g, text, iconId + "Label", cx,
                                          cy + size / 2 + 3.5 * u_, false, u_, app_.globals().ios);
        t->fontSize = std::round(t->fontSize * 0.7);
        // The text was laid out at the larger size, so it is measured again after the font
        // shrinks.
        engine::measureText(*t);
    }

    app::App& app_;
    double u_ = 0;
    engine::SceneContext* ctx_ = nullptr;
    std::vector<Group*> cards_;
    // Takes the transitions from `app_`, which therefore has to be declared first.
    engine::Buttons buttons_{app_.engine().transitions()};
    int fadeStep_ = 0;
    engine::TimerId fadeTimer_ = 0;
};

}  // namespace

std::unique_ptr<engine::Scene> makeMainMenu(app::App& app) {
    return std::make_unique<MainMenu>(app);
}

}  // namespace vesk::screens
