#pragma once
// The content keeps its aspect in a window of any shape: it is scaled to fit and centred, with
// black bars on the two sides that are left over.

namespace vesk::engine::sdl {

struct Letterbox {
    double scale = 1;    // window units per content pixel
    double offsetX = 0;  // where the content's left edge lies in the window
    double offsetY = 0;  // where its top edge lies
    double contentWidth = 0;
    double contentHeight = 0;

    double toContentX(double windowX) const { return (windowX - offsetX) / scale; }
    double toContentY(double windowY) const { return (windowY - offsetY) / scale; }
    bool insideContent(double contentX, double contentY) const {
        return contentX >= 0 && contentY >= 0 && contentX < contentWidth &&
               contentY < contentHeight;
    }
};

// A window (or content) without area gives scale 1 and no offset.
Letterbox fitContent(double windowWidth, double windowHeight, double contentWidth,
                     double contentHeight);

}  // namespace vesk::engine::sdl
