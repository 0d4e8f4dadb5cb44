// The game as a player installs it: `cmake --install` into a fresh prefix, then the installed
// programs run from there, with nothing of the build folder on their way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error together
};

Outcome run(const std::string& command) {
    Outcome r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The width and height a PNG file gives in its header; {0, 0} when it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& file) {
    std::string bytes = slurp(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto at = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
        return v;
    };
    return {at(16), at(20)};
}

class InstalledGame : public ::testing::Test {
  protected:
    void SetUp() override {
        Outcome install =
            run("'" VESK_CMAKE "' --install '" VESK_BINARY_DIR "' --prefix " + quoted(prefix_));
        ASSERT_EQ(install.status, 0) << install.output;
    }

    // Runs an installed program as the desktop would start it: from the player's home, with the
    // player's folders in the temporary directory and no hint of where the build is.
    Outcome runInstalled(const std::string& program, const std::string& args) const {
        return run("cd " + quoted(dir_.path()) + " && env -u VESK_ASSET_DIR -u VESK_CONFIG" +
                   " HOME=" + quoted(dir_ / "home") + " XDG_DATA_HOME=" + quoted(dir_ / "data") +
                   " XDG_CONFIG_HOME=" + quoted(dir_ / "config") +
                   " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                   quoted(prefix_ / "bin" / program) + " " + args);
    }

    TempDir dir_;
    fs::path prefix_ = dir_ / "prefix";
};

TEST_F(InstalledGame, OpensItsMainMenuWithItsOwnImagesAndKeepsItsFilesInThePlayersFolders) {
    Outcome game = runInstalled("vesk", "--screenshot menu.png --after 3000");
    ASSERT_EQ(game.status, 0) << game.output;
    EXPECT_EQ(game.output.find("not found"), std::string::npos) << game.output;
    EXPECT_EQ(pngSize(dir_ / "menu.png"), std::make_pair(1280u, 800u));

    // The same picture as the game in the build folder shows.
    Outcome built = run("cd " + quoted(dir_.path()) + " && env -u VESK_ASSET_DIR HOME=" +
                        quoted(dir_ / "home2") + " XDG_DATA_HOME=" + quoted(dir_ / "data2") +
                        " XDG_CONFIG_HOME=" + quoted(dir_ / "config2") +
                        " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                        quoted(fs::path(VESK_GAME)) + " --screenshot built.png --after 3000");
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(slurp(dir_ / "menu.png") == slurp(dir_ / "built.png"));

    EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "vesk" / "gameSettings.json"));
    EXPECT_FALSE(fs::exists(dir_ / "home"));  // nothing of the game outside its folders
}

TEST_F(InstalledGame, LaysItsFilesOutForTheDesktop) {
    for (const char* program : {"vesk", "vesk-cli", "vesk-house"}) {
        auto perms = fs::status(prefix_ / "bin" / program).permissions();
        EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
    }

    // Every built image and sound, whole, and nothing else of the build (its asset folder is
    // also a build directory of its own).
    auto isAsset = [](const fs::path& p) {
        std::string ext = p.extension().string();
        return ext == ".png" || ext == ".jpg" || ext == ".wav";
    };
    std::size_t built = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VESK_BINARY_DIR) / "assets")) {
        if (!entry.is_regular_file() || !isAsset(entry.path())) continue;
        fs::path installed = prefix_ / "share" / "vesk" / "assets" / entry.path().filename();
        ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
        EXPECT_EQ(fs::file_size(installed), entry.file_size()) << installed;
        ++built;
    }
    std::size_t installed = 0;
    for (const auto& entry : fs::directory_iterator(prefix_ / "share" / "vesk" / "assets")) {
        EXPECT_TRUE(entry.is_regular_file() && isAsset(entry.path())) << entry.path();
        ++installed;
    }
    EXPECT_GT(built, 50u);
    EXPECT_EQ(installed, built);

    std::string entry = slurp(prefix_ / "share" / "applications" / "vesk.desktop");
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    for (const char* line : {"\nType=Application\n", "\nExec=vesk\n", "\nIcon=vesk\n",
                             "\nTerminal=false\n", "\nCategories=Game;CardGame;\n",
                             // the window's class, by which the desktop ties it to this entry
                             "\nStartupWMClass=vesk\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;

    // The icon in the sizes a desktop's icon theme looks for, each drawn at its own size.
    fs::path hicolor = prefix_ / "share" / "icons" / "hicolor";
    for (std::uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        std::string n = std::to_string(size);
        EXPECT_EQ(pngSize(hicolor / (n + "x" + n) / "apps" / "vesk.png"),
                  std::make_pair(size, size))
            << n;
    }
    EXPECT_TRUE(fs::is_regular_file(hicolor / "scalable" / "apps" / "vesk.svg"));
}

// Without a sound card the sound library's own complaints stay off the terminal: the game says
// in one line that it plays without sound. (With a card there is nothing to say at all.)
TEST(BuiltGame, SaysInOneLineThatThereIsNoSound) {
    TempDir dir;
    Outcome game = run("cd " + quoted(dir.path()) + " && HOME=" + quoted(dir / "home") +
                       " XDG_DATA_HOME=" + quoted(dir / "data") +
                       " XDG_CONFIG_HOME=" + quoted(dir / "config") +
                       " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa timeout -s INT 3 " +
                       quoted(fs::path(VESK_GAME)));
    EXPECT_EQ(game.output.find("ALSA lib"), std::string::npos) << game.output;
    std::size_t lines = 0;
    for (const std::string& line : linesOf(game.output))
        lines += line.find("no sound") != std::string::npos ? 1 : 0;
    EXPECT_LE(lines, 1u) << game.output;
    EXPECT_NE(game.output.find("window renderer"), std::string::npos) << game.output;
}

// The licence as Debian keeps it, and a changelog signed by the package's maintainer.
TEST_F(InstalledGame, CarriesItsLicenceAndChangelogWhereDebianLooksForThem) {
    fs::path doc = prefix_ / "share" / "doc" / "vesk";
    std::string copyright = slurp(doc / "copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u)
        << copyright;
    EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted"), std::string::npos);
    // Every line of the licence's text, indented, an empty one as " ."
    std::string licence = slurp(fs::path(VESK_SOURCE_DIR) / "LICENSE");
    std::size_t body = licence.find("Permission");
    ASSERT_NE(body, std::string::npos);
    for (const std::string& line : linesOf(licence.substr(body)))
        EXPECT_NE(copyright.find("\n " + (line.empty() ? std::string(".") : line) + "\n"),
                  std::string::npos)
            << line;

    Outcome changelog = run("gzip -dc " + quoted(doc / "changelog.Debian.gz"));
    ASSERT_EQ(changelog.status, 0) << changelog.output;
    EXPECT_EQ(changelog.output.rfind("vesk (" VESK_VERSION ") ", 0), 0u) << changelog.output;
    // Signed by the Maintainer of the package, which is a name and an address.
    std::string config = slurp(fs::path(VESK_BINARY_DIR) / "CPackConfig.cmake");
    std::smatch contact;
    ASSERT_TRUE(std::regex_search(config, contact,
                                  std::regex("set\\(CPACK_PACKAGE_CONTACT \"([^\"]*)\"\\)")));
    EXPECT_TRUE(std::regex_match(contact[1].str(), std::regex("[^<>]+ <[^<> ]+@[^<> ]+>")))
        << contact[1];
    EXPECT_NE(changelog.output.find("\n -- " + contact[1].str() + "  "), std::string::npos)
        << changelog.output;
    EXPECT_NE(copyright.find("Upstream-Contact: " + contact[1].str() + "\n"), std::string::npos);
}

// Each man page holds every option or command its program's --help names, however many there are.
TEST_F(InstalledGame, ManPagesNameEverythingTheirHelpNames) {
    struct Page {
        const char* program;
        fs::path file;
        const char* title;
    };
    const Page pages[] = {{"vesk", "man6/vesk.6.gz", ".TH VESK 6 "},
                          {"vesk-cli", "man1/vesk-cli.1.gz", ".TH VESK\\-CLI 1 "},
                          {"vesk-house", "man8/vesk-house.8.gz", ".TH VESK\\-HOUSE 8 "}};
    for (const auto& page : pages) {
        Outcome help = runInstalled(page.program, "--help");
        ASSERT_EQ(help.status, 0) << help.output;
        Outcome man = run("gzip -dc " + quoted(prefix_ / "share" / "man" / page.file));
        ASSERT_EQ(man.status, 0) << man.output;
        EXPECT_EQ(man.output.rfind(page.title, 0), 0u) << man.output;

        std::size_t named = 0;
        static const std::regex entry("^  ([^ ]+)");
        for (const std::string& line : linesOf(help.output)) {
            std::smatch m;
            if (!std::regex_search(line, m, entry)) continue;
            // Hyphens are escaped in roff.
            std::string word = std::regex_replace(m[1].str(), std::regex("-"), "\\-");
            EXPECT_NE(man.output.find("\\fB" + word), std::string::npos)
                << page.program << ": " << word;
            ++named;
        }
        EXPECT_GT(named, 3u) << page.program;
        if (std::string(page.program) == "vesk") {
            EXPECT_NE(man.output.find("\n.SH HOW TO PLAY\n"), std::string::npos) << man.output;
        }
    }
}

}  // namespace
}  // namespace vesk::testing
