/*
 * Building blocks for synthesised sounds: a seeded noise source, a second-order filter, a strike
 * envelope, and helpers that fade, mix and scale whole buffers of doubles. Times come in as
 * seconds and turn into sample positions at the rate Wav.h sets. Noise and Biquad carry state from
 * one sample to the next, so their results depend on the order of calls; the free functions keep
 * none.
 */
#include "Synth.h"

#include <algorithm>
#include <cmath>

#include "Wav.h"

namespace vesk::soundgen {

double Noise::next() {
    // xorshift64*: small, fast and the same everywhere.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
    // The shift leaves 53 bits, which a double holds exactly, and the divisor is 2^53, so unit
    // never rounds up to 1.
    const double unit = static_cast<double>(r >> 11) / 9007199254740992.0;  // [0, 1)
    return unit * 2.0 - 1.0;
}

double Noise::uniform(double lo, double hi) {
    // Maps -1 to lo and 0 to the midpoint.
    return lo + (next() + 1.0) * 0.5 * (hi - lo);
}

void Biquad::set(double b0, double b1, double b2, double a0, double a1, double a2) {
    // Dividing by a0 here saves process() from doing it for each sample. The delayed samples stay
    // untouched, so a new shape carries on from the old signal.
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = a1 / a0;
    a2_ = a2 / a0;
}

void Biquad::setBandPass(double centreHz, double q) {
    const double w = 2.0 * kPi * centreHz / kSampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    set(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * std::cos(w), 1.0 - alpha);
}

void Biquad::setLowPass(double cutoffHz, double q) {
    const double w = 2.0 * kPi * cutoffHz / kSampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    set((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setHighPass(double cutoffHz, double q) {
    const double w = 2.0 * kPi * cutoffHz / kSampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    set((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

double Biquad::process(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
}

std::size_t samplesFor(double seconds) {
    // Rounds to the nearest sample, so 0.01 s gives 441. The time must not be negative, as the
    // result is unsigned.
    return static_cast<std::size_t>(std::lround(seconds * kSampleRate));
}

double timeOf(std::size_t index) {
    return static_cast<double>(index) / kSampleRate;
}

double strike(double t, double attack, double tau) {
    if (t < 0.0) return 0.0;
    // An attack of zero never enters this branch, so nothing divides by zero.
    if (t < attack) {
        const double x = t / attack;
        return x * x * (3.0 - 2.0 * x);
    }
    return std::exp(-(t - attack) / tau);
}

void fadeEdges(std::vector<double>& samples, double fadeInSeconds, double fadeOutSeconds) {
    const std::size_t n = samples.size();
    const std::size_t in = std::min(n, samplesFor(fadeInSeconds));
    const std::size_t out = std::min(n, samplesFor(fadeOutSeconds));
    for (std::size_t i = 0; i < in; ++i) {
        samples[i] *= static_cast<double>(i) / static_cast<double>(in);
    }
    for (std::size_t i = 0; i < out; ++i) {
        samples[n - 1 - i] *= static_cast<double>(i) / static_cast<double>(out);
    }
}

void mixAt(std::vector<double>& dst, const std::vector<double>& src, double startSeconds,
           double gain) {
    const std::size_t start = samplesFor(startSeconds);
    // A start past the end of dst leaves silence in the gap.
    if (dst.size() < start + src.size()) dst.resize(start + src.size(), 0.0);
    for (std::size_t i = 0; i < src.size(); ++i)
        dst[start + i] += gain * src[i];
}

double peakOf(const std::vector<double>& samples) {
    double peak = 0.0;
    for (double s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

void normalise(std::vector<double>& samples, double peak) {
    const double current = peakOf(samples);
    // A silent or empty buffer stays as it is, since there is no peak to divide by.
    if (current <= 0.0) return;
    const double gain = peak / current;
    for (double& s : samples)
        s *= gain;
}

}  // namespace vesk::soundgen
