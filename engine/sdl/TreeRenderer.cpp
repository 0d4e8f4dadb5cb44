#include "engine/sdl/TreeRenderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/Platform.h"
#include "engine/sdl/FontCache.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first pixel whose centre lies at or past an edge: a pixel is covered when its centre is
// inside the box, as a graphics card decides it.
int pixelEdge(double edge) {
    constexpr double kLimit = 1 << 24;
    return static_cast<int>(std::ceil(std::clamp(edge, -kLimit, kLimit) - 0.5));
}

// 0 to 3 clockwise quarter turns, or -1 when the angle is not a whole number of them.
int quarterTurns(double angle) {
    double q = angle / 90.0;
    if (q != std::floor(q)) return -1;
    return (static_cast<int>(q) % 4 + 4) % 4;
}

std::uint32_t* rowOf(SDL_Surface* s, int y) {
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
}
const std::uint32_t* rowOf(const SDL_Surface* s, int y) {
    return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) +
                                                  y * s->pitch);
}

SDL_Surface* newPicture(int w, int h) {
    return SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
}

// Textures are drawn with straight alpha. Where a transparent pixel borders a visible one, smooth
// scaling mixes in the transparent pixel's colour, which an SVG renderer leaves black: give such
// pixels their visible neighbours' colour so edges do not darken.
void bleedIntoTransparentEdges(SDL_Surface* s) {
    const int w = s->w;
    const int h = s->h;
    std::vector<std::uint32_t> copy(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    bool anyTransparent = false;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* r = rowOf(s, y);
        for (int x = 0; x < w; ++x) {
            copy[static_cast<std::size_t>(y * w + x)] = r[x];
            anyTransparent = anyTransparent || (r[x] >> 24) == 0;
        }
    }
    if (!anyTransparent) return;
    auto at = [&](int x, int y) { return copy[static_cast<std::size_t>(y * w + x)]; };
    for (int y = 0; y < h; ++y) {
        std::uint32_t* r = rowOf(s, y);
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

bool allOpaque(const SDL_Surface* s) {
    for (int y = 0; y < s->h; ++y) {
        const std::uint32_t* row = rowOf(s, y);
        for (int x = 0; x < s->w; ++x) {
            if ((row[x] >> 24) != 0xff) return false;
        }
    }
    return true;
}

// The picture turned clockwise by `quarters` quarter turns (0 to 3), as a new surface.
SDL_Surface* turned(const SDL_Surface* src, int quarters) {
    const int w = src->w;
    const int h = src->h;
    const bool sideways = quarters % 2 != 0;
    SDL_Surface* dst = newPicture(sideways ? h : w, sideways ? w : h);
    if (!dst) return nullptr;
    for (int y = 0; y < dst->h; ++y) {
        std::uint32_t* out = rowOf(dst, y);
        for (int x = 0; x < dst->w; ++x) {
            switch (quarters) {
                case 1:
                    out[x] = rowOf(src, h - 1 - x)[y];
                    break;
                case 2:
                    out[x] = rowOf(src, h - 1 - y)[w - 1 - x];
                    break;
                case 3:
                    out[x] = rowOf(src, x)[w - 1 - y];
                    break;
                default:
                    out[x] = rowOf(src, y)[x];
                    break;
            }
        }
    }
    return dst;
}

SDL_Texture* textureFrom(SDL_Renderer* renderer, SDL_Surface* surface) {
    SDL_Texture* tex = SDL_CreateTextureFromSurface(renderer, surface);
    if (!tex) return nullptr;
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    return tex;
}

// ---- blending in software ---------------------------------------------------------------------
// Straight alpha, as SDL_BLENDMODE_BLEND: colour = src * a + dst * (1 - a), alpha = a + dst alpha *
// (1 - a). Two 8-bit channels are worked on at once in the two halves of a 32-bit word.

// x / 255, rounded, for each of two 16-bit lanes (each at most 255 * 255).
inline std::uint32_t div255Lanes(std::uint32_t lanes) {
    std::uint32_t t = lanes + 0x00800080u;
    return ((t + ((t >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

inline std::uint32_t div255(std::uint32_t x) {
    std::uint32_t t = x + 128;
    return (t + (t >> 8)) >> 8;
}

inline std::uint32_t over(std::uint32_t src, std::uint32_t a, std::uint32_t dst) {
    const std::uint32_t ia = 255 - a;
    std::uint32_t rb = (src & 0x00ff00ffu) * a + (dst & 0x00ff00ffu) * ia;
    std::uint32_t ga = (((src >> 8) & 0xffu) | 0x00ff0000u) * a + ((dst >> 8) & 0x00ff00ffu) * ia;
    return div255Lanes(rb) | (div255Lanes(ga) << 8);
}

// Where a w x h picture placed at (x, y) meets the target; false when it does not.
bool clip(const SDL_Surface* target, int& x, int& y, int& w, int& h, int& sx, int& sy) {
    sx = std::max(0, -x);
    sy = std::max(0, -y);
    int x1 = std::min(target->w, x + w);
    int y1 = std::min(target->h, y + h);
    x = std::max(0, x);
    y = std::max(0, y);
    w = x1 - x;
    h = y1 - y;
    return w > 0 && h > 0;
}

#if defined(__SSE2__)
// Four pixels at a time, each channel in a 16-bit lane.
inline __m128i div255x16(__m128i x) {
    __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// src * a + dst * (255 - a), over 255, for two pixels unpacked to 16-bit lanes.
inline __m128i over16(__m128i src, __m128i a, __m128i dst) {
    __m128i ia = _mm_sub_epi16(_mm_set1_epi16(255), a);
    return div255x16(_mm_add_epi16(_mm_mullo_epi16(src, a), _mm_mullo_epi16(dst, ia)));
}

// Blends four pixels; their alpha (already multiplied by the view's) in each 32-bit lane.
inline __m128i over4(__m128i src, __m128i alpha32, __m128i dst) {
    const __m128i zero = _mm_setzero_si128();
    // The alpha in every byte of its pixel, then in every 16-bit lane.
    __m128i a8 = _mm_or_si128(alpha32, _mm_slli_epi32(alpha32, 8));
    a8 = _mm_or_si128(a8, _mm_slli_epi32(a8, 16));
    // The result's own alpha comes from a source alpha of 255: a + dst alpha * (1 - a).
    src = _mm_or_si128(src, _mm_set1_epi32(static_cast<int>(0xff000000u)));
    __m128i lo = over16(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(a8, zero),
                        _mm_unpacklo_epi8(dst, zero));
    __m128i hi = over16(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(a8, zero),
                        _mm_unpackhi_epi8(dst, zero));
    return _mm_packus_epi16(lo, hi);
}
#endif

void blendRow(const std::uint32_t* in, std::uint32_t* out, int w, std::uint8_t alpha) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    const __m128i mod = _mm_set1_epi32(alpha);
    for (; i + 4 <= w; i += 4) {
        __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i a = _mm_srli_epi32(src, 24);
        if (alpha != 255) {
            // a * alpha / 255, rounded; the products fit the low 16 bits of each lane.
            __m128i t = _mm_add_epi32(_mm_mullo_epi16(a, mod), _mm_set1_epi32(128));
            a = _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xffff) continue;
        __m128i* dstp = reinterpret_cast<__m128i*>(out + i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, full)) == 0xffff) {
            _mm_storeu_si128(dstp, src);
            continue;
        }
        _mm_storeu_si128(dstp, over4(src, a, _mm_loadu_si128(dstp)));
    }
#endif
    for (; i < w; ++i) {
        const std::uint32_t p = in[i];
        std::uint32_t a = p >> 24;
        if (alpha != 255) a = div255(a * alpha);
        if (a == 0) continue;
        out[i] = a == 255 ? p : over(p, a, out[i]);
    }
}

void blendPicture(const SDL_Surface* src, bool opaque, std::uint8_t alpha, SDL_Surface* dst, int x,
                  int y) {
    int w = src->w;
    int h = src->h;
    int sx = 0;
    int sy = 0;
    if (!clip(dst, x, y, w, h, sx, sy)) return;
    for (int row = 0; row < h; ++row) {
        const std::uint32_t* in = rowOf(src, sy + row) + sx;
        std::uint32_t* out = rowOf(dst, y + row) + x;
        if (opaque && alpha == 255) {
            std::memcpy(out, in, static_cast<std::size_t>(w) * 4);
        } else {
            blendRow(in, out, w, alpha);
        }
    }
}

void blendFill(SDL_Surface* dst, int x, int y, int w, int h, Color c, std::uint8_t alpha) {
    int sx = 0;
    int sy = 0;
    if (!clip(dst, x, y, w, h, sx, sy)) return;
    const std::uint32_t colour = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    if (alpha == 255) {
        for (int row = 0; row < h; ++row) {
            std::uint32_t* out = rowOf(dst, y + row) + x;
            std::fill(out, out + w, colour | 0xff000000u);
        }
        return;
    }
    const std::uint32_t ia = 255 - alpha;
    const std::uint32_t rb = (colour & 0x00ff00ffu) * alpha;
    const std::uint32_t ga = (((colour >> 8) & 0xffu) | 0x00ff0000u) * alpha;
#if defined(__SSE2__)
    const __m128i src4 = _mm_set1_epi32(static_cast<int>(colour));
    const __m128i alpha4 = _mm_set1_epi32(alpha);
#endif
    for (int row = 0; row < h; ++row) {
        std::uint32_t* out = rowOf(dst, y + row) + x;
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= w; i += 4) {
            __m128i* p = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(p, over4(src4, alpha4, _mm_loadu_si128(p)));
        }
#endif
        for (; i < w; ++i) {
            const std::uint32_t d = out[i];
            out[i] = div255Lanes(rb + (d & 0x00ff00ffu) * ia) |
                     (div255Lanes(ga + ((d >> 8) & 0x00ff00ffu) * ia) << 8);
        }
    }
}

// ---- caches -----------------------------------------------------------------------------------

struct ImageEntry {
    SDL_Texture* texture = nullptr;  // made when first needed
    SDL_Surface* surface = nullptr;  // software drawing: the picture, to make sized copies from
    bool opaque = false;             // no pixel lets anything through
    bool missing = false;            // the file is not there or cannot be read
};

// Software drawing: the picture made to the exact size (and quarter turn) it is drawn at.
struct SizedEntry {
    SDL_Texture* texture = nullptr;  // made when first needed
    SDL_Surface* surface = nullptr;
    bool opaque = false;
    std::uint64_t lastUsed = 0;
};

struct TextEntry {
    SDL_Texture* texture = nullptr;  // made when first needed
    SDL_Surface* surface = nullptr;  // kept when drawing in software
    int width = 0;
    int height = 0;
    std::uint64_t lastUsed = 0;
};

template <class Entry>
void release(Entry& e) {
    if (e.texture) SDL_DestroyTexture(e.texture);
    if (e.surface) SDL_FreeSurface(e.surface);
    e.texture = nullptr;
    e.surface = nullptr;
}

}  // namespace

struct TreeRenderer::Impl {
    SDL_Renderer* renderer;
    SDL_Surface* target;  // blended into directly, or nullptr
    Log& log;
    AssetResolver resolve;
    double textScale = 1;
    bool software = false;    // no graphics card: every scaling and turn costs a pass over pixels
    bool sdlPending = false;  // the renderer holds drawing not yet carried out on the target
    RenderStats stats;
    std::unordered_map<std::string, ImageEntry> images;
    std::unordered_map<std::string, SizedEntry> sized;
    std::unordered_map<std::string, TextEntry> texts;
    std::set<std::string> reported;  // problems already in the log
    std::string key;                 // scratch for cache keys

    Impl(SDL_Renderer* r, Log& l, AssetResolver res, SDL_Surface* directTarget)
        : renderer(r),
          target(directTarget && directTarget->format->format == SDL_PIXELFORMAT_ARGB8888
                     ? directTarget
                     : nullptr),
          log(l),
          resolve(res ? std::move(res) : AssetResolver(&assetPath)) {
        SDL_RendererInfo info;
        software =
            SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    }

    ~Impl() { dropTextures(); }

    void dropTextures() {
        for (auto& [k, e] : images)
            release(e);
        for (auto& [k, e] : sized)
            release(e);
        for (auto& [k, e] : texts)
            release(e);
        images.clear();
        sized.clear();
        texts.clear();
    }

    void reportOnce(const std::string& what, const std::string& line) {
        if (reported.insert(what).second) log.info(line);
    }

    // Drawing through the renderer and drawing into the target directly must keep their order.
    void throughRenderer() { sdlPending = target != nullptr; }
    void beforeDirect() {
        if (!sdlPending) return;
        SDL_RenderFlush(renderer);
        sdlPending = false;
    }

    template <class Entry>
    SDL_Texture* textureOf(Entry& e) {
        if (!e.texture && e.surface) e.texture = textureFrom(renderer, e.surface);
        return e.texture;
    }

    ImageEntry& image(const std::string& file) {
        auto it = images.find(file);
        if (it != images.end()) return it->second;
        ImageEntry entry;
        entry.missing = true;
        std::filesystem::path path = resolve(file);
        if (path.empty()) {
            reportOnce("image:" + file, "image not found: " + file);
        } else if (SDL_Surface* loaded = IMG_Load(path.string().c_str())) {
            SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(loaded);
            if (argb) {
                bleedIntoTransparentEdges(argb);
                entry.opaque = allOpaque(argb);
                entry.surface = argb;
                // A graphics card scales the picture itself; only software keeps the pixels.
                if (!software && textureOf(entry)) {
                    SDL_FreeSurface(entry.surface);
                    entry.surface = nullptr;
                }
            }
            entry.missing = !entry.texture && !entry.surface;
            if (entry.missing) {
                reportOnce("image:" + file, "image not usable: " + file + ": " + SDL_GetError());
            } else {
                ++stats.imagesLoaded;
            }
        } else {
            reportOnce("image:" + file, "image not readable: " + file + ": " + IMG_GetError());
        }
        return images.emplace(file, entry).first->second;
    }

    // The picture at w x h pixels turned by a number of quarter turns; made once and kept while
    // it is drawn. nullptr when it cannot be made.
    SizedEntry* sizedImage(const std::string& file, const ImageEntry& source, int w, int h,
                           int quarters) {
        key.assign(file);
        key += '@';
        key += std::to_string(w);
        key += 'x';
        key += std::to_string(h);
        key += '@';
        key += std::to_string(quarters);
        auto it = sized.find(key);
        if (it == sized.end()) {
            SizedEntry entry;
            entry.opaque = source.opaque;
            if (SDL_Surface* scaled = newPicture(w, h)) {
                if (w == source.surface->w && h == source.surface->h) {
                    SDL_SetSurfaceBlendMode(source.surface, SDL_BLENDMODE_NONE);
                    SDL_BlitSurface(source.surface, nullptr, scaled, nullptr);
                } else {
                    SDL_SoftStretchLinear(source.surface, nullptr, scaled, nullptr);
                }
                entry.surface = quarters == 0 ? scaled : turned(scaled, quarters);
                if (entry.surface != scaled) SDL_FreeSurface(scaled);
            }
            it = sized.emplace(key, entry).first;
        }
        it->second.lastUsed = stats.frames;
        return it->second.surface ? &it->second : nullptr;
    }

    TextEntry* text(const Text& t, int pixels) {
        key.assign(t.font);
        key += '\n';
        key += std::to_string(pixels);
        key += '\n';
        key += t.text;
        // A graphics card tints a white text as it copies it, so one texture serves every
        // colour; in software, tinting costs more than keeping a picture per colour.
        SDL_Color ink{255, 255, 255, 255};
        if (software) {
            ink = SDL_Color{t.color.r, t.color.g, t.color.b, 255};
            key += '\n';
            key += std::to_string((t.color.r << 16) | (t.color.g << 8) | t.color.b);
        }
        auto it = texts.find(key);
        if (it == texts.end()) {
            TextEntry entry;
            if (TTF_Font* font = openFont(t.font, pixels)) {
                if (SDL_Surface* s = TTF_RenderUTF8_Blended(font, t.text.c_str(), ink)) {
                    entry.width = s->w;
                    entry.height = s->h;
                    if (software) {
                        entry.surface = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
                    } else {
                        entry.texture = textureFrom(renderer, s);
                    }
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

    // Texts and sized pictures not drawn for a while (replaced, removed, resized) are let go.
    void forgetOld() {
        constexpr std::uint64_t kKeepFrames = 120;
        if (stats.frames % kKeepFrames != 0) return;
        auto sweep = [&](auto& cache) {
            for (auto it = cache.begin(); it != cache.end();) {
                if (stats.frames - it->second.lastUsed > kKeepFrames) {
                    release(it->second);
                    it = cache.erase(it);
                } else {
                    ++it;
                }
            }
        };
        sweep(texts);
        sweep(sized);
    }

    void copy(SDL_Texture* tex, std::uint8_t a, const SDL_FRect& dst, double angle) {
        SDL_SetTextureAlphaMod(tex, a);
        if (angle == 0) {
            SDL_RenderCopyF(renderer, tex, nullptr, &dst);
        } else {
            SDL_RenderCopyExF(renderer, tex, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
        }
        throughRenderer();
    }

    static SDL_FRect box(double cx, double cy, double w, double h) {
        return SDL_FRect{static_cast<float>(cx - w / 2), static_cast<float>(cy - h / 2),
                         static_cast<float>(w), static_cast<float>(h)};
    }

    void drawImage(const Image& v, double cx, double cy, std::uint8_t a, Color tint) {
        if (v.width <= 0 || v.height <= 0) return;
        ImageEntry& entry = image(v.file);
        if (entry.missing) return;
        const double angle = normalisedAngle(v.rotation);
        const bool tinted = !(tint == Color{});
        // A tinted picture goes through the renderer, which multiplies its colours.
        if (!tinted && entry.surface && drawSized(v, entry, cx, cy, a, angle)) return;
        SDL_Texture* tex = textureOf(entry);
        if (!tex) return;
        SDL_SetTextureBlendMode(
            tex, entry.opaque && a == 255 && angle == 0 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        if (tinted) SDL_SetTextureColorMod(tex, tint.r, tint.g, tint.b);
        copy(tex, a, box(cx, cy, v.width, v.height), angle);
        if (tinted) SDL_SetTextureColorMod(tex, 255, 255, 255);
        ++stats.drawn;
    }

    static Color times(Color a, Color b) {
        auto m = [](std::uint8_t x, std::uint8_t y) {
            return static_cast<std::uint8_t>((x * y + 127) / 255);
        };
        return Color{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), 255};
    }

    // Software drawing: a copy of the picture made to the drawn size (and turned, for quarter
    // turns) is put down pixel for pixel, instead of being scaled and turned again every frame.
    bool drawSized(const Image& v, const ImageEntry& entry, double cx, double cy, std::uint8_t a,
                   double angle) {
        const long w = std::lround(v.width);
        const long h = std::lround(v.height);
        if (w < 1 || h < 1 || w * h > 4096L * 4096L) return false;
        const int quarters = quarterTurns(angle);
        SizedEntry* pic = sizedImage(v.file, entry, static_cast<int>(w), static_cast<int>(h),
                                     std::max(quarters, 0));
        if (!pic) return false;
        const int fw = pic->surface->w;
        const int fh = pic->surface->h;
        const int x = pixelEdge(cx - fw / 2.0);
        const int y = pixelEdge(cy - fh / 2.0);
        if (quarters >= 0 && target) {
            beforeDirect();
            blendPicture(pic->surface, pic->opaque, a, target, x, y);
        } else {
            SDL_Texture* tex = textureOf(*pic);
            if (!tex) return false;
            SDL_SetTextureBlendMode(tex, pic->opaque && a == 255 && quarters >= 0
                                             ? SDL_BLENDMODE_NONE
                                             : SDL_BLENDMODE_BLEND);
            SDL_FRect dst{static_cast<float>(x), static_cast<float>(y), static_cast<float>(fw),
                          static_cast<float>(fh)};
            copy(tex, a, dst, quarters >= 0 ? 0 : angle);
        }
        ++stats.drawn;
        return true;
    }

    void drawRect(const Rect& v, double cx, double cy, double alpha) {
        std::uint8_t a = alphaByte(alpha * v.fill.a / 255.0);
        if (a == 0 || v.width <= 0 || v.height <= 0) return;
        const double angle = normalisedAngle(v.rotation);
        const int quarters = quarterTurns(angle);
        const bool sideways = quarters % 2 != 0;
        const double w = sideways ? v.height : v.width;
        const double h = sideways ? v.width : v.height;
        if (quarters >= 0 && target) {
            const int x0 = pixelEdge(cx - w / 2);
            const int y0 = pixelEdge(cy - h / 2);
            beforeDirect();
            blendFill(target, x0, y0, pixelEdge(cx + w / 2) - x0, pixelEdge(cy + h / 2) - y0,
                      v.fill, a);
        } else if (quarters >= 0) {
            SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(renderer, v.fill.r, v.fill.g, v.fill.b, a);
            SDL_FRect r = box(cx, cy, w, h);
            SDL_RenderFillRectF(renderer, &r);
            throughRenderer();
        } else {
            // A turned rectangle is two triangles about its centre (clockwise on screen).
            const double rad = angle * 3.14159265358979323846 / 180.0;
            const double c = std::cos(rad);
            const double s = std::sin(rad);
            const double hw = v.width / 2;
            const double hh = v.height / 2;
            const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
            SDL_Vertex verts[4];
            for (int i = 0; i < 4; ++i) {
                const double dx = corners[i][0];
                const double dy = corners[i][1];
                verts[i].position.x = static_cast<float>(cx + dx * c - dy * s);
                verts[i].position.y = static_cast<float>(cy + dx * s + dy * c);
                verts[i].color = SDL_Color{v.fill.r, v.fill.g, v.fill.b, a};
                verts[i].tex_coord = SDL_FPoint{0, 0};
            }
            const int indices[6] = {0, 1, 2, 0, 2, 3};
            SDL_RenderGeometry(renderer, nullptr, verts, 4, indices, 6);
            throughRenderer();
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
        TextEntry* entry = text(v, pixels);
        if (!entry->texture && !entry->surface) return;
        const double angle = normalisedAngle(v.rotation);
        if (target && entry->surface && angle == 0 && pixels == contentPixels) {
            beforeDirect();
            blendPicture(entry->surface, false, a, target, pixelEdge(cx - entry->width / 2.0),
                         pixelEdge(cy - entry->height / 2.0));
        } else {
            SDL_Texture* tex = textureOf(*entry);
            if (!tex) return;
            const double scale = static_cast<double>(pixels) / contentPixels;
            if (!software) SDL_SetTextureColorMod(tex, v.color.r, v.color.g, v.color.b);
            copy(tex, a, box(cx, cy, entry->width / scale, entry->height / scale), angle);
        }
        ++stats.drawn;
    }

    // Groups carry an origin and an opacity for their children; their own rotation is not drawn
    // (taps do not turn with a group either).
    void drawGroup(const Group& g, double ox, double oy, double alpha, Color tint = {}) {
        for (const auto& child : g.children()) {
            const View& v = *child;
            const double a = alpha * v.alpha;
            if (alphaByte(a) == 0 || !finite(v)) continue;
            const double x = ox + v.x;
            const double y = oy + v.y;
            switch (v.kind()) {
                case ViewKind::Group:
                    drawGroup(static_cast<const Group&>(v), x, y, a, times(tint, v.tint));
                    break;
                case ViewKind::Image:
                    drawImage(static_cast<const Image&>(v), x, y, alphaByte(a),
                              times(tint, v.tint));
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

TreeRenderer::TreeRenderer(SDL_Renderer* renderer, Log& log, AssetResolver resolve,
                           SDL_Surface* directTarget)
    : impl_(std::make_unique<Impl>(renderer, log, std::move(resolve), directTarget)) {}

TreeRenderer::~TreeRenderer() = default;

void TreeRenderer::draw(const Group& root) {
    ++impl_->stats.frames;
    impl_->stats.drawn = 0;
    if (alphaByte(root.alpha) != 0 && finite(root))
        impl_->drawGroup(root, root.x, root.y, root.alpha);
    impl_->forgetOld();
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
