#include "Sounds.h"

#include <cmath>

#include "Synth.h"

namespace vesk::soundgen {
namespace {

// A card pushed off the stock: a soft, breathy "shhf" whose colour darkens as it slows down.
std::vector<double> cardSlide() {
    Noise noise(0x5EED0001);
    Biquad band;
    Biquad soften;
    soften.setLowPass(5000.0, 0.7);
    const std::size_t n = samplesFor(0.26);
    std::vector<double> out(n);
    double flutter = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = timeOf(i);
        if (i % 32 == 0) band.setBandPass(2600.0 - 5200.0 * t, 0.9);
        // A slow random wobble makes the paper sound rough instead of hissing evenly.
        flutter += 0.002 * (noise.next() - flutter);
        const double envelope = strike(t, 0.035, 0.07) * (1.0 + 6.0 * flutter);
        out[i] = soften.process(band.process(noise.next())) * envelope;
    }
    fadeEdges(out, 0.002, 0.03);
    return out;
}

// One short, bright flick of a card's edge.
std::vector<double> flick(Noise& noise, double centreHz, double length, double tau) {
    Biquad band;
    band.setBandPass(centreHz, 1.3);
    Biquad air;
    air.setHighPass(1500.0, 0.7);
    // Paper, not hiss: nothing much above 8 kHz.
    Biquad soft;
    soft.setLowPass(7500.0, 0.7);
    const std::size_t n = samplesFor(length);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = timeOf(i);
        out[i] = soft.process(band.process(air.process(noise.next()))) * strike(t, 0.0015, tau);
    }
    return out;
}

// A card lifted off the discard pile: lighter and shorter than the slide.
std::vector<double> lightFlick() {
    Noise noise(0x5EED0002);
    std::vector<double> out = flick(noise, 4200.0, 0.10, 0.016);
    // A faint paper tick right at the start gives it its snap.
    const std::size_t n = samplesFor(0.02);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = timeOf(i);
        out[i] += 0.25 * std::sin(2.0 * kPi * 2300.0 * t) * strike(t, 0.0008, 0.004);
    }
    fadeEdges(out, 0.0005, 0.02);
    return out;
}

// A short riffle: a quick run of flicks, then the deck squared up with a soft tap.
std::vector<double> riffle() {
    Noise noise(0x5EED0003);
    std::vector<double> out(samplesFor(0.5), 0.0);
    double at = 0.01;
    const int flicks = 18;
    for (int k = 0; k < flicks; ++k) {
        const double progress = static_cast<double>(k) / (flicks - 1);
        // Loudest in the middle of the run, as the two halves interleave.
        const double swell = 0.55 + 0.45 * std::sin(kPi * progress);
        const double gain = swell * noise.uniform(0.7, 1.0);
        mixAt(out, flick(noise, noise.uniform(3000.0, 5200.0), 0.03, 0.005), at, gain);
        at += 0.019 + 0.004 * noise.next();
    }
    // The tap: a dull, short thump.
    const double tapAt = at + 0.03;
    std::vector<double> tap(samplesFor(0.08));
    Biquad body;
    body.setLowPass(900.0, 0.8);
    for (std::size_t i = 0; i < tap.size(); ++i) {
        const double t = timeOf(i);
        const double tone = std::sin(2.0 * kPi * 160.0 * t) * strike(t, 0.002, 0.02);
        tap[i] = 0.5 * tone + 0.6 * body.process(noise.next()) * strike(t, 0.001, 0.008);
    }
    mixAt(out, tap, tapAt, 0.8);
    out.resize(samplesFor(tapAt + 0.08));
    fadeEdges(out, 0.0005, 0.02);
    return out;
}

// One knuckle on a wooden table: a few damped resonances and a short dull transient.
std::vector<double> woodKnock(Noise& noise, double pitch) {
    struct Mode {
        double hz, gain, tau;
    };
    const Mode modes[] = {
        {180.0, 1.0, 0.045}, {410.0, 0.55, 0.028}, {760.0, 0.3, 0.016}, {1230.0, 0.16, 0.009}};
    Biquad thud;
    thud.setLowPass(1800.0, 0.7);
    std::vector<double> out(samplesFor(0.2));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(i);
        double s = 0.0;
        for (const Mode& m : modes) {
            s += m.gain * std::sin(2.0 * kPi * m.hz * pitch * t) * strike(t, 0.0012, m.tau);
        }
        s += 0.5 * thud.process(noise.next()) * strike(t, 0.0005, 0.004);
        out[i] = s;
    }
    return out;
}

// Two knocks on wood, the second a touch softer and lower.
std::vector<double> twoKnocks() {
    Noise noise(0x5EED0004);
    std::vector<double> out;
    mixAt(out, woodKnock(noise, 1.0), 0.005, 1.0);
    mixAt(out, woodKnock(noise, 0.96), 0.185, 0.85);
    fadeEdges(out, 0.0005, 0.04);
    return out;
}

// A small bell: a bright strike with a few inharmonic partials ringing out, the higher ones
// dying first; the fundamental beats slowly against a twin for a little shimmer.
std::vector<double> smallBell() {
    struct Partial {
        double ratio, gain, tau;
    };
    const Partial partials[] = {{1.0, 1.0, 0.42},   {1.0007, 0.5, 0.42}, {2.0, 0.3, 0.22},
                                {2.76, 0.35, 0.16}, {4.07, 0.14, 0.09},  {5.40, 0.08, 0.05}};
    const double base = 1568.0;  // G6
    std::vector<double> out(samplesFor(1.1));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(i);
        double s = 0.0;
        for (const Partial& p : partials) {
            s += p.gain * std::sin(2.0 * kPi * base * p.ratio * t) * strike(t, 0.002, p.tau);
        }
        out[i] = s;
    }
    fadeEdges(out, 0.0005, 0.08);
    return out;
}

// The sound switch turned off: two soft falling notes, a gentle "uh-oh" rather than a buzzer.
std::vector<double> fallingNotes() {
    std::vector<double> out;
    const double notes[][2] = {{523.25, 0.12}, {392.0, 0.2}};  // C5 then G4
    double at = 0.0;
    for (const auto& note : notes) {
        const double hz = note[0];
        const double length = note[1];
        std::vector<double> tone(samplesFor(length + 0.06));
        for (std::size_t i = 0; i < tone.size(); ++i) {
            const double t = timeOf(i);
            const double body = std::sin(2.0 * kPi * hz * t) +
                                0.25 * std::sin(2.0 * kPi * 2.0 * hz * t) +
                                0.1 * std::sin(2.0 * kPi * 3.0 * hz * t);
            const double release = t < length ? 1.0 : std::exp(-(t - length) / 0.015);
            tone[i] = body * strike(t, 0.006, 0.25) * release;
        }
        mixAt(out, tone, at, 1.0);
        at += length;
    }
    fadeEdges(out, 0.001, 0.02);
    return out;
}

}  // namespace

const std::vector<SoundRecipe>& soundRecipes() {
    static const std::vector<SoundRecipe> recipes = {
        {"drawFromStockPile.wav", "a soft card slide", 0.5, &cardSlide},
        {"drawFromDiscardPile.wav", "a lighter card flick", 0.5, &lightFlick},
        {"collectCards.wav", "a short riffle and a tap", 0.55, &riffle},
        {"knock.wav", "two knocks on wood", 0.8, &twoKnocks},
        {"bell.wav", "a small bell", 0.55, &smallBell},
        {"wrongMove.wav", "two soft falling notes", 0.45, &fallingNotes},
    };
    return recipes;
}

const SoundRecipe* findRecipe(const std::string& file) {
    for (const SoundRecipe& recipe : soundRecipes()) {
        if (file == recipe.file) return &recipe;
    }
    return nullptr;
}

}  // namespace vesk::soundgen
