#pragma once
// The display-object tree: groups, images, rectangles and texts. Images, rectangles and texts are
// placed by their centre; a group's (x, y) is the origin of its children.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {

struct Color {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

class Group;
class View;

enum class ViewKind { Group, Image, Rect, Text };

// A press that moves a view: `begin` is asked when the pointer has moved away from where it went
// down (false: this press is no drag), then `move` follows the pointer, and the press ends in
// `drop` where it is let go, or in `cancel` when the drag is broken off (the scene changes).
struct DragHandler {
    std::function<bool(View& view, double x, double y)> begin;
    std::function<void(double x, double y)> move;
    std::function<void(double x, double y)> drop;
    std::function<void()> cancel;
};

inline bool operator==(const Color& a, const Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

class View : public std::enable_shared_from_this<View> {
  public:
    explicit View(ViewKind kind) : kind_(kind) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    ViewKind kind() const { return kind_; }
    Group* parent() const { return parent_; }

    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;  // degrees, clockwise, about the centre
    double alpha = 1;
    // Multiplies the colours of an image, and of every image in a group, when drawn: marks a
    // view without moving it or changing its opacity. White leaves it as it is.
    Color tint{255, 255, 255, 255};

    // A tap reaches the topmost view under the point whose opacity (and its parents') is above 0;
    // it goes to the first handler on that view or its parents. A view without a handler on the
    // way up lets the tap fall through to what lies beneath (an icon over its button).
    void setTapHandler(std::function<void(View&)> handler) { onTap_ = std::move(handler); }
    void clearTapHandler() { onTap_ = nullptr; }
    bool hasTapHandler() const { return static_cast<bool>(onTap_); }
    const std::function<void(View&)>& tapHandler() const { return onTap_; }

    // Desktop pointer extras, found like the tap handler (the view or its nearest parent with
    // one). A second click on the same view soon after the first goes to the double-tap handler
    // when there is one, else it is a tap like the first. The hover handler hears when the
    // pointer comes over the view and when it leaves.
    void setDoubleTapHandler(std::function<void(View&)> handler) {
        onDoubleTap_ = std::move(handler);
    }
    const std::function<void(View&)>& doubleTapHandler() const { return onDoubleTap_; }
    void setHoverHandler(std::function<void(View&, bool inside)> handler) {
        onHover_ = std::move(handler);
    }
    const std::function<void(View&, bool)>& hoverHandler() const { return onHover_; }
    void setDragHandler(DragHandler handler) { onDrag_ = std::move(handler); }
    const DragHandler& dragHandler() const { return onDrag_; }
    bool hasDragHandler() const { return static_cast<bool>(onDrag_.begin); }
    // Takes the tap, double-tap, hover and drag handlers off.
    void clearPointerHandlers() {
        onTap_ = nullptr;
        onDoubleTap_ = nullptr;
        onHover_ = nullptr;
        onDrag_ = {};
    }

    // Removes this view (and its children) from the tree; its transitions end without completion.
    void removeSelf();
    // Puts this view on top of its siblings.
    void toFront();
    bool attached() const { return parent_ != nullptr; }

    // Position of the centre (image, rect, text) or origin (group) on the stage.
    double stageX() const;
    double stageY() const;
    // Opacity as seen on screen: own alpha times every parent's.
    double effectiveAlpha() const;

  private:
    friend class Group;
    ViewKind kind_;
    Group* parent_ = nullptr;
    std::function<void(View&)> onTap_;
    std::function<void(View&)> onDoubleTap_;
    std::function<void(View&, bool)> onHover_;
    DragHandler onDrag_;
};

class Image : public View {
  public:
    Image() : View(ViewKind::Image) {}
    std::string file;  // an asset's file name, e.g. "cardBackside.png"
};

class Rect : public View {
  public:
    Rect() : View(ViewKind::Rect) {}
    Color fill{0, 0, 0, 255};
};

class Text : public View {
  public:
    Text() : View(ViewKind::Text) {}
    std::string text;
    std::string font;  // a font file path
    double fontSize = 12;
    Color color{255, 255, 255, 255};
};

class Group : public View {
  public:
    Group() : View(ViewKind::Group) {}
    ~Group() override;

    Group* addGroup(std::string id = {});
    Image* addImage(std::string file, double cx, double cy, double w, double h,
                    std::string id = {});
    Rect* addRect(double cx, double cy, double w, double h, Color fill, std::string id = {});
    Text* addText(std::string text, std::string font, double fontSize, double cx, double cy,
                  Color color, std::string id = {});

    // Takes the view into this group at `index` (0 = bottom, clamped to the top).
    void insert(std::size_t index, std::shared_ptr<View> view);
    void append(std::shared_ptr<View> view) { insert(children_.size(), std::move(view)); }
    std::shared_ptr<View> detach(View& child);
    void removeAll();

    // The first view with this id, depth first in stacking order (this group itself excluded).
    View* find(const std::string& viewId) const;
    template <class T>
    T* findAs(const std::string& viewId) const {
        View* v = find(viewId);
        return v ? dynamic_cast<T*>(v) : nullptr;
    }

    const std::vector<std::shared_ptr<View>>& children() const { return children_; }
    std::size_t indexOf(const View& child) const;

  private:
    friend class View;
    template <class T>
    T* adopt(std::shared_ptr<T> view);
    std::vector<std::shared_ptr<View>> children_;
};

// The topmost view under a stage point that takes taps, with its handler's owner; nullptr if none.
View* hitTest(const Group& root, double px, double py, View** handlerOwner);

}  // namespace vesk::engine
