/*
 * Holds the tree of views and finds which one a tap meets. A group owns its children through
 * shared pointers, while each child points back with a plain parent_; insert and detach change
 * both sides together. Positions and opacity are relative to the parent, so stage values are
 * worked out by walking up the tree. Later children lie on top, so the hit test goes through them
 * backwards.
 */
#include "engine/Display.h"

#include <algorithm>
#include <cmath>

#include "engine/MeasureText.h"

namespace vesk::engine {

// The pointer detach returns is dropped here, so the view may be destroyed by this call unless
// someone else holds it.
void View::removeSelf() {
    if (parent_) parent_->detach(*this);
}

void View::toFront() {
    if (!parent_) return;
    // detach clears parent_, so the group is remembered first; self keeps the view alive until it
    // is back in the list.
    Group* p = parent_;
    auto self = p->detach(*this);
    p->append(std::move(self));
}

double View::stageX() const {
    double sx = x;
    for (const Group* p = parent_; p; p = p->parent_)
        sx += p->x;
    return sx;
}

double View::stageY() const {
    double sy = y;
    for (const Group* p = parent_; p; p = p->parent_)
        sy += p->y;
    return sy;
}

// Opacities multiply: 0.5 inside a group at 0.5 gives 0.25, and one parent at 0 hides everything
// below it.
double View::effectiveAlpha() const {
    double a = alpha;
    for (const Group* p = parent_; p; p = p->parent_)
        a *= p->alpha;
    return a;
}

// Children held elsewhere can outlive the group and must not keep a pointer to it.
Group::~Group() {
    for (auto& child : children_)
        child->parent_ = nullptr;
}

// The returned pointer does not own the view; it is good only while the group or another holder
// keeps it.
template <class T>
T* Group::adopt(std::shared_ptr<T> view) {
    T* raw = view.get();
    append(std::move(view));
    return raw;
}

Group* Group::addGroup(std::string viewId) {
    auto g = std::make_shared<Group>();
    g->id = std::move(viewId);
    return adopt(std::move(g));
}

Image* Group::addImage(std::string file, double cx, double cy, double w, double h,
                       std::string viewId) {
    auto img = std::make_shared<Image>();
    img->file = std::move(file);
    img->x = cx;
    img->y = cy;
    img->width = w;
    img->height = h;
    img->id = std::move(viewId);
    return adopt(std::move(img));
}

Rect* Group::addRect(double cx, double cy, double w, double h, Color fill, std::string viewId) {
    auto r = std::make_shared<Rect>();
    r->x = cx;
    r->y = cy;
    r->width = w;
    r->height = h;
    r->fill = fill;
    r->id = std::move(viewId);
    return adopt(std::move(r));
}

Text* Group::addText(std::string text, std::string font, double fontSize, double cx, double cy,
                     Color color, std::string viewId) {
    auto t = std::make_shared<Text>();
    t->text = std::move(text);
    t->font = std::move(font);
    t->fontSize = fontSize;
    t->x = cx;
    t->y = cy;
    t->color = color;
    t->id = std::move(viewId);
    // A first estimate, replaced by the glyphs' real size when the font can be opened.
    t->height = fontSize * 1.2;
    // Five bytes at size 20 give 20 * 0.55 * 5 = 55. The size counts bytes, so letters of several
    // bytes widen the estimate.
    t->width = fontSize * 0.55 * static_cast<double>(t->text.size());
    measureText(*t);
    return adopt(std::move(t));
}

void Group::insert(std::size_t index, std::shared_ptr<View> view) {
    if (!view) return;
    // A view has one parent at most. Within the same group, index counts after the removal: in A,
    // B, C, inserting A at 2 gives B, C, A. The limit below is therefore applied only now.
    if (view->parent_) view->parent_->detach(*view);
    view->parent_ = this;
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
}

std::shared_ptr<View> Group::detach(View& child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [&](const std::shared_ptr<View>& c) { return c.get() == &child; });
    if (it == children_.end()) return nullptr;
    // Taken before the erase, as the list may hold the last reference to the view. A view that is
    // not a direct child gives null and changes nothing.
    std::shared_ptr<View> kept = std::move(*it);
    children_.erase(it);
    kept->parent_ = nullptr;
    return kept;
}

void Group::removeAll() {
    // The group is already empty when the old children are released at the end, so nothing run by
    // their destruction meets a half-cleared list.
    auto old = std::move(children_);
    children_.clear();
    for (auto& c : old)
        c->parent_ = nullptr;
}

// Searches depth first, each child before its own subtree, and returns the first match; the group
// itself is not tested.
View* Group::find(const std::string& viewId) const {
    for (const auto& child : children_) {
        if (child->id == viewId) return child.get();
        if (child->kind() == ViewKind::Group) {
            if (View* v = static_cast<const Group&>(*child).find(viewId)) return v;
        }
    }
    return nullptr;
}

std::size_t Group::indexOf(const View& child) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].get() == &child) return i;
    }
    // The child count means not found, so check for it before using the result as an index.
    return children_.size();
}

namespace {

// Whether the stage point lies inside the view's (possibly rotated) box.
bool contains(const View& v, double ox, double oy, double px, double py) {
    double cx = ox + v.x;
    double cy = oy + v.y;
    double dx = px - cx;
    double dy = py - cy;
    if (v.rotation != 0) {
        // Turns the point back by the view's angle instead of turning the box. With a 100 by 20
        // view at 90 degrees, a point 40 below the centre becomes dx 40, dy 0, which lies inside.
        double rad = -v.rotation * 3.14159265358979323846 / 180.0;
        double rx = dx * std::cos(rad) - dy * std::sin(rad);
        double ry = dx * std::sin(rad) + dy * std::cos(rad);
        dx = rx;
        dy = ry;
    }
    return std::abs(dx) <= v.width / 2 && std::abs(dy) <= v.height / 2;
}

// Walks the tree top-down; returns true when a view with a handler (on itself or a parent) took
// the tap.
bool hitGroup(const Group& g, double ox, double oy, double px, double py, View** hit,
              View** owner) {
    const auto& kids = g.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        View& v = **it;
        if (v.alpha <= 0) continue;
        if (v.kind() == ViewKind::Group) {
            // A group is not tested against a box of its own; only its children can be hit.
            if (hitGroup(static_cast<const Group&>(v), ox + v.x, oy + v.y, px, py, hit, owner))
                return true;
            continue;
        }
        if (!contains(v, ox, oy, px, py)) continue;
        // The handler may sit higher up: a tap on a label in a group with a handler gives the
        // label as hit and the group as owner.
        for (View* up = &v; up; up = up->parent()) {
            if (up->hasTapHandler()) {
                *hit = &v;
                *owner = up;
                return true;
            }
        }
        // No handler on the way up: the tap falls through to what lies beneath.
    }
    return false;
}

}  // namespace

// The point is in the coordinates that root.x and root.y are given in. handlerOwner may be null,
// and it is written only on a hit.
View* hitTest(const Group& root, double px, double py, View** handlerOwner) {
    View* hit = nullptr;
    View* owner = nullptr;
    if (root.alpha <= 0) return nullptr;
    if (!hitGroup(root, root.x, root.y, px, py, &hit, &owner)) return nullptr;
    if (handlerOwner) *handlerOwner = owner;
    return hit;
}

}  // namespace vesk::engine
