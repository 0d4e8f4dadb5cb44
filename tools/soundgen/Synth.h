#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::soundgen {

inline constexpr double kPi = 3.14159265358979323846;

// White noise from a fixed seed, so every build writes the same bytes.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ull : seed) {}
    double next();  // uniform in [-1, 1)
    double uniform(double lo, double hi);

  private:
    std::uint64_t state_;
};

// Second-order filter (the usual audio cookbook forms); the shape can be changed while it runs.
class Biquad {
  public:
    void setBandPass(double centreHz, double q);
    void setLowPass(double cutoffHz, double q);
    void setHighPass(double cutoffHz, double q);
    double process(double x);

  private:
    void set(double b0, double b1, double b2, double a0, double a1, double a2);
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

std::size_t samplesFor(double seconds);
double timeOf(std::size_t index);

// A strike: rises over attack seconds (smoothly), then decays with the time constant tau.
double strike(double t, double attack, double tau);

// Fades the first and last seconds of the buffer so no sound starts or stops with a click.
void fadeEdges(std::vector<double>& samples, double fadeInSeconds, double fadeOutSeconds);

// Adds src into dst starting at the given time, growing dst when needed.
void mixAt(std::vector<double>& dst, const std::vector<double>& src, double startSeconds,
           double gain);

// Scales the buffer so its loudest sample has the given magnitude.
void normalise(std::vector<double>& samples, double peak);

double peakOf(const std::vector<double>& samples);

}  // namespace vesk::soundgen
