#include "table/DesktopInput.h"

#include <algorithm>
#include <cmath>

namespace vesk::table {

using engine::Group;
using engine::View;
using game::CardNumber;
using game::TurnPhase;

namespace {

bool holds(const std::vector<CardNumber>& cards, CardNumber card) {
    return std::find(cards.begin(), cards.end(), card) != cards.end();
}

}  // namespace

DesktopInput::DesktopInput(engine::Engine& engine, engine::Group& root, Table& table,
                           game::HandFlow& flow, std::function<void()> back)
    : engine_(engine), root_(root), table_(table), flow_(flow), back_(std::move(back)) {
    for (CardNumber n = 1; n <= game::deckSize; ++n) {
        Group& card = table_.cardView(n);
        card.setDoubleTapHandler([this, n](View&) { throwCard(n); });
        card.setHoverHandler([this, n](View& v, bool inside) {
            v.tint = inside && playable(n) ? kHoverTint : engine::Color{};
        });
        card.setDragHandler(engine::DragHandler{
            .begin = [this, n](View&, double x, double y) { return beginDrag(n, x, y); },
            .move = [this](double x, double y) { moveDrag(x, y); },
            .drop = [this](double x, double y) { drop(x, y); },
            .cancel = [this] { removeGhost(); }});
    }
    table_.setRaisedListener([this](CardNumber n) { raised(n); });
}

DesktopInput::~DesktopInput() {
    table_.setRaisedListener(nullptr);
    removeGhost();
}

void DesktopInput::cancel() {
    throwWhenRaised_.reset();
    removeGhost();
    for (CardNumber n = 1; n <= game::deckSize; ++n)
        table_.cardView(n).tint = engine::Color{};
}

std::vector<CardNumber> DesktopInput::handInRow() const {
    std::vector<CardNumber> hand = flow_.state().myCards;
    std::stable_sort(hand.begin(), hand.end(), [this](CardNumber a, CardNumber b) {
        return table_.cardView(a).x < table_.cardView(b).x;
    });
    return hand;
}

CardNumber DesktopInput::raisedCard() const {
    for (CardNumber n : flow_.state().myCards)
        if (table_.isRaised(n)) return n;
    return game::noCard;
}

// What a click on the card would play now: a card of the hand in the throw phase, the top card
// of a pile in the draw phase.
bool DesktopInput::playable(CardNumber card) const {
    const game::TableState& s = flow_.state();
    if (s.tapCardBeingHandled) return false;
    if (s.turnPhase == TurnPhase::throwing)
        return holds(s.myCards, card) && card != s.takenFromDiscardPile();
    if (s.turnPhase == TurnPhase::drawing)
        return (!s.stockPile.empty() && s.stockPile.back() == card) ||
               (!s.discardPile.empty() && s.discardPile.back() == card);
    return false;
}

void DesktopInput::choose(CardNumber card) {
    throwWhenRaised_.reset();
    if (state().turnPhase != TurnPhase::throwing || table_.isRaised(card)) return;
    flow_.onCardTap(card);
}

void DesktopInput::throwCard(CardNumber card) {
    const game::TableState& s = state();
    if (s.turnPhase != TurnPhase::throwing || !holds(s.myCards, card)) {
        flow_.onCardTap(card);  // a second click like the first
        return;
    }
    if (table_.isRaised(card) && !s.tapCardBeingHandled) {
        throwWhenRaised_.reset();
        flow_.onCardTap(card);
        return;
    }
    // Rising now (the double click's first half) or still in the row: thrown once it has risen.
    throwWhenRaised_ = card;
    flow_.onCardTap(card);
}

void DesktopInput::raised(CardNumber card) {
    if (throwWhenRaised_ != card) {
        throwWhenRaised_.reset();
        return;
    }
    throwWhenRaised_.reset();
    flow_.onCardTap(card);
}

bool DesktopInput::key(const engine::KeyPress& press) {
    const std::string& k = press.key;
    game::TableState& s = state();
    if (press.ctrl || press.alt) return false;
    if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') {
        std::size_t index = k[0] == '0' ? 9 : static_cast<std::size_t>(k[0] - '1');
        std::vector<CardNumber> hand = handInRow();
        if (index < hand.size()) choose(hand[index]);
        return true;
    }
    if (k == "left" || k == "right") {
        std::vector<CardNumber> hand = handInRow();
        if (hand.empty()) return true;
        auto at = std::find(hand.begin(), hand.end(), raisedCard());
        const std::ptrdiff_t step = k == "right" ? 1 : -1;
        const auto last = static_cast<std::ptrdiff_t>(hand.size()) - 1;
        std::ptrdiff_t i = at == hand.end() ? (step > 0 ? 0 : last) : (at - hand.begin()) + step;
        // The card just taken from the discard pile cannot be thrown: the choice steps over it.
        if (i >= 0 && i <= last && hand[static_cast<std::size_t>(i)] == s.takenFromDiscardPile())
            i += step;
        if (i < 0 || i > last) return true;
        choose(hand[static_cast<std::size_t>(i)]);
        return true;
    }
    if (k == "return" || k == "space") {
        if (CardNumber r = raisedCard(); r != game::noCard) throwCard(r);
        return true;
    }
    if (k == "s" || k == "d") {
        const std::vector<CardNumber>& pile = k == "s" ? s.stockPile : s.discardPile;
        if (s.turnPhase == TurnPhase::drawing && !pile.empty()) flow_.onCardTap(pile.back());
        return true;
    }
    if (k == "k") {
        // The knock button as its own tap reaches it: only while it is offered.
        View* knock = root_.find("knockBtn");
        if (knock && knock->effectiveAlpha() > 0 && knock->hasTapHandler()) {
            auto handler = knock->tapHandler();
            handler(*knock);
        }
        return true;
    }
    if (k == "escape") {
        View* home = root_.find("homeBtn");
        if (home && home->effectiveAlpha() > 0 && flow_.canGoHome() && back_) back_();
        return true;
    }
    return false;
}

// ---- Dragging ---------------------------------------------------------------------------------

bool DesktopInput::beginDrag(CardNumber card, double x, double y) {
    if (!playable(card)) return false;
    removeGhost();
    Group& view = table_.cardView(card);
    // A picture of the card follows the pointer; the card itself stays in its place, so nothing
    // the rules or the saved game look at moves until the drop is played like a tap.
    ghost_ = std::make_shared<Group>();
    ghost_->id = "dragCard";
    ghost_->x = view.x;
    ghost_->y = view.y;
    ghost_->alpha = 0.85;
    for (const auto& child : view.children()) {
        const auto* image = dynamic_cast<const engine::Image*>(child.get());
        if (!image) continue;
        auto copy = std::make_shared<engine::Image>();
        copy->file = image->file;
        copy->x = image->x;
        copy->y = image->y;
        copy->width = image->width;
        copy->height = image->height;
        copy->rotation = image->rotation;
        copy->alpha = image->alpha;
        copy->tint = image->tint;
        ghost_->append(copy);
    }
    root_.append(ghost_);
    dragged_ = card;
    grabX_ = x - view.x;
    grabY_ = y - view.y;
    return true;
}

void DesktopInput::moveDrag(double x, double y) {
    if (!ghost_) return;
    // A move of the rules (the turn timer ran out) takes the card away from the drag.
    if (!playable(dragged_)) {
        removeGhost();
        return;
    }
    ghost_->x = x - grabX_;
    ghost_->y = y - grabY_;
}

void DesktopInput::drop(double x, double y) {
    if (!ghost_) return;
    CardNumber card = dragged_;
    removeGhost();
    if (!playable(card)) return;
    const TablePlaces& p = table_.places();
    const double u = p.u;
    const game::TableState& s = state();
    if (s.turnPhase == TurnPhase::throwing) {
        // Anywhere on or about the discard pile.
        bool onDiscardPile = std::abs(x - (p.discardX() + 10 * u)) <= 22 * u &&
                             std::abs(y - (p.pileY() + 16 * u)) <= 30 * u;
        if (onDiscardPile) throwCard(card);
        return;
    }
    // The hand's row and below.
    if (y >= p.handRowY() - 8 * u) flow_.onCardTap(card);
}

void DesktopInput::removeGhost() {
    if (ghost_) ghost_->removeSelf();
    ghost_.reset();
    dragged_ = game::noCard;
}

}  // namespace vesk::table
