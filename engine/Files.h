#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::engine {

// A file read with an upper bound on its size, so that no file, whatever it holds or however
// large it is, is taken whole into memory.
struct BoundedRead {
    enum class Status {
        read,      // `text` is the whole file
        missing,   // nothing by that name
        tooLarge,  // larger than the bound: `text` holds only its first bytes, up to the bound
        notAFile,  // a directory, a pipe or a device in the file's place
        failed,    // there, but it could not be read
    };
    Status status = Status::missing;
    std::string text;
};

// The app's private documents directory. Names are plain file names (letters, digits, '.', '_',
// '-'); anything else, such as a path separator or "..", is refused, so no name reaches outside.
class DocumentFiles {
  public:
    explicit DocumentFiles(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return dir_; }
    static bool validName(const std::string& name);

    bool exists(const std::string& name) const;
    // The whole file, or nothing when it is missing or cannot be read.
    std::optional<std::string> read(const std::string& name) const;
    // At most `maxBytes` of the file; never blocks on a pipe in the file's place.
    BoundedRead readAtMost(const std::string& name, std::size_t maxBytes) const;
    // Writes the whole file atomically: a crash mid-write leaves the old file or the new one,
    // never half a file. False when it could not be written.
    bool write(const std::string& name, const std::string& content) const;
    bool remove(const std::string& name) const;
    // Renames the file to a fresh name beside it (name + ".broken-N") and returns that name, so
    // that a file the game cannot use is kept for a person to look at rather than lost.
    std::optional<std::string> keepAside(const std::string& name) const;
    // Gives a kept file its name back; false when that name is taken again or the rename fails.
    bool putBack(const std::string& aside, const std::string& name) const;

  private:
    std::filesystem::path dir_;
};

// A per-user base folder: $VARIABLE when it holds an absolute path, else $HOME/UNDER_HOME. A
// relative value is ignored, as the desktop's base-directory convention asks: it would put the
// player's files wherever the game happened to be started. Empty when neither is usable.
std::filesystem::path xdgBaseDirectory(const char* variable,
                                       const std::filesystem::path& underHome);

// The user's data directory for the game ($XDG_DATA_HOME/vesk or ~/.local/share/vesk).
std::filesystem::path defaultDataDirectory();

}  // namespace vesk::engine
