/*
 * Reads a user and password pair from a small text file: it checks the file's type and size before
 * opening it, takes the first two non-blank lines, and writes the settings only once both are in
 * hand.
 */
#include "store/KeyFile.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace vesk::store {

namespace {

std::string trimmed(const std::string& line) {
    const char* space = " \t\r\n";
    auto first = line.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

}  // namespace

KeyFileRead readKeyFile(const std::string& path, StoreSettings& settings) {
    KeyFileRead read;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        read.error = "no such file";
        return read;
    }
    // On failure `file_size` returns the largest value and sets `ec`, so a file that cannot be
    // measured is refused here too.
    if (std::filesystem::file_size(path, ec) > kMaxKeyFileBytes || ec) {
        read.error = "too large for a key file";
        return read;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // Reading stops at the second line found and ignores later text. Binary mode keeps the '\r' of
    // a Windows line ending, which the trimming then drops.
    for (std::string line; lines.size() < 2 && std::getline(in, line);) {
        if (!trimmed(line).empty()) lines.push_back(trimmed(line));
    }
    if (lines.size() < 2) {
        read.error = "the first line must be the key and the second the secret";
        return read;
    }
    using std::filesystem::perms;
    if ((status.permissions() & (perms::group_read | perms::others_read)) != perms::none)
        read.warning = "the key file can be read by other users (chmod 600 it)";
    settings.apiKey = lines[0];
    settings.secretKey = lines[1];
    read.ok = true;
    return read;
}

}  // namespace vesk::store
