#include "screens/GameMenu.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "account/HouseAnnouncement.h"
#include "account/Ledger.h"
#include "app/TableCode.h"
#include "engine/Button.h"
#include "engine/Lifetime.h"
#include "engine/MeasureText.h"
#include "game/GameTypes.h"
#include "table/GameParams.h"
#include "table/ShowText.h"

namespace vesk::screens {

namespace {

using engine::View;

// What a game type that cannot be played now is dimmed to.
constexpr double kUnavailableAlpha = 0.25;

// One button a game type, in three columns of two by slot: the CPU and the free game, then the
// stakes two by two, each column's first one above.
constexpr double kColumns[] = {0.167, 0.5, 0.833};
constexpr double kRows[] = {0.25, 0.75};

// A button's plate is its label's id + "Btn"; the label is "cpuGame" and "freeGame" for the
// games without a stake and "Game" + the stake for the others, its image "5Game.png" for those.
struct GameButton {
    std::string id;
    std::string labelId;
    std::string label;
    double x, y;  // fractions of the screen's width and height
    std::string caption;
};

GameButton buttonOf(const game::GameType& t) {
    std::string labelId = t.staked() ? "Game" + std::string(t.id) : std::string(t.name) + "Game";
    std::string image = t.staked() ? std::string(t.id) + "Game.png" : labelId + ".png";
    std::string caption = !t.live      ? "against the computer"
                          : t.staked() ? "online, for a stake of $" + std::string(t.id)
                                       : "online, free";
    return {labelId + "Btn", labelId, image, kColumns[t.slot / 2], kRows[t.slot % 2], caption};
}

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
        for (const game::GameType& t : game::kGameTypes) {
            if (!t.live) {
                addButton(g, buttonOf(t), [this] {
                    buttons_.release();
                    app_.gotoScene("game", table::GameParams{}.toJson());
                });
            } else if (!t.staked()) {
                addButton(g, buttonOf(t), [this, &t] { gotoWaitingRoom(t.id); });
            } else {
                View* plate = addButton(g, buttonOf(t), [this, &t] { checkHouse(t); });
                stakes_.push_back(StakeButton{plate, buttonOf(t)});
            }
        }
        // On an operator's server the house settles staked games: without it only free ones
        // are offered.
        if (app_.onOperatorServer()) {
            account::readHousePresence(app_.store(), app::kDatabase,
                                       visit_.guard([this](bool present) {
                                           if (!present) showStakesAway();
                                       }));
        }

        buildFriendRow(g);

        // The ring keeps 2u clear of the right and bottom edges, so no screen cuts it.
        home_ = g.addImage("Home.png", W_ - 12 * u_, H_ - 12 * u_, 20 * u_, 20 * u_, "homeBtn");
        home_->alpha = 0.5;
        buttons_.addInstant(*home_, [this] { app_.gotoScene("menu"); });
        table::addTooltip(g, *home_, "Main menu", W_, u_, app_.globals().ios);
        ctx_ = &ctx;
    }

    void exit(engine::SceneContext& ctx) override {
        visit_.end();
        buttons_.clear();
        stakes_.clear();
        stakesAway_ = false;
        privateText_ = joinText_ = nullptr;
        typingCode_ = false;
        home_ = nullptr;
        ctx_ = nullptr;
        ctx.view().removeAll();
    }

    // While a code is typed the keyboard is the code's: Enter joins with six characters, Esc
    // leaves the code (and only then takes the way home), Backspace takes one off.
    bool key(engine::SceneContext&, const engine::KeyPress& press) override {
        if (!typingCode_) return false;
        if (press.key == "return") {
            joinByCode();
        } else if (press.key == "escape") {
            typingCode_ = false;
            showFriendRow("");
        } else if (press.key == "backspace") {
            if (!typedCode_.empty()) typedCode_.pop_back();
            showFriendRow("");
        }
        return true;
    }

    bool text(engine::SceneContext&, const std::string& typed) override {
        if (!typingCode_) return false;
        const char c = app::tableCodeChar(typed);
        if (c == 0) {
            showFriendRow("A table's code has only the letters and digits " +
                          std::string(app::kTableCodeAlphabet));
        } else if (typedCode_.size() == app::kTableCodeLength) {
            showFriendRow("A table's code has six characters");
        } else {
            typedCode_ += c;
            showFriendRow("");
        }
        return true;
    }

  private:
    // Between the two rows of games: a private table (the next game chosen opens one, with a
    // code for a friend) and the way to a friend's table by its code.
    void buildFriendRow(engine::Group& g) {
        const bool ios = app_.globals().ios;
        View* privatePlate = g.addImage("gameButtonBG.png", 0.333 * W_, 0.5 * H_, 64 * u_, 12 * u_,
                                        "privateTableBtn");
        privateText_ = table::showText(app_.engine(), g, "", "privateTable", privatePlate->x,
                                       privatePlate->y, false, u_, ios);
        buttons_.passTapsOn(*privateText_, *privatePlate);
        buttons_.add(*privatePlate, [this] {
            privateTable_ = !privateTable_;
            buttons_.release();
            showFriendRow("");
        });
        View* joinPlate =
            g.addImage("gameButtonBG.png", 0.667 * W_, 0.5 * H_, 64 * u_, 12 * u_, "joinTableBtn");
        joinText_ = table::showText(app_.engine(), g, "", "joinTable", joinPlate->x, joinPlate->y,
                                    false, u_, ios);
        buttons_.passTapsOn(*joinText_, *joinPlate);
        buttons_.add(*joinPlate, [this] {
            buttons_.release();
            if (typingCode_) {
                joinByCode();
                return;
            }
            typingCode_ = true;
            typedCode_.clear();
            showFriendRow("");
        });
        privateTable_ = false;
        typingCode_ = false;
        showFriendRow("");
    }

    // The two plates as they stand; `problem` (when not empty) says under them why a key was
    // refused.
    void showFriendRow(const std::string& problem) {
        if (!privateText_ || !joinText_) return;
        setPlateText(*privateText_, privateTable_ ? "Private table: choose its game"
                                                  : "Private table for a friend");
        std::string code = typedCode_ + std::string(app::kTableCodeLength - typedCode_.size(), '_');
        setPlateText(*joinText_, typingCode_ ? "Code: " + code : "Join a friend by code");
        engine::Group& g = *dynamic_cast<engine::Group*>(privateText_->parent());
        engine::Text* p = table::showText(app_.engine(), g, problem, "friendTableProblem", 0.5 * W_,
                                          0.5 * H_ + 10 * u_, false, u_, app_.globals().ios);
        p->fontSize = std::round(p->fontSize * 0.7);
        engine::measureText(*p);
    }

    void setPlateText(engine::Text& t, const std::string& text) {
        t.text = text;
        t.fontSize = std::round(4.5 * u_);
        engine::measureText(t);
    }

    void joinByCode() {
        if (typedCode_.size() != app::kTableCodeLength) {
            showFriendRow("A table's code has six characters");
            return;
        }
        typingCode_ = false;
        buttons_.release();
        app_.gotoScene("waitingRoom", {{"newGame", true}, {"tableCode", typedCode_}});
    }

    View* addButton(engine::Group& g, const GameButton& b, std::function<void()> action) {
        const double x = b.x * W_, y = b.y * H_;
        View* plate = g.addImage("gameButtonBG.png", x, y, 68 * u_, 18 * u_, b.id);
        // The label takes no taps of its own: a tap on it reaches the plate beneath.
        g.addImage(b.label, x, y, 60 * u_, 16 * u_, b.labelId);
        // Beneath it, in words, what kind of game it is.
        engine::Text* caption = table::showText(app_.engine(), g, b.caption, b.labelId + "Caption",
                                                x, y + 13 * u_, false, u_, app_.globals().ios);
        caption->fontSize = std::round(caption->fontSize * 0.75);
        engine::measureText(*caption);
        // One choice at a time: no tap counts during a button's feedback or while the balance
        // for a stake is being read.
        buttons_.add(*plate, std::move(action));
        return plate;
    }

    // The stake buttons dimmed, their captions saying why; a tap on one does nothing.
    void showStakesAway() {
        if (!ctx_ || stakesAway_) return;
        stakesAway_ = true;
        engine::Group& g = ctx_->view();
        for (const StakeButton& s : stakes_) {
            s.plate->alpha = kUnavailableAlpha;
            if (View* label = g.find(s.button.labelId)) label->alpha = kUnavailableAlpha;
            engine::Text* caption =
                table::showText(app_.engine(), g, "not offered now: the house is not answering",
                                s.button.labelId + "Caption", s.button.x * W_,
                                s.button.y * H_ + 13 * u_, false, u_, app_.globals().ios);
            caption->fontSize = std::round(caption->fontSize * 0.75);
            engine::measureText(*caption);
        }
    }

    // A stake is taken and settled by the house on an operator's server: asked again at the
    // tap, since the entry's answer may be old.
    void checkHouse(const game::GameType& type) {
        if (!app_.onOperatorServer()) {
            checkStake(type);
            return;
        }
        if (stakesAway_) {
            buttons_.release();
            return;
        }
        account::readHousePresence(app_.store(), app::kDatabase,
                                   visit_.guard([this, &type](bool present) {
                                       if (present) {
                                           checkStake(type);
                                           return;
                                       }
                                       showStakesAway();
                                       buttons_.release();
                                   }));
    }

    void gotoWaitingRoom(const std::string& gameType) {
        buttons_.release();  // stays usable should the scene not open
        nlohmann::json params{{"newGame", true}, {"gameType", gameType}};
        if (privateTable_) params["privateTable"] = true;
        app_.gotoScene("waitingRoom", params);
    }

    void gotoSettings() {
        buttons_.release();
        app_.gotoScene("settings");
    }

    // A stake the balance does not cover says so, then the settings screen opens, where the
    // account is funded. The buttons stay refused meanwhile; home still leaves.
    void stakeNotCovered(const std::string& message) {
        if (!ctx_) return;
        engine::Text* t = table::showText(app_.engine(), ctx_->view(), message, "stakeNotCovered",
                                          0.5 * W_, 0.5 * H_, false, u_, app_.globals().ios);
        t->fontSize = std::round(t->fontSize * 0.85);
        engine::measureText(*t);
        ctx_->after(kShortStakeMs, [this] { gotoSettings(); });
    }

    // The stake must be covered by the balance in the ledger, read afresh; nothing is shown
    // meanwhile. A balance that cannot be read counts as short.
    void checkStake(const game::GameType& type) {
        app::Globals& globals = app_.globals();
        account::computeBalance(
            app_.store(), app::kDatabase, globals.accountCode, globals.accountBalance,
            visit_.guard([this, &type](long long balance) {
                if (balance >= type.stake) {
                    gotoWaitingRoom(type.id);
                } else {
                    stakeNotCovered("Your balance of $" + std::to_string(balance) +
                                    " does not cover the $" + std::string(type.id) +
                                    " stake: add funds in the settings");
                }
            }),
            visit_.guard([this, &type] {
                stakeNotCovered("Your balance could not be read, so the $" + std::string(type.id) +
                                " stake is not covered: see the settings");
            }),
            &app_.engine().log());
    }

    app::App& app_;
    // Over once the visit is: a balance that arrives later changes no scene.
    engine::Lifetime visit_;
    engine::Buttons buttons_{app_.engine().transitions(), engine::Buttons::Release::byScreen};
    View* home_ = nullptr;
    engine::Text* privateText_ = nullptr;
    engine::Text* joinText_ = nullptr;
    bool privateTable_ = false;
    bool typingCode_ = false;
    std::string typedCode_;
    engine::SceneContext* ctx_ = nullptr;
    struct StakeButton {
        View* plate;
        GameButton button;
    };
    std::vector<StakeButton> stakes_;
    bool stakesAway_ = false;
    double W_ = 0, H_ = 0, u_ = 0;
};

}  // namespace

std::unique_ptr<engine::Scene> makeGameMenu(app::App& app) {
    return std::make_unique<GameMenu>(app);
}

}  // namespace vesk::screens
