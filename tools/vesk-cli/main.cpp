/*
 * Runs the command named by the first word. CommandRegistration objects fill a shared map before
 * main() starts; main() looks the word up there, removes it and passes the rest on with the
 * standard streams.
 */
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "command.h"

namespace vesk::cli {
namespace {

struct Command {
    const char* usage;
    CommandFn fn;
};

// The map is built on first use, so registrations from other source files work in whatever order
// their objects are constructed.
std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> commands;
    return commands;
}

void printUsage(std::ostream& out) {
    out << "usage: vesk-cli COMMAND [ARGS...]\n\ncommands:\n";
    for (const auto& [name, command] : registry())
        out << "  " << command.usage << "\n";
    out << "\nStore keys: --key and --secret show in the process list; prefer $VESK_STORE_KEY and "
           "$VESK_STORE_SECRET or --key-file FILE (vesk-cli store help).\n";
}

}  // namespace

CommandRegistration::CommandRegistration(const char* name, const char* usage, CommandFn fn) {
    // Registering a name again replaces the earlier entry.
    registry()[name] = Command{usage, fn};
}

}  // namespace vesk::cli

int main(int argc, char** argv) {
    using namespace vesk::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        // Help that was asked for goes to standard output with status 0; a missing command is an
        // error.
        printUsage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    auto it = registry().find(args[0]);
    if (it == registry().end()) {
        std::cerr << "vesk-cli: unknown command '" << args[0] << "'\n";
        printUsage(std::cerr);
        return 2;
    }
    CommandIo io{std::cin, std::cout, std::cerr};
    args.erase(args.begin());
    try {
        return it->second.fn(args, io);
    } catch (const std::exception& e) {
        // An exception that leaves a command counts as bad input.
        std::cerr << "vesk-cli " << it->first << ": " << e.what() << "\n";
        return 2;
    }
}
