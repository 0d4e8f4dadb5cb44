#include "engine/sdl/TreeRenderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/Platform.h"
#include "engine/sdl/FontCache.h"

namespace vesk::engine::sdl {

namespace {

std::uint8_t alphaByte(double a) {
    if (!(a > 0)) return 0;
    if (a >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(a * 255.0));
}

bool finite(const View& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.width) &&
           std::isfinite(v.height) && std::isfinite(v.rotation);
}

// Rotation in (-360, 360), 0 when the view is upright.
double normalisedAngle(double degrees) {
    return std::fmod(degrees, 360.0);
}

// Textures are drawn with straight alpha. Where a transparent pixel borders a visible one, smooth
// scaling mixes in the transparent pixel's colour, which an SVG renderer leaves black: give such
// pixels their visible neighbours' colour so edges do not darken.
void bleedIntoTransparentEdges(SDL_Surface* s) {
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    const int w = s->w;
    const int h = s->h;
    auto* base = static_cast<std::uint8_t*>(s->pixels);
    auto row = [&](int y) { return reinterpret_cast<std::uint32_t*>(base + y * s->pitch); };
    std::vector<std::uint32_t> copy(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    bool anyTransparent = false;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* r = row(y);
        for (int x = 0; x < w; ++x) {
            copy[static_cast<std::size_t>(y * w + x)] = r[x];
            anyTransparent = anyTransparent || (r[x] >> 24) == 0;
        }
    }
    if (anyTransparent) {
        auto at = [&](int x, int y) { return copy[static_cast<std::size_t>(y * w + x)]; };
        for (int y = 0; y < h; ++y) {
            std::uint32_t* r = row(y);
            for (int x = 0; x < w; ++x) {
                if ((at(x, y) >> 24) != 0) continue;
                unsigned red = 0, green = 0, blue = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx;
                        int ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        std::uint32_t p = at(nx, ny);
                        if ((p >> 24) == 0) continue;
                        red += (p >> 16) & 0xff;
                        green += (p >> 8) & 0xff;
                        blue += p & 0xff;
                        ++n;
                    }
                }
                if (n > 0) r[x] = ((red / n) << 16) | ((green / n) << 8) | (blue / n);
            }
        }
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
}

SDL_Texture* textureFrom(SDL_Renderer* renderer, SDL_Surface* surface) {
    SDL_Texture* tex = SDL_CreateTextureFromSurface(renderer, surface);
    if (!tex) return nullptr;
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    return tex;
}

struct ImageEntry {
    SDL_Texture* texture = nullptr;  // nullptr: the file is missing or unreadable
};

struct TextEntry {
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    std::uint64_t lastUsed = 0;
};

}  // namespace

struct TreeRenderer::Impl {
    SDL_Renderer* renderer;
    Log& log;
    AssetResolver resolve;
    double textScale = 1;
    RenderStats stats;
    std::unordered_map<std::string, ImageEntry> images;
    std::unordered_map<std::string, TextEntry> texts;
    std::set<std::string> reported;  // problems already in the log
    std::string key;                 // scratch for text keys

    Impl(SDL_Renderer* r, Log& l, AssetResolver res)
        : renderer(r), log(l), resolve(res ? std::move(res) : AssetResolver(&assetPath)) {}

    ~Impl() { dropTextures(); }

    void dropTextures() {
        for (auto& [file, entry] : images) {
            if (entry.texture) SDL_DestroyTexture(entry.texture);
        }
        images.clear();
        for (auto& [k, entry] : texts) {
            if (entry.texture) SDL_DestroyTexture(entry.texture);
        }
        texts.clear();
    }

    void reportOnce(const std::string& what, const std::string& line) {
        if (reported.insert(what).second) log.info(line);
    }

    SDL_Texture* image(const std::string& file) {
        auto it = images.find(file);
        if (it != images.end()) return it->second.texture;
        ImageEntry entry;
        std::filesystem::path path = resolve(file);
        if (path.empty()) {
            reportOnce("image:" + file, "image not found: " + file);
        } else if (SDL_Surface* loaded = IMG_Load(path.string().c_str())) {
            SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(loaded);
            if (argb) {
                bleedIntoTransparentEdges(argb);
                entry.texture = textureFrom(renderer, argb);
                SDL_FreeSurface(argb);
            }
            if (entry.texture) {
                ++stats.imagesLoaded;
            } else {
                reportOnce("image:" + file, "image not usable: " + file + ": " + SDL_GetError());
            }
        } else {
            reportOnce("image:" + file, "image not readable: " + file + ": " + IMG_GetError());
        }
        images.emplace(file, entry);
        return entry.texture;
    }

    const TextEntry* text(const Text& t, int pixels) {
        key.assign(t.font);
        key += '\n';
        key += std::to_string(pixels);
        key += '\n';
        key += t.text;
        auto it = texts.find(key);
        if (it == texts.end()) {
            TextEntry entry;
            if (TTF_Font* font = openFont(t.font, pixels)) {
                // Drawn in white and tinted when copied, so one texture serves every colour.
                if (SDL_Surface* s = TTF_RenderUTF8_Blended(font, t.text.c_str(),
                                                            SDL_Color{255, 255, 255, 255})) {
                    entry.texture = textureFrom(renderer, s);
                    entry.width = s->w;
                    entry.height = s->h;
                    SDL_FreeSurface(s);
                    ++stats.textsRasterised;
                }
            } else {
                reportOnce("font:" + t.font, "font not usable: " + t.font);
            }
            it = texts.emplace(key, entry).first;
        }
        it->second.lastUsed = stats.frames;
        return &it->second;
    }

    // Texts not drawn for a while (replaced or removed) give their textures back.
    void forgetOldTexts() {
        constexpr std::uint64_t kKeepFrames = 120;
        if (stats.frames % kKeepFrames != 0) return;
        for (auto it = texts.begin(); it != texts.end();) {
            if (stats.frames - it->second.lastUsed > kKeepFrames) {
                if (it->second.texture) SDL_DestroyTexture(it->second.texture);
                it = texts.erase(it);
            } else {
                ++it;
            }
        }
    }

    void copy(SDL_Texture* tex, const SDL_FRect& dst, double rotation) {
        double angle = normalisedAngle(rotation);
        if (angle == 0) {
            SDL_RenderCopyF(renderer, tex, nullptr, &dst);
        } else {
            SDL_RenderCopyExF(renderer, tex, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
        }
    }

    void drawImage(const Image& v, double cx, double cy, std::uint8_t a) {
        if (v.width <= 0 || v.height <= 0) return;
        SDL_Texture* tex = image(v.file);
        if (!tex) return;
        SDL_SetTextureAlphaMod(tex, a);
        SDL_FRect dst{static_cast<float>(cx - v.width / 2), static_cast<float>(cy - v.height / 2),
                      static_cast<float>(v.width), static_cast<float>(v.height)};
        copy(tex, dst, v.rotation);
        ++stats.drawn;
    }

    void drawRect(const Rect& v, double cx, double cy, double alpha) {
        std::uint8_t a = alphaByte(alpha * v.fill.a / 255.0);
        if (a == 0 || v.width <= 0 || v.height <= 0) return;
        double angle = normalisedAngle(v.rotation);
        if (angle == 0) {
            SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(renderer, v.fill.r, v.fill.g, v.fill.b, a);
            SDL_FRect r{static_cast<float>(cx - v.width / 2), static_cast<float>(cy - v.height / 2),
                        static_cast<float>(v.width), static_cast<float>(v.height)};
            SDL_RenderFillRectF(renderer, &r);
        } else {
            // A turned rectangle is two triangles about its centre (clockwise on screen).
            double rad = angle * 3.14159265358979323846 / 180.0;
            double c = std::cos(rad);
            double s = std::sin(rad);
            double hw = v.width / 2;
            double hh = v.height / 2;
            const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
            SDL_Vertex verts[4];
            for (int i = 0; i < 4; ++i) {
                double dx = corners[i][0];
                double dy = corners[i][1];
                verts[i].position.x = static_cast<float>(cx + dx * c - dy * s);
                verts[i].position.y = static_cast<float>(cy + dx * s + dy * c);
                verts[i].color = SDL_Color{v.fill.r, v.fill.g, v.fill.b, a};
                verts[i].tex_coord = SDL_FPoint{0, 0};
            }
            const int indices[6] = {0, 1, 2, 0, 2, 3};
            SDL_RenderGeometry(renderer, nullptr, verts, 4, indices, 6);
        }
        ++stats.drawn;
    }

    void drawText(const Text& v, double cx, double cy, double alpha) {
        const int contentPixels = fontPixels(v.fontSize);
        // The size the tree knows the text by is the size it shows at.
        if (TTF_Font* font = openFont(v.font, contentPixels)) {
            int w = 0;
            int h = TTF_FontHeight(font);
            if (v.text.empty() || TTF_SizeUTF8(font, v.text.c_str(), &w, &h) == 0) {
                if (v.width != w || v.height != h) {
                    auto& measured = const_cast<Text&>(v);
                    measured.width = w;
                    measured.height = h;
                }
            }
        }
        std::uint8_t a = alphaByte(alpha * v.color.a / 255.0);
        if (a == 0 || v.text.empty()) return;
        const int pixels = fontPixels(v.fontSize * textScale);
        const TextEntry* entry = text(v, pixels);
        if (!entry->texture) return;
        double scale = static_cast<double>(pixels) / contentPixels;
        double w = entry->width / scale;
        double h = entry->height / scale;
        SDL_SetTextureColorMod(entry->texture, v.color.r, v.color.g, v.color.b);
        SDL_SetTextureAlphaMod(entry->texture, a);
        SDL_FRect dst{static_cast<float>(cx - w / 2), static_cast<float>(cy - h / 2),
                      static_cast<float>(w), static_cast<float>(h)};
        copy(entry->texture, dst, v.rotation);
        ++stats.drawn;
    }

    // Groups carry an origin and an opacity for their children; their own rotation is not drawn
    // (taps do not turn with a group either).
    void drawGroup(const Group& g, double ox, double oy, double alpha) {
        for (const auto& child : g.children()) {
            const View& v = *child;
            double a = alpha * v.alpha;
            if (alphaByte(a) == 0 || !finite(v)) continue;
            double x = ox + v.x;
            double y = oy + v.y;
            switch (v.kind()) {
                case ViewKind::Group:
                    drawGroup(static_cast<const Group&>(v), x, y, a);
                    break;
                case ViewKind::Image:
                    drawImage(static_cast<const Image&>(v), x, y, alphaByte(a));
                    break;
                case ViewKind::Rect:
                    drawRect(static_cast<const Rect&>(v), x, y, a);
                    break;
                case ViewKind::Text:
                    drawText(static_cast<const Text&>(v), x, y, a);
                    break;
            }
        }
    }
};

TreeRenderer::TreeRenderer(SDL_Renderer* renderer, Log& log, AssetResolver resolve)
    : impl_(std::make_unique<Impl>(renderer, log, std::move(resolve))) {}

TreeRenderer::~TreeRenderer() = default;

void TreeRenderer::draw(const Group& root) {
    ++impl_->stats.frames;
    impl_->stats.drawn = 0;
    if (alphaByte(root.alpha) != 0 && finite(root))
        impl_->drawGroup(root, root.x, root.y, root.alpha);
    impl_->forgetOldTexts();
}

void TreeRenderer::setTextScale(double scale) {
    impl_->textScale = (scale > 0.05 && scale < 20) ? scale : 1;
}

void TreeRenderer::dropTextures() {
    impl_->dropTextures();
}

const RenderStats& TreeRenderer::stats() const {
    return impl_->stats;
}

}  // namespace vesk::engine::sdl
