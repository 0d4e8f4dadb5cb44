// Sound through SDL_mixer on the dummy audio driver (no sound card needed).
#include <gtest/gtest.h>

#include <SDL2/SDL_mixer.h>

#include <memory>

#include "SdlTestSupport.h"
#include "engine/Engine.h"

namespace vesk::engine {
namespace {

class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sdltest::useDummyDrivers();
        sdltest::writeWav(dir / "bell.wav", 2000);
        wav = (dir / "bell.wav").string();
    }
    sdltest::ScratchDir dir;
    std::string wav;
    Log log;
};

TEST_F(MixerTest, PlaysOnTheGamesChannelsAndStops) {
    auto audio = makeMixerAudio(log);
    ASSERT_NE(audio, nullptr) << (log.lines().empty() ? "" : log.lines().back());
    audio->reserveChannels(2);
    ASSERT_TRUE(audio->load(1, wav));

    // The game's channel 2 is the mixer's second channel.
    audio->play(1, 2);
    EXPECT_EQ(Mix_Playing(1), 1);
    EXPECT_EQ(Mix_Playing(0), 0);
    audio->stop(2);
    EXPECT_EQ(Mix_Playing(1), 0);

    // "Any channel" never takes a reserved one.
    audio->play(1, 0);
    EXPECT_EQ(Mix_Playing(-1), 1);
    EXPECT_EQ(Mix_Playing(0), 0);
    EXPECT_EQ(Mix_Playing(1), 0);
    audio->stop(-1);
    EXPECT_EQ(Mix_Playing(-1), 0);

    // A freed sound plays no more.
    audio->play(1, 1);
    EXPECT_EQ(Mix_Playing(0), 1);
    audio->free(1);
    EXPECT_EQ(Mix_Playing(-1), 0);
    audio->play(1, 1);
    EXPECT_EQ(Mix_Playing(-1), 0);
}

TEST_F(MixerTest, ANewSoundOnABusyChannelCutsTheOldOne) {
    auto audio = makeMixerAudio(log);
    ASSERT_NE(audio, nullptr);
    audio->reserveChannels(2);
    ASSERT_TRUE(audio->load(1, wav));
    ASSERT_TRUE(audio->load(2, wav));
    audio->play(1, 2);
    audio->play(2, 2);
    // The second sound took the channel over; nothing spilled onto another one.
    EXPECT_EQ(Mix_Playing(1), 1);
    EXPECT_EQ(Mix_Playing(-1), 1);
    audio->stop(-1);
}

TEST_F(MixerTest, BadSoundsAndChannelsAreRefusedQuietly) {
    auto audio = makeMixerAudio(log);
    ASSERT_NE(audio, nullptr);
    {
        std::ofstream junk(dir / "junk.wav", std::ios::binary);
        junk << "RIFF\x10\0\0\0WAVEjunk";
    }
    EXPECT_FALSE(audio->load(1, (dir / "missing.wav").string()));
    EXPECT_FALSE(audio->load(2, (dir / "junk.wav").string()));
    EXPECT_EQ(sdltest::countLines(log, "sound not loaded"), 2);
    ASSERT_TRUE(audio->load(3, wav));
    for (int channel : {-7, 65, 1000, 64})
        audio->play(3, channel);
    audio->play(99, 1);  // never loaded
    audio->stop(1000);
    audio->free(99);
    audio->reserveChannels(-3);
    audio->reserveChannels(100000);
    audio->stop(-1);
}

TEST_F(MixerTest, TwoDevicesShareTheSoundCardUntilTheLastIsGone) {
    auto first = makeMixerAudio(log);
    auto second = makeMixerAudio(log);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->load(1, wav));
    ASSERT_TRUE(second->load(1, wav));
    first->play(1, 1);
    first.reset();  // its sound stops; the other device keeps the mixer
    EXPECT_EQ(Mix_Playing(-1), 0);
    second->play(1, 1);
    EXPECT_EQ(Mix_Playing(0), 1);
    int frequency = 0;
    Uint16 format = 0;
    int channels = 0;
    EXPECT_EQ(Mix_QuerySpec(&frequency, &format, &channels), 1);
    EXPECT_EQ(frequency, 44100);
    second.reset();
    EXPECT_EQ(Mix_QuerySpec(&frequency, &format, &channels), 0);  // closed with the last one
}

TEST_F(MixerTest, WithoutASoundCardThereIsNoMixerAndOneLogLine) {
    setenv("SDL_AUDIODRIVER", "noSuchSoundCard", 1);
    auto audio = makeMixerAudio(log);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);  // the failed attempt holds nothing
    // And the next attempt, with a device, works.
    EXPECT_NE(makeMixerAudio(log), nullptr);
}

}  // namespace
}  // namespace vesk::engine
