/*
 * Collects bytes from the kernel with getrandom, falls back to a random device when that call
 * fails, and can return the result as hex text.
 */
#include "engine/SystemRandom.h"

#include <cerrno>
#include <exception>
#include <random>
#include <vector>

#include <sys/random.h>

namespace vesk::engine {

bool systemRandomBytes(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(out + got, size - got, 0);
        // A call may deliver fewer bytes than asked, so the loop continues at out + got; a
        // signal's interruption is simply retried.
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == size) return true;
    // Without the system call: the device the kernel offers, never a seeded generator.
    try {
        std::random_device device("/dev/urandom");
        // Starts over at byte 0, replacing whatever getrandom had delivered.
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<unsigned char>(device() & 0xffu);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string systemRandomHex(std::size_t bytes) {
    static const char* hex = "0123456789abcdef";
    std::vector<unsigned char> raw(bytes);
    if (!systemRandomBytes(raw.data(), raw.size())) return {};
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        // High half first: byte 0x3f becomes "3f".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace vesk::engine
