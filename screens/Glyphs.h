#pragma once
// Numbers on the settings and statistics screens are not texts but rows of digit images
// ("glyphs"): "0L.png" .. "9L.png", "commaL.png", "spaceL.png" (a blank as wide as a digit) and
// "decimalPointL.png". A glyph is drawn at 0.08u times its image's own pixel size.
#include <string>
#include <vector>

#include "engine/Display.h"

namespace vesk::screens {

inline constexpr double kGlyphScale = 0.08;  // screen units per image pixel
inline constexpr const char* kCommaGlyph = "commaL.png";
inline constexpr const char* kSpaceGlyph = "spaceL.png";
inline constexpr const char* kDecimalPointGlyph = "decimalPointL.png";

// The plain background the glyph rows are shown on (settings, statistics, and the settings
// screen's wait overlay): the deep felt green at the edge of the menus' felt.
inline constexpr engine::Color kBackgroundColour{19, 74, 40, 255};

struct PixelSize {
    int width = 0;
    int height = 0;
};

// The pixel size of an image asset, as the engine reads it. An image that
// cannot be read counts with the size the glyphs are drawn at (docs/screens.md), so a row still
// lays out; any other unreadable image counts as 0 x 0.
PixelSize imagePixelSize(const std::string& file);

// "0L.png" for 0 .. "9L.png" for 9.
std::string digitGlyph(int digit);

// The seven glyphs of a whole number: blanks for the leading places, a comma after the thousands
// when the value has them. Values below 0 show as 0 and above 999,999 as 999,999 (the seven
// places hold no more).
std::vector<std::string> amountGlyphs(long long value);

// A share in percent with one decimal: "100.0" in five glyphs, anything less in four
// (blank or tens digit, units, decimal point, tenths). Every digit comes from the share rounded
// to tenths, halves up, so 19.96 shows 20.0 and 99.96 shows 100.0. Shares outside 0..100 show
// as the nearer end.
std::vector<std::string> percentGlyphs(double share);

// Replaces the row of glyphs whose ids start with `prefix` (all of them, however many) by the
// given images, ids prefix1, prefix2, ...: each inserted just above the view "background" (at
// the bottom if there is none), sized 0.08u times its pixel size, vertically centred on y, the
// row left to right without gaps and centred on cx.
void showGlyphRow(engine::Group& root, const std::vector<std::string>& files,
                  const std::string& prefix, double cx, double y, double u);

void showAmountGlyphs(engine::Group& root, long long value, const std::string& prefix, double cx,
                      double y, double u);

// The width of a row of these images, and of its leading blanks alone.
double glyphRowWidth(const std::vector<std::string>& files, double u);
double leadingBlanksWidth(const std::vector<std::string>& files, double u);

void showPercentGlyphs(engine::Group& root, double share, const std::string& prefix, double cx,
                       double y, double u);

}  // namespace vesk::screens
