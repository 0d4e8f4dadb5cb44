/*
 * Turns samples into a complete WAV file, built in memory and then written in one go. The put
 * helpers append to the same string, so the order of the calls is the order of the fields in the
 * file.
 */
#include "Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

namespace vesk::soundgen {
namespace {

// WAV is little-endian whatever the machine is, so bytes are written one by one.
void putU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFFu));
    out.push_back(static_cast<char>((v >> 8) & 0xFFu));
}

void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFFu));
    }
}

}  // namespace

bool writeWav(const std::string& path, const std::vector<double>& samples) {
    constexpr std::uint16_t kChannels = 1;
    constexpr std::uint16_t kBitsPerSample = 16;
    constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * kBlockAlign);

    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes. One sample
    // makes 2 data bytes, so 38 is written.
    putU32(out, 36 + dataBytes);
    out += "WAVE";
    out += "fmt ";
    putU32(out, 16);  // size of the PCM format block
    putU16(out, 1);   // PCM
    putU16(out, kChannels);
    putU32(out, static_cast<std::uint32_t>(kSampleRate));
    putU32(out, static_cast<std::uint32_t>(kSampleRate) * kBlockAlign);
    putU16(out, kBlockAlign);
    putU16(out, kBitsPerSample);
    out += "data";
    putU32(out, dataBytes);
    for (double s : samples) {
        const double clamped = std::clamp(s, -1.0, 1.0);
        // Scaling by 32767 maps 1.0 to 32767 and -1.0 to -32767. Without the clamp above, a louder
        // sample would not fit in 16 bits.
        const auto value = static_cast<std::int16_t>(std::lround(clamped * 32767.0));
        putU16(out, static_cast<std::uint16_t>(value));
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace vesk::soundgen
