// harmola-tune draws only for --plot: its report is the same byte for byte with and without the
// pictures, and its rows keep the order of the arguments whatever the files' sizes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/sample_files.h"

namespace {

const double Pi = 3.14159265358979323846;

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A 16-bit mono WAV file of `length` points: partials of `hz` (amplitudes 1, 1/2, 1/3, ... of
// `amplitude`), with noise of `noise` in size.
Bytes Tone(uint32_t rate, uint32_t length, double hz, int partials, double amplitude, int noise = 0,
           unsigned seed = 1) {
    WavLayout layout;
    layout.rate = rate;
    layout.bits = 16;
    srand(seed);
    for (uint32_t t = 0; t < length; t++) {
        double v = 0;
        for (int k = 1; k <= partials; k++) {
            v += amplitude / k * std::sin(2 * Pi * hz * k * t / rate);
        }
        if (noise > 0) {
            v += rand() % (2 * noise + 1) - noise;
        }
        long point = std::lround(v);
        point = point > 32767 ? 32767 : (point < -32768 ? -32768 : point);
        Put16(layout.data, uint16_t(int16_t(point)));
    }
    return BuildWav(layout);
}

// An 8-bit mono WAV file of the bytes.
Bytes EightBit(uint32_t rate, const Bytes &points) {
    WavLayout layout;
    layout.rate = rate;
    layout.data = points;
    return BuildWav(layout);
}

// An XI kit: a tone, an empty slot, a one-point sample, a looped 16-bit tone.
Bytes Kit() {
    XiLayout layout;
    std::vector<int8_t> tone(3000);
    for (size_t t = 0; t < tone.size(); t++) {
        tone[t] = int8_t(std::lround(100 * std::sin(2 * Pi * 37 * t / 3000.0)));
    }
    XiSampleLayout first;
    first.name = "tone";
    first.data = DeltaEncode8(tone);
    XiSampleLayout empty;
    empty.name = "empty";
    XiSampleLayout one;
    one.name = "one point";
    one.data = DeltaEncode8({42});
    std::vector<int16_t> wide(9000);
    for (size_t t = 0; t < wide.size(); t++) {
        wide[t] = int16_t(std::lround(12000 * std::sin(2 * Pi * 90 * t / 9000.0) +
                                      3000 * std::sin(2 * Pi * 180 * t / 9000.0)));
    }
    XiSampleLayout looped;
    looped.name = "looped";
    looped.type = 1 | 0x10; // forward loop, 16-bit
    looped.loopStart = 2000;
    looped.loopLength = 8000;
    looped.relNote = 5;
    looped.finetune = -20;
    looped.data = DeltaEncode16(wide);
    layout.samples = {first, empty, one, looped};
    return BuildXi(layout);
}

struct TuneDrawTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/harmola-tune-draw-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
    // Runs harmola-tune in the test's folder; its standard output, and the status in *status.
    std::string Tune(const std::string &args, int *status) {
        std::string cmd = "cd '" + dir + "' && XDG_STATE_HOME='" + dir +
                          "/state' '" HARMOLA_TUNE_EXE "' " + args + " >out.txt 2>err.txt";
        int raw = system(cmd.c_str());
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return Slurp(dir + "/out.txt");
    }
    void Write(const std::string &name, const Bytes &bytes) {
        ASSERT_TRUE(WriteFile(dir + "/" + name, bytes)) << name;
    }
    // The example library and files for every verdict and odd shape beside it.
    void MakeLibrary() {
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "/lib/odd' && '" HARMOLA_EXAMPLES_EXE "' '" +
                             dir + "/lib'")
                                .c_str()));
        Write("lib/odd/silence.wav", EightBit(22050, Bytes(5000, 0x80)));
        Write("lib/odd/noise.wav", Tone(44100, 30000, 1000, 0, 0, 20000, 7));
        Write("lib/odd/too-high.wav", Tone(44100, 8192, 9000, 1, 20000));
        Write("lib/odd/too-low.wav", Tone(1000, 4096, 1.5, 1, 20000));
        Write("lib/odd/one-point.wav", EightBit(8000, Bytes(1, 0x90)));
        Write("lib/odd/rate-zero.wav", Tone(0, 2048, 0, 1, 0, 3000, 3));
        Write("lib/odd/long.wav", Tone(48000, 300000, 110, 12, 9000, 30, 5));
        Write("lib/odd/odd-length.wav", Tone(11025, 4097, 331, 5, 15000, 2, 9));
        Write("lib/odd/kit.xi", Kit());
        Write("lib/odd/not-a-sample.wav", Bytes{'R', 'I', 'F', 'F', 1, 2});
    }
};

// The rows, verdicts and numbers come from the analysis's record, not from the screen: drawing
// every sample for its picture changes no byte of any report, with any of the options that
// aim or refine the correction, one worker or several.
TEST_F(TuneDrawTest, TheReportIsTheSameWithAndWithoutPictures) {
    MakeLibrary();
    const char *const options[] = {"--csv", "--csv --precise", "--json --nearest --reference 432",
                                   "--csv --target A-3 -j 4"};
    for (const char *option : options) {
        int plain = -1, drawn = -1;
        std::string without = Tune(std::string(option) + " -r lib", &plain);
        ASSERT_EQ(0, system(("rm -rf '" + dir + "/plots'").c_str()));
        std::string with = Tune(std::string(option) + " -r --plot plots lib", &drawn);
        EXPECT_EQ(without, with) << option;
        EXPECT_EQ(plain, drawn) << option;
        EXPECT_EQ(1, plain) << option << ": some samples are rejected";
        // Aimed at the nearest note, no correction leaves the range.
        bool nearest = std::string(option).find("--nearest") != std::string::npos;
        for (const char *verdict : {"tuned", "no fundamental", "out of range"}) {
            EXPECT_TRUE(nearest || without.find(verdict) != std::string::npos)
                << option << ": " << verdict;
        }
        // Every sample was drawn: the kit's three, each file's one.
        for (const char *plot :
             {"odd/kit.xi.00.png", "odd/kit.xi.02.png", "odd/kit.xi.03.png", "odd/long.wav.00.png",
              "odd/silence.wav.00.png", "pad.wav.00.png"}) {
            EXPECT_EQ("\x89PNG", Slurp(dir + "/plots/" + plot).substr(0, 4))
                << option << ": " << plot;
        }
    }
}

// The pictures are those of the sample screen whichever files a worker analysed before: kept
// buffers and skipped drawing leave nothing behind. A file plotted alone and in a library gives
// the same picture.
TEST_F(TuneDrawTest, APictureDoesNotDependOnTheFilesBefore) {
    MakeLibrary();
    int status = -1;
    Tune("--csv -j 1 -r --plot all lib", &status);
    Tune("--csv --plot alone lib/odd/kit.xi lib/odd/odd-length.wav", &status);
    for (const char *plot :
         {"kit.xi.00.png", "kit.xi.02.png", "kit.xi.03.png", "odd-length.wav.00.png"}) {
        std::string inLibrary = Slurp(dir + "/all/odd/" + plot);
        ASSERT_FALSE(inLibrary.empty()) << plot;
        EXPECT_EQ(inLibrary, Slurp(dir + "/alone/" + plot)) << plot;
    }
}

// Workers take the largest files first; the report still lists the files as the arguments do.
TEST_F(TuneDrawTest, RowsComeInArgumentOrderWhateverTheSizes) {
    const uint32_t lengths[] = {500, 120000, 3000, 250000, 40, 60000, 9000, 250000, 1};
    std::vector<std::string> names;
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".wav"; // built in steps: g++ 12 at -O3 warns wrongly about "f" + std::string
        names.push_back(name);
        Write(names.back(), Tone(22050, lengths[i], 200 + 10 * double(i), 4, 8000, 5, unsigned(i)));
    }
    // The arguments neither sorted by name nor by size, one file named twice.
    const int order[] = {3, 0, 8, 5, 1, 7, 4, 2, 6, 0};
    std::string args;
    for (int i : order) {
        args += " " + names[size_t(i)];
    }
    for (const char *jobs : {"-j 1", "-j 3", "-j 9"}) {
        int status = -1;
        std::string out = Tune(std::string("--csv ") + jobs + args, &status);
        std::vector<std::string> files;
        std::stringstream in(out);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            files.push_back(line.substr(0, line.find(',')));
        }
        std::vector<std::string> want;
        for (int i : order) {
            want.push_back(names[size_t(i)]);
        }
        EXPECT_EQ(want, files) << jobs << "\n" << out;
    }
}

} // namespace
