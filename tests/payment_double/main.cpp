// payment-double: the tests' payment service on a loopback port as a program of its own, so a
// whole funding can be checked from a shell, and the person at the browser who approves.
//
//   payment-double serve SETTINGS_FILE   serves until stopped; writes the payment settings that
//                                        point at it into SETTINGS_FILE (mode 600)
//   payment-double URL                   opens the approval page URL, approves, and goes back to
//                                        the game (what VESK_BROWSER runs)
//   payment-double cancel URL            the same, cancelling
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "support/PaymentServiceDouble.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) {
    stopRequested = 1;
}

int browse(const std::string& url, bool approve) {
    using vesk::testing::plainGet;
    auto page = plainGet(url + (approve ? "&choice=approve" : "&choice=cancel"));
    if (page.status != 302 || page.location.empty()) {
        std::cerr << "payment-double: the approval page answered " << page.status << "\n";
        return 1;
    }
    auto back = plainGet(page.location);
    std::cerr << "payment-double: the game answered " << back.status << "\n";
    return back.status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "serve") {
        vesk::testing::PaymentServiceDouble service;
        {
            std::ofstream out(args[1]);
            out << nlohmann::json{{"payPalProductionClientId", service.clientId},
                                  {"payPalProductionClientSecret", service.clientSecret},
                                  {"payPalSandboxClientId", std::string(60, 'b')},
                                  {"payPalMerchantName", "Vesk Games"},
                                  {"payPalRestBaseAddress", service.address()}}
                       .dump()
                << "\n";
        }
        ::chmod(args[1].c_str(), 0600);
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        std::cout << service.address() << std::endl;
        while (!stopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& r : service.requests())
            std::cout << r.method << " " << r.path << "\n";
        return 0;
    }
    if (args.size() == 1 && args[0].rfind("http://", 0) == 0) return browse(args[0], true);
    if (args.size() == 2 && args[0] == "cancel") return browse(args[1], false);
    std::cerr << "usage: payment-double serve SETTINGS_FILE | payment-double [cancel] URL\n";
    return 2;
}
