// WAV files that sox writes of one tone, in every width, float and channel count harmola-tune
// reads: each measures the fundamental of the same tone written as 16-bit mono.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "analysis/tune.h"
#include "instrument/instrument.h"
#include "instrument/wav.h"
#include "tests/analysis/screen.h"

namespace {

// Has sox write a 440 Hz tone into a folder of the test's own, then loads and tunes each file
// through the globals Instrument, SampleFreq and TuneResult. These hold one sound at a time, so
// each load replaces the last, and TearDown resets the instrument state before the base class
// tears down its own.
class WavToneTest : public AnalysisScreen {
  protected:
    void SetUp() override {
        AnalysisScreen::SetUp();
        std::random_device random;
        dir = std::filesystem::temp_directory_path() /
              ("harmola-tone-" + std::to_string(random()) + std::to_string(random()));
        // create_directory returns false when the folder already exists, so a name clash stops the
        // test here.
        ASSERT_TRUE(std::filesystem::create_directory(dir));
    }
    void TearDown() override {
        InstrumentWide = false;
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        SampleFreq = 8363;
        // Given an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        AnalysisScreen::TearDown();
    }

    // Writes the tone with sox's output options; false when sox cannot.
    bool Sox(const std::string &options, const std::string &name) {
        // -D turns off dither, which would add noise to the tone at the lower widths. The options
        // stand before the output name because sox applies them to the file that follows.
        std::string command = "sox -D -n -r 22050 " + options + " '" + (dir / name).string() +
                              "' synth 1 sine 440 gain -3 2>/dev/null";
        return system(command.c_str()) == 0;
    }

    // Loads the file as harmola-tune does and analyses the whole sound.
    void LoadAndTune(const std::string &name) {
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        InstrumentWide = true;
        ASSERT_EQ(LoadWAV((dir / name).string().c_str()), 0) << StatusLines().back();
        SampleInfo *sample = &Instrument.Samples[0];
        // An empty sample stops here, before Length - 1 would go below index 0.
        ASSERT_GT(sample->Length, 0u);
        Tune(sample, 0, sample->Length - 1, &Tune_ScreenOptions);
    }

    std::filesystem::path dir;
};

TEST_F(WavToneTest, EveryWidthAndChannelCountMeasuresAsSixteenBitMono) {
    if (system("sox --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    ASSERT_TRUE(Sox("-b 16", "ref.wav"));
    LoadAndTune("ref.wav");
    ASSERT_EQ(TuneResult.Verdict, Verdict_Tuned);
    // Copied now, because the next LoadAndTune overwrites TuneResult and clears Instrument.
    const double bin = TuneResult.Bin;
    const uint64_t n = TuneResult.N;
    const double measured = Instrument.Samples[0].MeasuredFreq;
    // The tolerance is the sample rate over N, so it narrows as N grows: N = 22050 would allow 1
    // Hz.
    EXPECT_NEAR(measured, 440.0, 22050.0 / double(n));

    struct Case {
        const char *name;
        const char *options;
        const char *kind;
    };
    const Case cases[] = {
        {"s24.wav", "-b 24", "WAV, 24-bits mono"},
        {"s32.wav", "-b 32", "WAV, 32-bits mono"},
        {"f32.wav", "-e floating-point -b 32", "WAV, 32-bits float mono"},
        {"f64.wav", "-e floating-point -b 64", "WAV, 64-bits float mono"},
        {"stereo.wav", "-b 16 -c 2", "WAV, 16-bits stereo"},
        {"six.wav", "-b 24 -c 6", "WAV, 24-bits 6 channels"},
        {"plain.wav", "-t wavpcm -b 16", "WAV, 16-bits mono"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Sox(c.options, c.name));
        LoadAndTune(c.name);
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_EQ(SampleFreq, 22050.0);
        EXPECT_EQ(TuneResult.Verdict, Verdict_Tuned);
        // Compared exactly, without a tolerance: neither more bits nor more channels may shift the
        // result.
        EXPECT_EQ(TuneResult.N, n);
        EXPECT_EQ(TuneResult.Bin, bin);
        EXPECT_EQ(Instrument.Samples[0].MeasuredFreq, measured);
    }
}

} // namespace
