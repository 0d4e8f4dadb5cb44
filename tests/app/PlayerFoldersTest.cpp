// Where the game keeps a player's files: the desktop's per-user data and config folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/BuildSettings.h"
#include "engine/Files.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one case and puts back what was there before.
class Environment {
  public:
    // Each old value is saved before the new one is set. A variable that was absent is saved as no
    // value, which differs from an empty text, so the destructor can remove it again.
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The value is copied into a string at once, because the pointer from getenv may stop
            // being valid when the variable is set.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_)
            set(name, value);
    }
    // A copy would put the old values back a second time, at a moment of its own.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// An absolute folder from the desktop is used as it is; an unset, empty or relative one gives way
// to the usual place under the home folder. VESK_CONFIG names the settings file itself and leaves
// the data folder alone.
TEST(PlayerFolders, DataAndSettingsFollowTheDesktopsFolders) {
    const std::optional<std::string> unset;
    struct Case {
        const char* what;
        std::optional<std::string> dataHome, configHome, home, veskConfig;
        fs::path data, settings;
    };
    // Without any home the data goes under the temporary folder and the settings path is empty.
    const Case cases[] = {
        {"both set", "/x/data", "/x/config", "/home/p", unset, "/x/data/vesk",
         "/x/config/vesk/settings.json"},
        {"only a home", unset, unset, "/home/p", unset, "/home/p/.local/share/vesk",
         "/home/p/.config/vesk/settings.json"},
        {"set but empty", "", "", "/home/p", unset, "/home/p/.local/share/vesk",
         "/home/p/.config/vesk/settings.json"},
        // A relative folder would follow whatever folder the game was started from.
        {"relative", "data", "./config", "/home/p", unset, "/home/p/.local/share/vesk",
         "/home/p/.config/vesk/settings.json"},
        {"a settings file named", "/x/data", "/x/config", "/home/p", "/etc/vesk.json",
         "/x/data/vesk", "/etc/vesk.json"},
        {"no home at all", unset, unset, unset, unset, fs::temp_directory_path() / "vesk", ""},
    };
    for (const auto& c : cases) {
        // It has to live through both checks, and it ends with each round, so every case starts
        // from the real environment.
        Environment env({{"XDG_DATA_HOME", c.dataHome},
                         {"XDG_CONFIG_HOME", c.configHome},
                         {"HOME", c.home},
                         {"VESK_CONFIG", c.veskConfig}});
        EXPECT_EQ(engine::defaultDataDirectory(), c.data) << c.what;
        EXPECT_EQ(defaultSettingsFile(), c.settings) << c.what;
    }
}

}  // namespace
}  // namespace vesk::app
