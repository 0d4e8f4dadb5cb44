#pragma once
// A store credential kept in a file: its first line the user (or key), its second the password
// (or secret). `vesk-cli store init --operator` writes the house's this way, and every program
// that signs in with one reads it through here.
#include <string>

#include "store/StoreFactory.h"

namespace vesk::store {

// A key file is two short lines; anything much larger is not one.
inline constexpr std::size_t kMaxKeyFileBytes = 4096;

struct KeyFileRead {
    bool ok = false;
    std::string error;    // why it does not read (never holds the file's text)
    std::string warning;  // read, but others may read it too
};

// The user and the password from the first two lines that are not blank (spaces around them
// dropped) into `settings.apiKey` and `settings.secretKey`; nothing changes when it does not read.
KeyFileRead readKeyFile(const std::string& path, StoreSettings& settings);

}  // namespace vesk::store
