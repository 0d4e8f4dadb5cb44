#pragma once
// The tool's commands register themselves here; main() dispatches on the first word.
#include <iosfwd>
#include <string>
#include <vector>

namespace vesk::cli {

struct CommandIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// Returns the process exit status: 0 success, 1 a negative answer, 2 bad usage or input.
using CommandFn = int (*)(const std::vector<std::string>& args, CommandIo& io);

struct CommandRegistration {
    CommandRegistration(const char* name, const char* usage, CommandFn fn);
};

}  // namespace vesk::cli
