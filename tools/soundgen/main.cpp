// Synthesises the game's sounds at build time, so no sound file is kept as a binary.
//
//   vesk-soundgen NAME.wav OUTPUT.wav   writes one sound
//   vesk-soundgen --list                prints the sounds it knows, one per line
#include <cmath>
#include <iostream>
#include <string>

#include "Sounds.h"
#include "Synth.h"
#include "Wav.h"

namespace {

int usage() {
    std::cerr << "usage: vesk-soundgen NAME.wav OUTPUT.wav | --list\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vesk::soundgen;
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const SoundRecipe& recipe : soundRecipes()) {
            std::cout << recipe.file << "\t" << recipe.description << "\n";
        }
        return 0;
    }
    if (argc != 3) return usage();

    const SoundRecipe* recipe = findRecipe(argv[1]);
    if (recipe == nullptr) {
        std::cerr << "vesk-soundgen: no sound named " << argv[1] << "\n";
        return 1;
    }
    std::vector<double> samples = recipe->make();
    for (double s : samples) {
        if (!std::isfinite(s)) {
            std::cerr << "vesk-soundgen: " << recipe->file << " came out broken\n";
            return 1;
        }
    }
    normalise(samples, recipe->peak);
    if (samples.empty() || peakOf(samples) > 0.9) {
        std::cerr << "vesk-soundgen: " << recipe->file << " is silent or too loud\n";
        return 1;
    }
    if (!writeWav(argv[2], samples)) {
        std::cerr << "vesk-soundgen: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
