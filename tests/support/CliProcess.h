#pragma once
// Runs vesk-cli as a real process, as people run it, and keeps what it printed.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vesk::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `args` and `env` are already quoted for the shell; `input` becomes standard input. The user's own
// data folder is never touched: XDG_DATA_HOME points into `dir`.
inline CliRun runCli(const TempDir& dir, const std::string& args, const std::string& input = "",
                     const std::string& env = "") {
    std::ofstream(dir / "in", std::ios::binary) << input;
    std::string command = "env XDG_DATA_HOME='" + (dir / "data").string() + "' " + env + " '" +
                          VESK_CLI + "' " + args + " <'" + (dir / "in").string() + "' 2>'" +
                          (dir / "err").string() + "'";
    CliRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.out.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp(dir / "err");
    return r;
}

}  // namespace vesk::testing
