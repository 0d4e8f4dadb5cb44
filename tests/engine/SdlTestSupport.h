#pragma once
// Helpers for the tests of the SDL backends: dummy drivers, a scratch folder, and small pictures
// and sounds written on the spot.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/sdl/TreeRenderer.h"

namespace vesk::engine::sdltest {

// Never a real window or sound card, whatever the machine has.
inline void useDummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

class ScratchDir {
  public:
    ScratchDir() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("vesk-sdl-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Finds images in this folder only, as assetPath does in the asset folders.
    sdl::AssetResolver resolver() const {
        return [dir = path_](const std::string& file) -> std::filesystem::path {
            auto p = dir / file;
            return std::filesystem::is_regular_file(p) ? p : std::filesystem::path{};
        };
    }

  private:
    std::filesystem::path path_;
};

// A PNG whose pixel (x, y) is argb(x, y), as 0xAARRGGBB.
inline bool writePng(const std::filesystem::path& path, int w, int h,
                     const std::function<std::uint32_t(int, int)>& argb) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    for (int y = 0; y < h; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x)
            row[x] = argb(x, y);
    }
    bool ok = IMG_SavePNG(s, path.string().c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

// A short 16-bit mono tone as a WAV file.
inline void writeWav(const std::filesystem::path& path, int milliseconds) {
    const int rate = 22050;
    const int samples = rate * milliseconds / 1000;
    std::vector<std::int16_t> data(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        data[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / rate));
    auto le32 = [](std::ofstream& o, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            o.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto le16 = [](std::ofstream& o, std::uint16_t v) {
        o.put(static_cast<char>(v & 0xff));
        o.put(static_cast<char>(v >> 8));
    };
    const auto bytes = static_cast<std::uint32_t>(data.size() * 2);
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    le32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    le32(o, 16);
    le16(o, 1);  // PCM
    le16(o, 1);  // mono
    le32(o, rate);
    le32(o, rate * 2);
    le16(o, 2);
    le16(o, 16);
    o.write("data", 4);
    le32(o, bytes);
    o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
}

inline int countLines(const Log& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines())
        n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace vesk::engine::sdltest
