#include "screens/Settings.h"

#include <cmath>
#include <string>
#include <vector>

#include "account/HouseAnnouncement.h"
#include "account/Ledger.h"
#include "app/DisplayName.h"
#include "engine/Button.h"
#include "engine/Lifetime.h"
#include "engine/MeasureText.h"
#include "screens/Glyphs.h"
#include "table/ShowText.h"

namespace vesk::screens {

namespace {

using engine::Tween;
using engine::View;

// The switch's sounds go where the table's sounds go: one channel, a new sound cuts the last.
constexpr int kSoundChannel = 2;
// What an offer that cannot be taken now is dimmed to.
constexpr double kUnavailableAlpha = 0.25;

struct FundingButton {
    const char* id;
    const char* label;
    const char* image;
    double y;  // fraction of the screen's height
    int amount;
};

// The player's options, in a column between the account and the money: a caption, and under it
// a plate showing the current choice; a tap on the plate takes the next choice. Each choice has
// its own label; only the current one is shown.
struct OptionRow {
    const char* id;                    // the plate's id; the caption is id + "Label"
    const char* caption;               // its image
    double y;                          // fraction of the screen's height
    std::vector<const char*> choices;  // the labels' images, in the order a tap goes through
};

const std::vector<OptionRow>& optionRows() {
    static const std::vector<OptionRow> rows = {
        {"cpuLevel", "cpuLevel.png", 0.2, {"levelEasy.png", "levelNormal.png", "levelHard.png"}},
        {"turnClock", "turnClock.png", 0.4, {"clockTimed.png", "clockRelaxed.png"}},
        {"deckColours", "deckColours.png", 0.6, {"twoColours.png", "fourColours.png"}},
        {"animationSpeed", "animationSpeed.png", 0.8, {"speedNormal.png", "speedFast.png"}},
    };
    return rows;
}

// Which choice of a row the player's options hold, and the options with another choice.
int choiceOf(const app::Globals& g, std::size_t row) {
    switch (row) {
        case 0:
            return static_cast<int>(g.cpuLevel);
        case 1:
            return g.relaxedClock ? 1 : 0;
        case 2:
            return g.fourColourDeck ? 1 : 0;
        default:
            return g.fastAnimations ? 1 : 0;
    }
}

void choose(app::Globals& g, std::size_t row, int choice) {
    switch (row) {
        case 0:
            g.cpuLevel = static_cast<game::CpuLevel>(choice);
            break;
        case 1:
            g.relaxedClock = choice == 1;
            break;
        case 2:
            g.fourColourDeck = choice == 1;
            break;
        default:
            g.fastAnimations = choice == 1;
            break;
    }
}

constexpr FundingButton kFundingButtons[] = {
    {"10", "usd10", "usd10.png", 0.3333, 10},
    {"50", "usd50", "usd50.png", 0.5, 50},
    {"100", "usd100", "usd100.png", 0.6666, 100},
};

class Settings final : public engine::Scene, public SettingsScreen {
  public:
    Settings(app::App& app, std::shared_ptr<SettingsAccountFlows> flows)
        : app_(app), flows_(flows ? std::move(flows) : std::make_shared<SettingsAccountFlows>()) {}

    void enter(engine::SceneContext& ctx, const engine::SceneParams&) override {
        ctx_ = &ctx;
        visit_.renew();
        houseAway_ = false;
        engine::Audio& audio = app_.engine().audio();
        app::Globals& globals = app_.globals();

        // The sound switch plays its sounds from the first tap, and it shows the settings file as
        // it stands now, since an earlier visit may have written it.
        bell_ = audio.load("bell.wav");
        wrongMove_ = audio.load("wrongMove.wav");
        app::loadSettings(app_.localFiles());

        W_ = globals.screenWidth;
        H_ = globals.screenHeight;
        u_ = app::screenUnitOf(H_);
        const double W = W_, H = H_, u = u_;
        engine::Group& g = ctx.view();

        // Views added later lie above earlier ones: the background and the fixed rows go first.
        g.addRect(0.5 * W, 0.5 * H, W, H, kBackgroundColour, "background");
        g.addImage("sound.png", 0.25 * W, 0.25 * H - 10 * u, 60 * u, 16 * u, "soundLabel");
        soundOn_ =
            g.addImage("check.png", 0.25 * W, 0.25 * H + 10 * u, 13.6 * u, 13.6 * u, "soundOn");
        soundOff_ =
            g.addImage("x.png", 0.25 * W, 0.25 * H + 10 * u, 13.6 * u, 13.6 * u, "soundOff");
        soundOn_->alpha = globals.soundOn ? 1 : 0;
        soundOff_->alpha = globals.soundOn ? 0 : 1;
        g.addImage("accountCode.png", 0.25 * W, 0.5 * H - 10 * u, 100 * u, 16 * u,
                   "accountCodeLabel");
        showGlyphRow(g, accountCodeGlyphs(globals.accountCode), "userAccountCode", 0.25 * W,
                     0.5 * H + 10 * u, u);
        // The ring keeps 2u clear of the right and bottom edges, so no screen cuts it.
        home_ = g.addImage("Home.png", W - 17 * u, H - 17 * u, 30 * u, 30 * u, "homeBtn");
        home_->alpha = 0.5;
        g.addImage("balance.png", 0.25 * W, 0.75 * H - 10 * u, 60 * u, 16 * u, "balanceLabel");

        // The ledger is asked as soon as the balance caption stands, so its answer comes early.
        startBalance();

        // The money buttons and the wait overlay exist from the start but stay invisible until the
        // money flows offer them.
        g.addImage("addFunds.png", 0.75 * W, 0.25 * H - 10 * u, 60 * u, 16 * u, "addFunds");
        funding_.clear();
        fundingLabels_.clear();
        for (const FundingButton& b : kFundingButtons) {
            View* plate = g.addImage("gameButtonBG.png", 0.75 * W, b.y * H, 50 * u, 20 * u, b.id);
            View* label = g.addImage(b.image, 0.75 * W, b.y * H, 60 * u, 16 * u, b.label);
            plate->alpha = 0;
            label->alpha = 0;
            funding_.push_back(plate);
            fundingLabels_.push_back(label);
            // The flows show the press themselves, once they know the tap may start anything.
            buttons_.addInstant(*plate, [this, plate, amount = b.amount] {
                if (houseAway_ || flows_->paymentPending()) return;
                flows_->fundingTapped(*this, *plate, amount);
            });
            // The label is wider than its button: a tap on any part of it is the button's.
            buttons_.passTapsOn(*label, *plate);
        }
        withdraw_ = g.addImage("gameButtonBG.png", 0.25 * W, H - 12 * u, 90 * u, 16 * u,
                               "withdrawBalanceBtn");
        withdrawLabel_ = g.addImage("withdrawBalance.png", 0.25 * W, H - 12 * u, 80 * u, 12 * u,
                                    "withdrawBalance");
        withdraw_->alpha = 0;
        withdrawLabel_->alpha = 0;
        buildOptions(g);
        buildNameRow(g);
        waitBackground_ = g.addRect(0.5 * W, 0.5 * H, W, H, kBackgroundColour, "pleaseWaitBG");
        wait_ = g.addImage("pleaseWait.png", 0.5 * W, 0.5 * H, 160 * u, 40 * u, "pleaseWait");
        waitBackground_->alpha = 0;
        wait_->alpha = 0;

        buttons_.addInstant(*soundOn_, [this] { toggleSound(); });
        buttons_.addInstant(*soundOff_, [this] { toggleSound(); });
        buttons_.addInstant(*withdraw_, [this] {
            if (!houseAway_) flows_->withdrawTapped(*this, *withdraw_);
        });
        buttons_.addInstant(*home_, [this] {
            if (flows_->paymentPending()) return;
            app_.gotoScene("menu");
        });
        const bool ios = app_.globals().ios;
        table::addTooltip(g, *home_, "Main menu", W, u, ios);
        table::addTooltip(g, *soundOn_, "Sound on: click to turn it off", W, u, ios);
        table::addTooltip(g, *soundOff_, "Sound off: click to turn it on", W, u, ios);

        // Only with every view in place may the money flows take over; the funding buttons fade in.
        flows_->screenEntered(*this);
        auto& transitions = app_.engine().transitions();
        for (std::size_t i = 0; i < funding_.size(); ++i) {
            transitions.to(*funding_[i], Tween{.alpha = 1.0});
            transitions.to(*fundingLabels_[i], Tween{.alpha = 1.0});
        }
        // On an operator's server only the house moves money: without it nothing here can be
        // done, and the screen says so rather than start what cannot finish.
        if (app_.onOperatorServer()) {
            account::readHousePresence(app_.store(), app::kDatabase,
                                       visit_.guard([this](bool present) {
                                           if (!present) showHouseAway();
                                       }));
        }
    }

    void exit(engine::SceneContext& ctx) override {
        visit_.end();
        // A name being typed when the screen is left is kept, as the player sees it.
        if (editingName_) finishName();
        app::saveSettings(app_.localFiles());
        engine::Audio& audio = app_.engine().audio();
        audio.free(bell_);
        audio.free(wrongMove_);
        bell_ = wrongMove_ = 0;
        flows_->screenLeft(*this);
        buttons_.clear();
        funding_.clear();
        fundingLabels_.clear();
        options_.clear();
        namePlate_ = nullptr;
        nameText_ = nullptr;
        ctx.view().removeAll();
        soundOn_ = soundOff_ = withdraw_ = withdrawLabel_ = waitBackground_ = wait_ = home_ =
            nullptr;
        ctx_ = nullptr;
    }

    // While the name is being typed the keyboard is the name's: Enter keeps it, Esc leaves the
    // name as it was, Backspace takes the last character off.
    bool key(engine::SceneContext&, const engine::KeyPress& press) override {
        if (!editingName_) return false;
        if (press.key == "return") {
            finishName();
        } else if (press.key == "escape") {
            editingName_ = false;
            showName("");
        } else if (press.key == "backspace") {
            app::eraseLastChar(typedName_);
            showName("");
        }
        return true;
    }

    bool text(engine::SceneContext&, const std::string& typed) override {
        if (!editingName_) return false;
        switch (app::typeInto(typedName_, typed)) {
            case app::Typed::taken:
                showName("");
                break;
            case app::Typed::tooLong:
                playSound(wrongMove_);
                showName("A name has at most 16 characters");
                break;
            case app::Typed::refused:
                playSound(wrongMove_);
                showName("That character cannot be in a name");
                break;
        }
        return true;
    }

    // What the account flows get to work with.
    app::App& app() override { return app_; }
    engine::SceneContext& context() override { return *ctx_; }
    engine::Group& root() override { return ctx_->view(); }

    void showBalance() override {
        // The seven places keep their blanks, but the digits themselves stand centred under
        // the caption: the row moves left by half the width of its leading blanks.
        const std::vector<std::string> files = amountGlyphs(app_.globals().accountBalance);
        showGlyphRow(root(), files, "accountBalance", 0.25 * W_ - leadingBlanksWidth(files, u_) / 2,
                     0.75 * H_ + 10 * u_, u_);
    }

    void showWaitOverlay() override { fadeOverlay(1.0); }
    void hideWaitOverlay() override { fadeOverlay(0.0); }

    void showWithdrawButton() override { fadeWithdraw(1.0); }
    void hideWithdrawButton() override { fadeWithdraw(0.0); }

    void pressFeedback(View& button, std::function<void()> then) override {
        engine::pressFeedback(app_.engine().transitions(), button, engine::PressLook{},
                              std::move(then));
    }

  private:
    void startBalance() {
        app::Globals& globals = app_.globals();
        account::computeBalance(app_.store(), app::kDatabase, globals.accountCode,
                                globals.accountBalance, visit_.guard([this](long long balance) {
                                    showBalance();
                                    if (!houseAway_) flows_->balanceComputed(*this, balance);
                                }),
                                visit_.guard([this] {
                                    // `accountBalance` stayed 0: the row shows 0 and nothing more
                                    // is offered.
                                    showBalance();
                                }),
                                &app_.engine().log());
    }

    // Funding and withdrawal are shown as unavailable: the funding buttons dimmed and deaf,
    // no withdraw offer, and two lines where the withdrawal's own lines would stand.
    void showHouseAway() {
        houseAway_ = true;
        auto& transitions = app_.engine().transitions();
        for (std::size_t i = 0; i < funding_.size(); ++i) {
            transitions.to(*funding_[i], Tween{.alpha = kUnavailableAlpha});
            transitions.to(*fundingLabels_[i], Tween{.alpha = kUnavailableAlpha});
        }
        fadeWithdraw(0.0);
        const bool ios = app_.globals().ios;
        table::showText(app_.engine(), root(),
                        "Funding and withdrawal are unavailable:", "noHouseLine1", 0.5 * W_,
                        H_ - 16 * u_, true, u_, ios);
        table::showText(app_.engine(), root(), "the house is not answering just now",
                        "noHouseLine2", 0.5 * W_, H_ - 8 * u_, true, u_, ios);
    }

    void buildOptions(engine::Group& g) {
        const double x = 0.5 * W_ + 4 * u_, u = u_;
        options_.clear();
        for (std::size_t r = 0; r < optionRows().size(); ++r) {
            const OptionRow& row = optionRows()[r];
            const double y = row.y * H_;
            g.addImage(row.caption, x, y - 8 * u, 48 * u, 12.8 * u, std::string(row.id) + "Label");
            Option option;
            option.plate = g.addImage("gameButtonBG.png", x, y + 6 * u, 44 * u, 14 * u, row.id);
            const int current = choiceOf(app_.globals(), r);
            for (std::size_t c = 0; c < row.choices.size(); ++c) {
                View* label = g.addImage(row.choices[c], x, y + 6 * u, 42 * u, 11.2 * u,
                                         std::string(row.id) + "Choice" + std::to_string(c + 1));
                label->alpha = static_cast<int>(c) == current ? 1 : 0;
                buttons_.passTapsOn(*label, *option.plate);
                option.labels.push_back(label);
            }
            buttons_.add(*option.plate, [this, r] { nextChoice(r); });
            options_.push_back(std::move(option));
        }
    }

    // The name the opponent sees, beside the money: a caption, and a plate showing the name (or
    // that there is none); a tap on the plate starts typing, another keeps what was typed.
    void buildNameRow(engine::Group& g) {
        const double x = 0.75 * W_, u = u_;
        const bool ios = app_.globals().ios;
        engine::Text* caption = table::showText(app_.engine(), g, "", "displayNameLabel", x,
                                                0.8 * H_ - 5 * u, false, u, ios);
        caption->fontSize = std::round(4 * u);
        namePlate_ =
            g.addImage("gameButtonBG.png", x, 0.8 * H_ + 5 * u, 60 * u, 12 * u, "displayName");
        nameText_ = table::showText(app_.engine(), g, "", "displayNameText", x, namePlate_->y,
                                    false, u, ios);
        buttons_.passTapsOn(*nameText_, *namePlate_);
        buttons_.add(*namePlate_, [this] {
            if (editingName_) {
                finishName();
                return;
            }
            editingName_ = true;
            typedName_ = app_.globals().displayName;
            showName("");
        });
        editingName_ = false;
        showName("");
    }

    // The caption and the plate as they stand; `problem` (when not empty) takes the caption's
    // place to say why a character was refused.
    void showName(const std::string& problem) {
        if (!ctx_ || !namePlate_ || !nameText_) return;
        engine::Group& g = ctx_->view();
        const std::string& name = app_.globals().displayName;
        std::string caption =
            editingName_ ? "Type a name; Enter keeps it" : "Your name for opponents";
        if (!problem.empty()) caption = problem;
        std::string shown = editingName_   ? typedName_ + "_"
                            : name.empty() ? "None: your code is shown"
                                           : name;
        if (auto* label = dynamic_cast<engine::Text*>(g.find("displayNameLabel"))) {
            label->text = caption;
            engine::measureText(*label);
        }
        engine::Text& t = *nameText_;
        t.text = shown;
        t.fontSize = std::round(4.5 * u_);
        engine::measureText(t);
        // Sixteen wide letters are wider than the plate: the text is made smaller to fit.
        const double room = namePlate_->width - 4 * u_;
        if (t.width > room) {
            t.fontSize = std::floor(t.fontSize * room / t.width);
            engine::measureText(t);
        }
    }

    // What was typed becomes the name (spaces at the ends off; nothing left: no name).
    void finishName() {
        editingName_ = false;
        app_.globals().displayName = app::finishedName(typedName_);
        typedName_.clear();
        playSound(bell_);
        showName("");
    }

    void playSound(engine::SoundId sound) {
        if (!app_.globals().soundOn) return;
        engine::Audio& audio = app_.engine().audio();
        audio.stop(kSoundChannel);
        audio.play(sound, kSoundChannel);
    }

    // The row's next choice is shown and held in `globals`; it reaches the settings file when
    // the screen is left, as the sound switch does.
    void nextChoice(std::size_t r) {
        app::Globals& globals = app_.globals();
        Option& option = options_[r];
        const int count = static_cast<int>(option.labels.size());
        const int next = (choiceOf(globals, r) + 1) % count;
        choose(globals, r, next);
        for (int c = 0; c < count; ++c)
            option.labels[static_cast<std::size_t>(c)]->alpha = c == next ? 1 : 0;
        if (globals.soundOn) {
            engine::Audio& audio = app_.engine().audio();
            audio.stop(kSoundChannel);
            audio.play(bell_, kSoundChannel);
        }
    }

    void toggleSound() {
        app::Globals& globals = app_.globals();
        engine::Audio& audio = app_.engine().audio();
        audio.stop(kSoundChannel);
        if (globals.soundOn) {
            fade(soundOnFade_, *soundOn_, 0.0);
            fade(soundOffFade_, *soundOff_, 1.0);
            audio.play(wrongMove_, kSoundChannel);
        } else {
            fade(soundOnFade_, *soundOn_, 1.0);
            fade(soundOffFade_, *soundOff_, 0.0);
            audio.play(bell_, kSoundChannel);
        }
        globals.soundOn = !globals.soundOn;
    }

    // A new fade of a view takes over from the one still running, from where it stands.
    void fade(engine::TransitionId& running, View& view, double alpha) {
        auto& transitions = app_.engine().transitions();
        transitions.cancel(running);
        running = transitions.to(view, Tween{.alpha = alpha});
    }

    void fadeOverlay(double alpha) {
        waitBackground_->toFront();
        wait_->toFront();
        fade(waitBackgroundFade_, *waitBackground_, alpha);
        fade(waitFade_, *wait_, alpha);
    }

    void fadeWithdraw(double alpha) {
        fade(withdrawFade_, *withdraw_, alpha);
        fade(withdrawLabelFade_, *withdrawLabel_, alpha);
    }

    app::App& app_;
    engine::Buttons buttons_{app_.engine().transitions()};
    std::shared_ptr<SettingsAccountFlows> flows_;
    engine::SceneContext* ctx_ = nullptr;
    // An operator's server whose house has not announced itself lately: no money moves.
    bool houseAway_ = false;
    // Over once the visit is: answers that arrive later touch nothing.
    engine::Lifetime visit_;
    double W_ = 0, H_ = 0, u_ = 0;
    engine::SoundId bell_ = 0, wrongMove_ = 0;
    View* soundOn_ = nullptr;
    View* soundOff_ = nullptr;
    View* home_ = nullptr;
    View* withdraw_ = nullptr;
    View* withdrawLabel_ = nullptr;
    View* waitBackground_ = nullptr;
    View* wait_ = nullptr;
    std::vector<View*> funding_;
    std::vector<View*> fundingLabels_;
    struct Option {
        View* plate = nullptr;
        std::vector<View*> labels;
    };
    std::vector<Option> options_;
    View* namePlate_ = nullptr;
    engine::Text* nameText_ = nullptr;
    bool editingName_ = false;
    std::string typedName_;
    engine::TransitionId soundOnFade_ = 0, soundOffFade_ = 0, waitBackgroundFade_ = 0,
                         waitFade_ = 0, withdrawFade_ = 0, withdrawLabelFade_ = 0;
};

}  // namespace

std::vector<std::string> accountCodeGlyphs(const std::string& accountCode) {
    std::vector<std::string> glyphs;
    glyphs.reserve(accountCode.size());
    for (char c : accountCode)
        glyphs.push_back(c >= '0' && c <= '9' ? digitGlyph(c - '0') : std::string(kSpaceGlyph));
    return glyphs;
}

std::unique_ptr<engine::Scene> makeSettings(app::App& app,
                                            std::shared_ptr<SettingsAccountFlows> flows) {
    return std::make_unique<Settings>(app, std::move(flows));
}

}  // namespace vesk::screens
