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

// Takes --store ADDRESS, --key KEY and --secret SECRET out of `args` (the rest stay in order).
// Each falls back to VESK_STORE, VESK_STORE_KEY and VESK_STORE_SECRET, and the address last to the
// embedded store's default file. False, with a message on `err`, when an option has no value.
bool takeStoreSettings(std::vector<std::string>& args, store::StoreSettings& settings,
                       std::ostream& err, const std::string& command);

}  // namespace vesk::cli
