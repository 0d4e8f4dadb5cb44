// The player's display name: the one check for a name typed here and a name from the other
// device, typing it, and its place in the settings file.
#include <gtest/gtest.h>

#include "app/DisplayName.h"
#include "app/DocumentsFixture.h"
#include "app/LocalFiles.h"

namespace vesk::testing {
namespace {

// Each row goes through both functions, so the verdict and the name shown in its place are checked
// against the same table. The limit counts characters: "Ann Lee-Smith 42" is 3 + 1 + 9 + 1 + 2 =
// 16 and passes, and one more digit makes 17 and fails.
TEST(DisplayName, TheCheckTakesUpToSixteenPrintingCharacters) {
    struct Case {
        std::string name;
        bool ok;
        const char* why;
    };
    // Two rows depend on how their literals are written. The NUL row passes a length of 4, because
    // a plain literal would end at the NUL and test "An". The left-to-right row closes its literal
    // before "Ann", because a hex escape takes in every hex digit that follows and would swallow
    // the A.
    for (const Case& c : {
             Case{"Ann", true, "plain letters"},
             Case{"A", true, "one character"},
             Case{"Ann Lee-Smith 42", true, "sixteen with spaces and signs"},
             Case{"Ann Lee-Smith 423", false, "seventeen"},
             Case{"Zoë Ørsted ßü 日本", true, "sixteen characters, more bytes"},
             Case{"Zoë Ørsted ßü 日本語", false, "seventeen characters"},
             Case{"", false, "empty"},
             Case{" Ann", false, "a space first"},
             Case{"Ann ", false, "a space last"},
             Case{"   ", false, "only spaces"},
             Case{"An\tn", false, "a tab"},
             Case{"Ann\n", false, "a line break"},
             Case{std::string("An\0n", 4), false, "a NUL"},
             Case{"Ann\x7f", false, "DEL"},
             Case{"Ann\xc2\x85", false, "a C1 control"},
             Case{"Ann\xe2\x80\xae", false, "a right-to-left override"},
             Case{"\xe2\x80\xad"
                  "Ann",
                  false, "a left-to-right override"},
             Case{"Ann\xe2\x81\xa7", false, "a right-to-left isolate"},
             Case{"Ann\xe2\x80\x8f", false, "a right-to-left mark"},
             Case{"A\xe2\x80\x8b"
                  "nn",
                  false, "a zero-width space"},
             Case{"Ann\xe2\x80\xa8", false, "a line separator"},
             Case{"Ann\xff", false, "not UTF-8"},
             Case{"Ann\xc3", false, "a cut UTF-8 sequence"},
             Case{"\xc0\xaf", false, "an overlong form"},
             Case{"\xed\xa0\x80", false, "a surrogate"},
         }) {
        EXPECT_EQ(app::isDisplayName(c.name), c.ok) << c.why;
        // A refused name is replaced whole by the code and is not repaired: " Ann" gives the code,
        // not "Ann".
        EXPECT_EQ(app::nameOrCode(c.name, "123456789012"), c.ok ? c.name : "123456789012") << c.why;
    }
}

// Spaces at either end have to be accepted while typing, since the key that follows a space is not
// known yet. They are removed by finishedName once typing is over.
TEST(DisplayName, TypingRefusesWhatNoNameCanHoldAndFinishingTrimsTheSpaces) {
    std::string typed;
    const std::string keys = " Ann Lee-Smith 42";  // seventeen keys
    // The leading space counts towards the sixteen, so the key at index 16, the "2", is the first
    // one too many.
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(app::typeInto(typed, keys.substr(i, 1)),
                  i < 16 ? app::Typed::taken : app::Typed::tooLong)
            << i;
    EXPECT_EQ(typed, " Ann Lee-Smith 4");
    EXPECT_EQ(app::typeInto(typed, "2"), app::Typed::tooLong);
    app::eraseLastChar(typed);
    // One character was erased first, so there is room and the answer can only be about the
    // character itself, not the length.
    EXPECT_EQ(app::typeInto(typed, "\xe2\x80\xae"), app::Typed::refused);
    EXPECT_EQ(app::typeInto(typed, "\x01"), app::Typed::refused);
    // The text is now 15 characters; "ü" makes it 16 characters but 17 bytes, and it is still
    // taken.
    EXPECT_EQ(app::typeInto(typed, "ü"), app::Typed::taken);
    EXPECT_EQ(typed, " Ann Lee-Smith ü");
    app::eraseLastChar(typed);  // the whole two-byte character goes
    EXPECT_EQ(typed, " Ann Lee-Smith ");
    EXPECT_EQ(app::finishedName(typed), "Ann Lee-Smith");
    EXPECT_EQ(app::finishedName("    "), "");
}

using DisplayNameFile = DocumentsFixture;

TEST_F(DisplayNameFile, ANameIsKeptBesideTheOtherKeysAndABadOneReadsAsNone) {
    const std::string head = R"({"soundOn":true,"accountCode":"987654321098","accountBalance":0)";
    for (auto [stored, read] : std::vector<std::pair<std::string, std::string>>{
             {R"(,"displayName":"Ann")", "Ann"},
             {"", ""},
             {R"(,"displayName":"Ann\u202e")", ""},
             {R"(,"displayName":"Seventeen letters")", ""},
             {R"(,"displayName":42)", ""},
         }) {
        // The head has no closing brace, so a row can add a member with its own leading comma or
        // add nothing.
        writeFile("gameSettings.json", head + stored + "}");
        auto d = device();
        d->app().start();
        EXPECT_EQ(d->globals().displayName, read) << stored;
        ASSERT_TRUE(app::saveSettings(d->app().localFiles()));
        auto file = readJson("gameSettings.json");
        EXPECT_EQ(file["accountCode"], "987654321098");
        // No name is written as a missing key, not as an empty text, so saving also drops a bad
        // name from the file.
        if (read.empty())
            EXPECT_FALSE(file.contains("displayName")) << stored;
        else
            EXPECT_EQ(file["displayName"], read);
    }
}

}  // namespace
}  // namespace vesk::testing
