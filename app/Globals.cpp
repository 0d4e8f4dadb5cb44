#include "app/Globals.h"

#include <cmath>

namespace vesk::app {

int screenUnitOf(double contentHeight) {
    return static_cast<int>(std::floor(contentHeight / 160.0 + 0.5));
}

int minScreenUnitOf(double contentHeight) {
    return static_cast<int>(std::floor(contentHeight / 160.0));
}

}  // namespace vesk::app
