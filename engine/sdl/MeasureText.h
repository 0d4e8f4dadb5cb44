#pragma once
// The SDL backend measures texts with the fonts it draws them with (FontCache.cpp).
#include "engine/MeasureText.h"
