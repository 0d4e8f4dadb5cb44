/*
 * Turns whole numbers and percentages into lists of image file names, and lays such a list out as
 * a centred row of images in a group. Choosing the files and placing them are separate steps,
 * joined by the two short show functions at the end. The width functions use the same scale and
 * image sizes as the drawing, so a caller can shift a row by exactly what they return. Nothing is
 * kept between calls: an old row is known only by the ids in the group.
 */
#include "screens/Glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/ImageSize.h"

namespace vesk::screens {

namespace {

// The sizes the glyph images are drawn at (assets/CMakeLists.txt); used when an image cannot be
// read, so that a row keeps its shape.
PixelSize designedGlyphSize(const std::string& file) {
    if (file == kCommaGlyph || file == kDecimalPointGlyph) return {24, 80};
    if (file == kSpaceGlyph) return {50, 80};
    if (file.size() == 6 && file[0] >= '0' && file[0] <= '9' && file.compare(1, 5, "L.png") == 0)
        return {50, 80};
    return {};
}

// An id equal to the prefix does not count but any longer one does, so a row's prefix must not
// begin the id of a view that has to stay.
bool startsWithLonger(const std::string& id, const std::string& prefix) {
    return id.size() > prefix.size() && id.compare(0, prefix.size(), prefix) == 0;
}

// Searches depth first through nested groups; the null at the end is what stops the removal loop
// in showGlyphRow.
engine::View* findRowGlyph(const engine::Group& group, const std::string& prefix) {
    for (const auto& child : group.children()) {
        if (startsWithLonger(child->id, prefix)) return child.get();
        if (child->kind() == engine::ViewKind::Group) {
            if (auto* inner = findRowGlyph(static_cast<const engine::Group&>(*child), prefix))
                return inner;
        }
    }
    return nullptr;
}

}  // namespace

PixelSize imagePixelSize(const std::string& file) {
    if (auto size = engine::imageSize(file)) return {size->width, size->height};
    return designedGlyphSize(file);
}

std::string digitGlyph(int digit) {
    return std::to_string(std::clamp(digit, 0, 9)) + "L.png";
}

std::vector<std::string> amountGlyphs(long long value) {
    const long long v = std::clamp(value, 0LL, 999999LL);
    auto digitAt = [v](long long place) { return digitGlyph(static_cast<int>(v / place % 10)); };
    auto slot = [&](bool shown, std::string glyph) { return shown ? glyph : kSpaceGlyph; };
    // 12345 gives a blank, 1, 2, the comma, 3, 4, 5; 0 gives six blanks and a 0, since the units
    // place is always shown.
    return {
        slot(v >= 100000, digitAt(100000)),
        slot(v >= 10000, digitAt(10000)),
        slot(v >= 1000, digitAt(1000)),
        slot(v >= 1000, kCommaGlyph),
        slot(v >= 100, digitAt(100)),
        slot(v >= 10, digitAt(10)),
        digitAt(1),
    };
}

std::vector<std::string> percentGlyphs(double share) {
    // In tenths of a percent, halves up.
    double tenths = std::floor(share * 10 + 0.5);
    // Negated because every comparison with NaN is false; the cast to int below would be undefined
    // for it.
    if (!(tenths >= 0)) tenths = 0;  // also a share that is not a number
    const int q = static_cast<int>(std::min(tenths, 1000.0));
    if (q == 1000)
        return {digitGlyph(1), digitGlyph(0), digitGlyph(0), kDecimalPointGlyph, digitGlyph(0)};
    // A share of 7.25 gives q = 73: a blank, 7, the point and 3.
    return {q >= 100 ? digitGlyph(q / 100) : std::string(kSpaceGlyph), digitGlyph(q / 10 % 10),
            kDecimalPointGlyph, digitGlyph(q % 10)};
}

void showGlyphRow(engine::Group& root, const std::vector<std::string>& files,
                  const std::string& prefix, double cx, double y, double u) {
    // The old row goes before the insert position is taken, because removing children can shift
    // the background's index.
    while (engine::View* old = findRowGlyph(root, prefix))
        old->removeSelf();

    std::size_t at = 0;
    if (engine::View* background = root.find("background");
        background && background->parent() == &root)
        at = root.indexOf(*background) + 1;

    double total = 0;
    std::vector<PixelSize> sizes;
    sizes.reserve(files.size());
    for (const auto& file : files) {
        sizes.push_back(imagePixelSize(file));
        total += kGlyphScale * u * sizes.back().width;
    }
    // `left` is the running left edge, while a view's x is its centre. Two images 50 pixels wide
    // with u = 1 are 4 wide each, so around cx = 100 the row starts at 96 and the centres are 98
    // and 102.
    double left = cx - total / 2;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto glyph = std::make_shared<engine::Image>();
        glyph->file = files[i];
        glyph->id = prefix + std::to_string(i + 1);
        glyph->width = kGlyphScale * u * sizes[i].width;
        glyph->height = kGlyphScale * u * sizes[i].height;
        glyph->x = left + glyph->width / 2;
        glyph->y = y;
        left += glyph->width;
        root.insert(at + i, std::move(glyph));
    }
}

double glyphRowWidth(const std::vector<std::string>& files, double u) {
    double total = 0;
    for (const auto& file : files)
        total += kGlyphScale * u * imagePixelSize(file).width;
    return total;
}

double leadingBlanksWidth(const std::vector<std::string>& files, double u) {
    double total = 0;
    for (const auto& file : files) {
        // Stops at the first glyph that is not blank: 42 as an amount has five leading blanks, 20u
        // in all when a blank is 50 pixels wide.
        if (file != kSpaceGlyph) break;
        total += kGlyphScale * u * imagePixelSize(file).width;
    }
    return total;
}

void showAmountGlyphs(engine::Group& root, long long value, const std::string& prefix, double cx,
                      double y, double u) {
    showGlyphRow(root, amountGlyphs(value), prefix, cx, y, u);
}

void showPercentGlyphs(engine::Group& root, double share, const std::string& prefix, double cx,
                       double y, double u) {
    showGlyphRow(root, percentGlyphs(share), prefix, cx, y, u);
}

}  // namespace vesk::screens
