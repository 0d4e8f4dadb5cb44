#include "screens/Statistics.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/Button.h"
#include "game/GameTypes.h"
#include "screens/Glyphs.h"
#include "table/ShowText.h"

namespace vesk::screens {

namespace {

// Each game type's column centre, by its slot, from the table's left edge in units.
constexpr std::array<double, game::kGameTypeCount> kColumnCentres{43, 71, 100, 128, 157, 185};
// The home button's centre from the right and bottom edges: its ring keeps 2u clear of both.
constexpr double kHomeInset = 12;

class Statistics final : public engine::Scene {
  public:
    explicit Statistics(app::App& app) : app_(app) {}

    void enter(engine::SceneContext& ctx, const engine::SceneParams&) override {
        engine::Group& g = ctx.view();
        const app::Globals& globals = app_.globals();
        const double W = globals.screenWidth;
        const double H = globals.screenHeight;
        const double u = app::screenUnitOf(H);
        const double x0 = (W - 200 * u) / 2;
        const double y0 = (H - 103 * u) / 2;

        g.addRect(0.5 * W, 0.5 * H, W, H, kBackgroundColour, "background");
        g.addImage("statisticsHeader.png", W / 2, y0 + 6.5 * u, 200 * u, 12.8 * u, "headerText");
        g.addImage("statisticsColumn.png", x0 + 14.5 * u, y0 + 58 * u, 28.5 * u, 90 * u,
                   "headerText");
        for (const game::GameType& t : game::kGameTypes) {
            const app::GameCounters c = app::countersOf(t.slot);
            const int started = globals.*c.started;
            const int won = globals.*c.won;
            const double cx = x0 + kColumnCentres[t.slot] * u;
            // The glyphs are named as the counters are. Every figure of a column ends at one
            // right edge, where its heading ends too (statisticsHeader.svg): the edge of a count
            // of seven places without thousands centred on the column (a comma is narrower than
            // the blank it stands for).
            const std::string prefix = t.counterPrefix();
            const double right = cx + glyphRowWidth(amountGlyphs(0), u) / 2;
            auto flushRight = [&](const std::vector<std::string>& files, const std::string& id,
                                  double y) {
                showGlyphRow(g, files, id, right - glyphRowWidth(files, u) / 2, y, u);
            };
            flushRight(amountGlyphs(started), prefix + "PlayedCount", y0 + 31 * u);
            flushRight(amountGlyphs(won), prefix + "WonCount", y0 + 61 * u);
            flushRight(percentGlyphs(shareWon(won, started)), prefix + "WonPer", y0 + 91 * u);
        }
        showRecords(g, globals, W, y0 + 103 * u, u);
        home_ = g.addImage("Home.png", W - kHomeInset * u, H - kHomeInset * u, 20 * u, 20 * u,
                           "homeBtn");
        home_->alpha = 0.5;
        buttons_.addInstant(*home_, [this] { app_.gotoScene("menu"); });
        table::addTooltip(g, *home_, "Main menu", W, u, app_.globals().ios);
    }

    void exit(engine::SceneContext& ctx) override {
        buttons_.clear();
        home_ = nullptr;
        ctx.view().removeAll();
    }

  private:
    // Under the table, the player's records: one line for each level of the CPU, one for the
    // live games together.
    void showRecords(engine::Group& g, const app::Globals& globals, double W, double top,
                     double u) {
        const std::string& font = table::textFont(globals.ios);
        const char* const names[] = {"CPU Easy", "CPU Normal", "CPU Hard"};
        app::PlayerRecord live;
        int line = 0;
        const auto& keys = app::recordKeys();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto it = globals.records.find(keys[i]);
            const app::PlayerRecord r =
                it == globals.records.end() ? app::PlayerRecord{} : it->second;
            if (i >= 3) {
                addUp(live, r);
                continue;
            }
            g.addText(recordLine(names[i], r), font, 3.6 * u, W / 2, top + (2.6 + 4.8 * line) * u,
                      table::kTextColour, "record" + std::to_string(line + 1));
            ++line;
        }
        g.addText(recordLine("Live", live), font, 3.6 * u, W / 2, top + (2.6 + 4.8 * line) * u,
                  table::kTextColour, "record" + std::to_string(line + 1));
    }

    static void addUp(app::PlayerRecord& sum, const app::PlayerRecord& r) {
        sum.handsPlayed += r.handsPlayed;
        sum.handsWon += r.handsWon;
        sum.knocks += r.knocks;
        sum.veskHands += r.veskHands;
        sum.undercutsGiven += r.undercutsGiven;
        sum.undercutsTaken += r.undercutsTaken;
        sum.bestGame = std::max(sum.bestGame, r.bestGame);
        sum.currentStreak = std::max(sum.currentStreak, r.currentStreak);
        sum.longestStreak = std::max(sum.longestStreak, r.longestStreak);
    }

    app::App& app_;
    engine::Buttons buttons_{app_.engine().transitions()};
    engine::View* home_ = nullptr;
};

}  // namespace

std::string recordLine(const std::string& name, const app::PlayerRecord& r) {
    auto n = [](int v) { return std::to_string(v); };
    return name + ": hands " + n(r.handsWon) + " won of " + n(r.handsPlayed) + ", knocks " +
           n(r.knocks) + ", Vesk " + n(r.veskHands) + ", undercuts " + n(r.undercutsGiven) +
           " given, " + n(r.undercutsTaken) + " taken, best game +" + n(r.bestGame) + ", streak " +
           n(r.currentStreak) + " (longest " + n(r.longestStreak) + ")";
}

double shareWon(int won, int started) {
    if (started <= 0) return 0;
    return 100.0 * won / started;
}

std::unique_ptr<engine::Scene> makeStatistics(app::App& app) {
    return std::make_unique<Statistics>(app);
}

}  // namespace vesk::screens
