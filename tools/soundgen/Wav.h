#pragma once
#include <string>
#include <vector>

namespace vesk::soundgen {

// Every sound of the game is 16-bit PCM, mono, 44.1 kHz.
inline constexpr int kSampleRate = 44100;

// Writes samples in -1..1 (anything beyond is clamped) as a WAV file. False when the file
// cannot be written.
bool writeWav(const std::string& path, const std::vector<double>& samples);

}  // namespace vesk::soundgen
