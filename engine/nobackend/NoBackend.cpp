// The backends of a program that has no screen and no sound (the command-line tool, the store and
// ledger tests): no window, no picture (so no image sizes), no mixer, and texts keep the display
// tree's estimate of their size. Linking this instead of the SDL backend keeps SDL out of such
// programs.
#include "engine/Engine.h"
#include "engine/ImageSize.h"
#include "engine/MeasureText.h"

namespace vesk::engine {

std::unique_ptr<VideoBackend> makeWindowVideo(const EngineConfig&, Log&) {
    return nullptr;
}

std::unique_ptr<VideoBackend> makeOffscreenVideo(const EngineConfig&, Log&) {
    return nullptr;
}

std::unique_ptr<AudioBackend> makeMixerAudio(Log&) {
    return nullptr;
}

void measureText(Text&) {}

std::optional<ImageSize> imageSize(const std::string&) {
    return std::nullopt;
}

}  // namespace vesk::engine
