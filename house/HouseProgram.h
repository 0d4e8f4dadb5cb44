#pragma once
// `vesk-house`, the operator's service: its options, its configuration and its run until it is
// told to stop.
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "house/House.h"
#include "store/StoreFactory.h"

namespace vesk::house {

struct HouseOptions {
    store::StoreSettings store;  // the address, and the house's user and password
    HouseSettings house;
};

extern const char* const kHouseUsage;

// The options of the command line: --store ADDRESS --config FILE --key-file FILE, and
// --database NAME (veskDB). The payment settings come from the config file in the game
// settings file's keys; the house's credential from the key file, in the form
// `vesk-cli store init --operator --house-key-file` writes. Nothing (and a line on `err`) when
// they do not make a house.
std::optional<HouseOptions> readHouseOptions(const std::vector<std::string>& args,
                                             std::ostream& err);

// The desks of the house; every desk the service runs is made here.
std::vector<std::unique_ptr<Desk>> makeDesks();

// Runs the house until `stopping` says so (checked every loop turn): opens the store with the
// house's credential, checks that it signs in and that the server is set up for an operator,
// starts the desks and follows the store. The exit status: 0 after a clean stop, 1 when the house
// cannot start.
int runHouse(const HouseOptions& options, const std::function<bool()>& stopping);

// The program: options, signals (SIGTERM and SIGINT stop it cleanly), the run.
int houseMain(const std::vector<std::string>& args);

}  // namespace vesk::house
