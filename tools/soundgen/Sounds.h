#pragma once
#include <string>
#include <vector>

namespace vesk::soundgen {

struct SoundRecipe {
    const char* file;         // the name the game loads, e.g. "knock.wav"
    const char* description;  // what it should sound like
    double peak;              // loudest sample after normalising, well below full scale
    std::vector<double> (*make)();
};

// Every sound the game plays.
const std::vector<SoundRecipe>& soundRecipes();

// The recipe for a file name, or nullptr.
const SoundRecipe* findRecipe(const std::string& file);

}  // namespace vesk::soundgen
