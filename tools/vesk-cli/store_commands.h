#pragma once
// The sub-commands of `vesk-cli store` ("store list", "store init", ...). Each lives in its own
// file and registers itself with
//
//   static vesk::cli::StoreSubcommandRegistration reg("list", "store list DATABASE COLLECTION",
//                                                     &storeList);
//
// store_list.cpp owns the word "store" and hands the rest of the command line (without "store"
// and the sub-command's name) to the sub-command.
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "store/StoreFactory.h"

namespace vesk::cli {

struct StoreSubcommandRegistration {
    StoreSubcommandRegistration(const char* name, const char* usage, CommandFn fn);
};

// Takes --store ADDRESS, --key-file FILE, --key KEY and --secret SECRET out of `args` (the rest
// stay in order). The keys come from VESK_STORE_KEY and VESK_STORE_SECRET, then from the key file
// (its first line the key, its second the secret), then from the flags, each overriding the one
// before; the address from VESK_STORE, then --store, and last the embedded store's default file.
// False, with a message on `err`, when an option has no value or the key file does not read.
bool takeStoreSettings(std::vector<std::string>& args, store::StoreSettings& settings,
                       std::ostream& err, const std::string& command);

// The key and the secret from the first two lines of a key file (at most 4 KiB; a warning when
// others may read it). False, with a message on `err`, when it does not read.
bool readKeyFile(const std::string& path, store::StoreSettings& settings, std::ostream& err,
                 const std::string& command);

// The options of every store command, and why the keys are better not given as flags.
extern const char* const kStoreOptionsHelp;

// Text from the store (a server's error, a failure's details) as it may be printed: the keys,
// their Authorization form and the address's own credentials masked as "***", anything but
// printable ASCII as '?', and at most 1000 characters.
std::string maskedText(const std::string& text, const store::StoreSettings& settings);

}  // namespace vesk::cli
