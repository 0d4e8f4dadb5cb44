#pragma once
// The card table on the screen: the 52 card views, the fixed views, the texts, the sounds and
// every move of the game. It carries out what the hand flow asks (game::TableView) and tells
// the flow when each move has finished.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/Button.h"
#include "engine/Engine.h"
#include "game/SavedGame.h"
#include "game/TableView.h"
#include "table/TablePlaces.h"

namespace vesk::table {

inline constexpr const char* kStockSound = "drawFromStockPile.wav";
inline constexpr const char* kDiscardSound = "drawFromDiscardPile.wav";
inline constexpr const char* kCollectSound = "collectCards.wav";
inline constexpr const char* kKnockSound = "knock.wav";
inline constexpr const char* kBellSound = "bell.wav";

class Table final : public game::TableView {
  public:
    struct Setup {
        engine::Engine& engine;
        engine::Group& root;  // the scene's view
        double width = 0;
        double height = 0;
        double unit = 0;
        bool ios = false;
        std::function<bool()> soundOn;
        game::DeckColours deckColours = game::DeckColours::two;
        // Every move takes this share of its time (the fast pace against the CPU: less than 1).
        double moveTimeScale = 1.0;
    };
    explicit Table(Setup setup);
    ~Table() override;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Two channels and the five sounds of the table; released on the way out.
    void loadSounds();
    void releaseSounds();
    // Only when the sound switch is on: cuts whatever plays on channel 2 and plays there.
    void playSound(const std::string& file);

    // The background, the 52 cards at the centre face down, the knock button and label, the
    // score board, then the home button, with their tap handlers.
    void build(std::function<void(game::CardNumber)> onCardTap, std::function<void()> onKnockTap,
               std::function<void()> onHomeTap);
    void removeTapHandlers();
    // A tap on the score board while it is shown.
    void setScoreBoardTap(std::function<void()> onTap);
    // Hears of every card that has risen for throwing, after the flow's own next step.
    void setRaisedListener(std::function<void(game::CardNumber)> listener) {
        onRaised_ = std::move(listener);
    }
    // Hears of every change of the table's texts, hand layout and score board, and of the cards
    // laid off at a showdown.
    void setChangeListener(std::function<void()> listener) { onChange_ = std::move(listener); }
    void setLayOffListener(std::function<void(game::Side, std::vector<game::CardNumber>)> l) {
        onLaidOff_ = std::move(l);
    }
    bool scoreBoardShown() const { return scoreBoard_ && scoreBoard_->alpha > 0; }
    // From a knock's card on its way until the cards gather for the next deal.
    bool handEnding() const { return handEnding_ || scoreBoardShown(); }
    void setHomeAlpha(double alpha);
    // Every view hidden except the background and the home button (a terminated live game).
    void showTerminated();

    const TablePlaces& places() const { return places_; }
    engine::Group& cardView(game::CardNumber n) { return *cards_[static_cast<std::size_t>(n)]; }
    const engine::Group& cardView(game::CardNumber n) const {
        return *cards_[static_cast<std::size_t>(n)];
    }
    engine::View& backOf(game::CardNumber n);

    // The visible state the saved game keeps, and its restore (no animation): the opacities of
    // the score board, the knock button and its label; the cards' places and faces; the
    // stacking.
    game::SavedTable capture() const;
    void applyOverlays(const game::SavedTable& saved);
    void applyCards(const game::SavedTable& saved);
    void applyStacking(const game::SavedTable& saved);

    // Ends every move under way at once, with what follows each of them, silently: the table
    // is then in a state the saved game can hold.
    void finishMoves();
    std::size_t movesUnderWay() const { return moves_.size(); }
    // Ends every move under way where it stands, without what would follow it.
    void stopMoves();

    // game::TableView
    void showText(const std::string& id, const std::string& text) override;
    void presentDeal(const game::TableState& state, Done dealt) override;
    void gatherCards(Done gathered) override;
    void layOutHand(const std::vector<game::CardNumber>& order, Done laidOut) override;
    void drawToHand(game::CardNumber card, bool fromStock, Done faceUp) override;
    bool isRaised(game::CardNumber card) const override;
    void raiseCard(game::CardNumber card, const std::vector<game::CardNumber>& hand,
                   Done raised) override;
    void throwToDiscardPile(game::CardNumber card, Done landed) override;
    void announceOpponentMove() override;
    void opponentDraw(game::CardNumber card, bool fromStock, Done arrived) override;
    void opponentThrow(game::CardNumber card, Done landed) override;
    void offerKnock() override;
    void withdrawKnock(Done faded) override;
    void flashKnockButton(Done flashed) override;
    void knockCard(game::CardNumber card, Done landed) override;
    void clearPiles(const std::vector<game::CardNumber>& stock,
                    const std::vector<game::CardNumber>& discard, Done gone) override;
    void layOutShowdownHand(game::Side side, const game::HandArrangement& arrangement,
                            Done deadwoodLaidOut) override;
    void layOffCards(game::Side defender, const game::KnockerMelds& knockerMelds,
                     const game::LayOff& layOff) override;
    void showScoreBoard(bool shown) override;

    // Puts each card laid off at the last showdown on the side of the card it fits where no
    // text of the table stands over it: towards the centre where that is clear, else the outer
    // side (a run neighbour goes with the card it came with). Called after the texts change.
    void keepLaidOffClear();

  private:
    struct Move {
        std::weak_ptr<engine::View> view;
        std::optional<double> x, y, alpha;
        Done done;
    };
    struct DealRun;

    // Every move of the table goes through here, so that the table knows what is under way.
    void move(engine::View& view, engine::Tween tween);
    void shufflePass(const std::shared_ptr<DealRun>& run, int pass);
    void dealCard(const std::shared_ptr<DealRun>& run, int k);
    void placeStockAndDiscard(const std::shared_ptr<DealRun>& run);
    engine::View* child(const std::string& id) const;

    engine::Engine& engine_;
    engine::Buttons buttons_{engine_.transitions()};
    engine::Group& root_;
    TablePlaces places_;
    bool ios_;
    std::function<bool()> soundOn_;
    bool silent_ = false;
    game::DeckColours deckColours_ = game::DeckColours::two;
    double moveTimeScale_ = 1.0;
    std::map<std::string, engine::SoundId> sounds_;
    std::array<engine::Group*, game::deckSize + 1> cards_{};
    engine::View* knockBtn_ = nullptr;
    engine::View* knockLabel_ = nullptr;
    engine::View* scoreBoard_ = nullptr;
    engine::View* homeBtn_ = nullptr;
    std::map<engine::TransitionId, Move> moves_;
    std::function<void(game::CardNumber)> onRaised_;
    std::function<void()> onChange_;
    bool handEnding_ = false;
    struct LaidOff {
        game::CardNumber card = 0;
        game::CardNumber with = 0;  // the card it was taken along with, or 0
        game::Side defender = game::Side::me;
        double x = 0;
        bool outer = false;
    };
    std::vector<LaidOff> laidOff_;
    double laidOffY(const LaidOff& c, bool outer) const;
    std::function<void(game::Side, std::vector<game::CardNumber>)> onLaidOff_;
    void changed() {
        if (onChange_) onChange_();
    }
};

}  // namespace vesk::table
