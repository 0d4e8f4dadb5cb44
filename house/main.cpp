// vesk-house: the operator's service, the only writer of money on an operator's server.
#include <string>
#include <vector>

#include "house/HouseProgram.h"

int main(int argc, char** argv) {
    return vesk::house::houseMain(std::vector<std::string>(argv + 1, argv + argc));
}
