// The sample screen's sounds through harmola-headless: the keys, and what the machine was asked to
// play, written by the script's `sound` line as a WAV file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/e2e/scratch.h"
#include "tests/support/sample_files.h"

namespace {

const double Pi = 3.14159265358979323846;

// What a `sound` line wrote: the points and the rate (whole hertz in the format, exact in the
// comment).
struct Heard {
    // Stays false on each early return and unless both a 16-bit mono PCM format chunk and a data
    // chunk were found, so points may be filled in while this is still false.
    bool read = false;
    uint32_t wholeRate = 0;
    // -1 means that no "rate " comment was found. A file written when nothing was played says 0,
    // so the two cases stay apart.
    double rate = -1;
    std::vector<int16_t> points;
};

// Reads n bytes, at most 4, lowest byte first in the file: 0x22 0x56 gives 0x5622, which is 22050.
// It checks no bounds, so callers make sure that the bytes exist.
uint32_t Le(const Bytes &b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) {
        v = v << 8 | b[at + size_t(i)];
    }
    return v;
}

Heard ReadHeard(const std::string &path) {
    Heard h;
    Bytes b = ReadFile(path);
    // The size test comes first, so that memcmp and Le stay inside a short file. The RIFF length
    // leaves out its own 8-byte header, so a file cut short or with bytes added at the end is
    // refused.
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0 ||
        Le(b, 4, 4) != b.size() - 8) {
        return h;
    }
    bool format = false, data = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(reinterpret_cast<const char *>(b.data() + at), 4);
        size_t size = Le(b, at + 4, 4);
        if (at + 8 + size > b.size()) {
            return h;
        }
        const uint8_t *body = b.data() + at + 8;
        if (id == "fmt ") {
            // Offsets count from the chunk's 8-byte header: format tag 1 (PCM), one channel, 16
            // bits.
            format = size == 16 && Le(b, at + 8, 2) == 1 && Le(b, at + 10, 2) == 1 &&
                     Le(b, at + 22, 2) == 16;
            h.wholeRate = Le(b, at + 12, 4);
        } else if (id == "LIST" && size > 12 && memcmp(body, "INFOICMT", 8) == 0) {
            // The body holds "INFO", "ICMT" and a 4-byte length before the text, hence 12. The
            // string ends at the first zero byte.
            std::string comment(reinterpret_cast<const char *>(body + 12));
            if (comment.rfind("rate ", 0) == 0) {
                // The tests compare most rates with ==, so the comment needs enough digits for
                // strtod to give back the same double.
                h.rate = strtod(comment.c_str() + 5, nullptr);
            }
        } else if (id == "data") {
            data = true;
            for (size_t i = 0; i + 1 < size; i += 2) {
                h.points.push_back(int16_t(Le(b, at + 8 + i, 2)));
            }
        }
        // RIFF pads an odd chunk to an even length without counting the pad byte: a 5-byte body
        // moves on by 14. Without this the next id would be read one byte early.
        at += 8 + size + (size & 1);
    }
    h.read = format && data;
    return h;
}

// The phase is worked out afresh from i, so no error builds up, and equal arguments give equal
// points. Tests rely on that when they build a tone twice. The amplitude must fit 16 bits.
std::vector<int16_t> Sine(double freq, double rate, size_t n, double amplitude) {
    std::vector<int16_t> points(n);
    for (size_t i = 0; i < n; i++) {
        points[i] = int16_t(std::lround(amplitude * std::sin(2 * Pi * freq * double(i) / rate)));
    }
    return points;
}

Bytes Wav16(const std::vector<int16_t> &points, uint32_t rate) {
    WavLayout layout;
    layout.rate = rate;
    layout.bits = 16;
    for (int16_t p : points) {
        Put16(layout.data, uint16_t(p));
    }
    return BuildWav(layout);
}

// Type 0x10 marks 16-bit points without a loop; the loop test replaces it with 0x11 or 0x12. The
// points are stored as differences, as XI files hold them.
XiSampleLayout Xi16(const std::vector<int16_t> &points, int8_t relNote, int8_t finetune) {
    XiSampleLayout s;
    s.name = "tone";
    s.type = 0x10;
    s.relNote = relNote;
    s.finetune = finetune;
    s.data = DeltaEncode16(points);
    return s;
}

XiSampleLayout Xi8(const std::vector<int8_t> &points, int8_t relNote, int8_t finetune) {
    XiSampleLayout s;
    s.name = "tone";
    s.relNote = relNote;
    s.finetune = finetune;
    s.data = DeltaEncode8(points);
    return s;
}

Bytes XiOf(const std::vector<XiSampleLayout> &samples) {
    XiLayout x;
    x.samples = samples;
    return BuildXi(x);
}

// The rate at which FastTracker II plays C-4 of an XI sample: in linear periods of 1/64
// semitone, the finetune halved (toward zero).
double XiRate(int relNote, int finetune) {
    // With note and finetune 0 the period is 7680 - 3072 = 4608, equal to the 4608 below, so the
    // rate is 8363. Note 7 with finetune -37 gives 7680 - 3520 + 18 = 4178: 430 steps of 768 to
    // the octave above 8363.
    int period = 10 * 12 * 16 * 4 - (relNote + 48) * 16 * 4 - finetune / 2;
    return 8363.0 * std::pow(2.0, (6 * 12 * 16 * 4 - period) / (12.0 * 16 * 4));
}

// The frequency of a tone from its rising zero crossings, interpolated between points.
double ZeroCrossingHz(const std::vector<int16_t> &p, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < p.size(); i++) {
        // A strict test on the left point keeps the divisor below positive and counts a point of
        // exactly 0 once. From -100 to 300 the crossing lies a quarter of the way along.
        if (p[i - 1] < 0 && p[i] >= 0) {
            double at = double(i - 1) + double(-p[i - 1]) / double(p[i] - p[i - 1]);
            if (first < 0) {
                first = at;
            }
            last = at;
            crossings++;
        }
    }
    // n crossings enclose n - 1 whole periods. Fewer than two enclose none, and the result is 0.
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

// The file selector lists "..", then the one sample file: choose it and let it tune.
const char Open[] = "key Down\nkey Enter\nticks 1\n";
// Gives the screen a tick to take a key.
std::string Key(const std::string &name) { return "key " + name + "\nticks 2\n"; }
// The first Esc goes from the sample screen back to the file selector, the second ends the
// program.
const std::string Leave = Key("Esc") + "key Esc\n";

struct SoundTest : ScratchTest {
    // Runs the program in the folder; true when it ended with status 0.
    bool Run(const std::string &script) {
        // The temporary stream closes at the end of this statement, so the whole script is on disk
        // before the program starts.
        std::ofstream(Path("script.txt")) << script;
        std::string cmd =
            "cd '" + dir + "' && '" HARMOLA_HEADLESS_EXE "' script.txt >out.txt 2>err.txt";
        int raw = system(cmd.c_str());
        // WEXITSTATUS has a meaning only after a normal exit, so that is tested first; a run ended
        // by a signal counts as failed.
        return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    }
    Heard Sound(const std::string &name) {
        Heard h = ReadHeard(Path(name));
        // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
        // the caller goes on with what was read.
        EXPECT_TRUE(h.read) << name;
        return h;
    }
};

TEST_F(SoundTest, SpacePlaysTheFileAtTheRateItPlaysNow) {
    std::vector<int16_t> tone = Sine(441, 22050, 4410, 12000);
    std::vector<int16_t> wide;
    std::vector<int8_t> narrow;
    for (int16_t p : Sine(300, 8363, 2000, 100)) {
        narrow.push_back(int8_t(p));
        // An 8-bit point is expected in the high byte of a 16-bit one: 100 becomes 25600. The
        // amplitude of 100 fits both widths.
        wide.push_back(int16_t(p * 256));
    }
    const struct {
        const char *name;
        Bytes file;
        std::vector<int16_t> points;
        double rate;
    } cases[] = {
        {"tone.wav", Wav16(tone, 22050), tone, 22050},
        {"tone.xi", XiOf({Xi16(tone, 7, -37)}), tone, XiRate(7, -37)},
        {"low.xi", XiOf({Xi16(tone, -12, 100)}), tone, XiRate(-12, 100)},
        {"eight.xi", XiOf({Xi8(narrow, 2, 5)}), wide, XiRate(2, 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder, because Open picks the entry after ".." and so needs the
        // case's file to be the one sample there.
        TearDown();
        SetUp();
        Put(c.name, c.file);
        ASSERT_TRUE(Run(Open + Key("Space") + "sound s.wav\n" + Leave)) << Slurp("err.txt");
        Heard h = Sound("s.wav");
        // Compared exactly: the rate must not pass through the whole hertz of the WAV header,
        // which the next line checks as the rounded value.
        EXPECT_EQ(c.rate, h.rate);
        EXPECT_EQ(uint32_t(std::lround(c.rate)), h.wholeRate);
        EXPECT_EQ(c.points, h.points);
    }
}

TEST_F(SoundTest, SpacePlaysTheSelectionOnly) {
    std::vector<int16_t> tone = Sine(250, 22050, 6200, 10000);
    Put("tone.wav", Wav16(tone, 22050));
    // A drag over columns 100 to 400 of a 6200-point sample: points 880 to 3880.
    ASSERT_TRUE(Run(std::string(Open) + "move 400 150\nticks 1\ndown\nticks 1\nmove 100 150\n" +
                    "ticks 1\nup\nticks 1\n" + Key("Space") + "sound s.wav\n" + Leave));
    Heard h = Sound("s.wav");
    EXPECT_EQ(22050, h.rate);
    // 300 columns cover 3000 points, so a column is 10 points. The last point, 3880, is included,
    // hence the end at 3881. The drag runs from right to left, so its ends must be put in order.
    EXPECT_EQ(std::vector<int16_t>(tone.begin() + 880, tone.begin() + 3881), h.points);
}

TEST_F(SoundTest, AClickWithoutADragLeavesNoSelection) {
    std::vector<int16_t> tone = Sine(250, 22050, 620, 10000);
    Put("tone.wav", Wav16(tone, 22050));
    ASSERT_TRUE(Run(std::string(Open) + "move 300 150\nticks 1\ndown\nticks 1\nup\nticks 1\n" +
                    Key("Space") + "sound s.wav\n" + Leave));
    EXPECT_EQ(tone, Sound("s.wav").points);
}

// The points a looped sample plays, counted out independently of the program.
std::vector<int16_t> Unrolled(const std::vector<int16_t> &p, uint32_t start, uint32_t length,
                              bool pingPong, size_t total) {
    // The first pass runs from the sample's start through the loop's end, leaving i on the last
    // loop point. The loop must lie inside p and hold at least one point.
    std::vector<int16_t> out(p.begin(), p.begin() + start + length);
    int step = 1;
    long i = long(start + length) - 1;
    while (out.size() < total) {
        if (!pingPong) {
            i = i + 1 == long(start + length) ? long(start) : i + 1;
        } else if (length > 1) {
            // The turn comes before the step, so an end point is not played twice: points 100 and
            // 101 go 100, 101, 100, 101. A loop of one point skips this and stays put, as a step
            // would leave the loop.
            if ((step > 0 && i + 1 == long(start + length)) || (step < 0 && i == long(start))) {
                step = -step;
            }
            i += step;
        }
        out.push_back(p[size_t(i)]);
    }
    out.resize(total);
    return out;
}

TEST_F(SoundTest, ALoopedSamplePlaysItsLoopForTwoSeconds) {
    std::vector<int16_t> points;
    for (int i = 0; i < 3000; i++) {
        // 37 and 20000 share no factor, so no value repeats within the 3000 points and a wrong
        // position shows up as a wrong value.
        points.push_back(int16_t((i * 37) % 20000 - 10000)); // each point tells where it is
    }
    const struct {
        uint8_t type;
        uint32_t start, length; // in points
        int8_t relNote;
        size_t stored; // the points the file holds
    } cases[] = {
        {0x11, 1000, 500, 0, 3000},  // forward
        {0x12, 1000, 500, 3, 3000},  // ping-pong
        {0x12, 2999, 1, 0, 3000},    // a ping-pong loop of one point
        {0x12, 100, 2, -5, 3000},    // of two
        {0x11, 2000, 2000, 0, 3000}, // a loop past the points the file holds
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.start << " " << c.length);
        TearDown();
        SetUp();
        XiSampleLayout s = Xi16(points, c.relNote, 0);
        s.type = c.type;
        s.loopStart = 2 * c.start; // the XI header counts bytes
        s.loopLength = 2 * c.length;
        Put("loop.xi", XiOf({s}));
        ASSERT_TRUE(Run(Open + Key("Space") + "sound s.wav\n" + Leave)) << Slurp("err.txt");
        Heard h = Sound("s.wav");
        double rate = XiRate(c.relNote, 0);
        EXPECT_EQ(rate, h.rate);
        // A loop past the stored points is cut at their end: start 2000 and length 2000 of 3000
        // points leave 1000.
        uint32_t length = c.start + c.length > c.stored ? uint32_t(c.stored) - c.start : c.length;
        // Two seconds in points, rounded to the nearest: relative note 3 plays at about 9945.34
        // Hz, giving 19891.
        size_t total = size_t(std::floor(2 * rate + 0.5));
        EXPECT_EQ(Unrolled(points, c.start, length, c.type == 0x12, total), h.points);
    }
}

TEST_F(SoundTest, TPlaysTheCorrection) {
    // 440 Hz: played as C-4 at 261.6255653 x rate / 440.
    std::vector<int16_t> tone = Sine(440, 22050, 22050, 12000);
    const struct {
        const char *name;
        Bytes file;
        double measuredRate; // the rate at which the tone was made
    } cases[] = {
        {"tone.wav", Wav16(tone, 22050), 22050},
        {"tone.xi", XiOf({Xi16(Sine(440, 8363, 8363, 12000), 3, 20)}), 8363},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Put(c.name, c.file);
        ASSERT_TRUE(Run(Open + Key("t") + "sound t.wav\n" + Leave)) << Slurp("err.txt");
        Heard h = Sound("t.wav");
        double ideal = 261.6255653 * c.measuredRate / 440;
        // 0.2 percent is about 3.5 cents, room for the pitch measurement and the rounding of the
        // correction. The XI's own note 3 and finetune 20 don't enter into the ideal rate.
        EXPECT_NEAR(ideal, h.rate, ideal * 0.002);
        // The correction changes the rate alone; the points are those of the file.
        EXPECT_EQ(c.measuredRate == 22050 ? tone : Sine(440, 8363, 8363, 12000), h.points);
        if (c.measuredRate == 8363) {
            // The XI's correction is a relative note and finetune: a whole number of 1/128 steps.
            double steps = 12 * 128 * std::log2(h.rate / 8363);
            EXPECT_NEAR(std::round(steps), steps, 1e-6);
        }
    }
}

TEST_F(SoundTest, TOnAnUntunedSamplePlaysNothing) {
    // Silence has no fundamental: the sample is not tuned.
    Put("quiet.wav", Wav16(std::vector<int16_t>(4000, 0), 22050));
    // The first t comes before any sound, so none.wav shows silence. The later T follows Space, so
    // space.wav shows whether it replaced a sound already there.
    ASSERT_TRUE(Run(Open + Key("t") + "sound none.wav\n" + Key("Space") + Key("T") +
                    "sound space.wav\n" + Leave));
    Heard none = Sound("none.wav");
    EXPECT_EQ(0, none.rate);
    EXPECT_TRUE(none.points.empty());
    Heard space = Sound("space.wav");
    EXPECT_EQ(22050, space.rate) << "T left Space's sound alone";
    EXPECT_EQ(4000u, space.points.size());
}

void ExpectReference(const Heard &h) {
    EXPECT_EQ(48000, h.rate);
    ASSERT_EQ(72000u, h.points.size()); // 1.5 s
    // -12 dB is a factor of about 0.251, so the peak is about 8231.
    double peak = 32767 * std::pow(10.0, -12 / 20.0);
    std::vector<int16_t> sine = Sine(261.6255653, 48000, 72000, peak);
    int worst = 0;
    // The first and last 480 points, 10 ms each at 48000 Hz, are the fades and are checked apart.
    for (size_t i = 480; i < 72000 - 480; i++) {
        worst = std::max(worst, std::abs(sine[i] - h.points[i]));
    }
    EXPECT_LE(worst, 1) << "a sine at -12 dBFS between the fades";
    EXPECT_EQ(0, h.points[0]);
    EXPECT_EQ(0, h.points[71999]);
    // Both points lie 100 in from their end, where a straight fade allows at most 100/480 of the
    // peak: about 1715, plus 1 for rounding.
    for (size_t i : {size_t(100), size_t(71899)}) {
        EXPECT_LE(std::abs(h.points[i]), std::lround(peak * 100 / 480) + 1) << "fading at " << i;
    }
    EXPECT_NEAR(261.6255653, ZeroCrossingHz(h.points, 48000), 0.05);
}

TEST_F(SoundTest, RPlaysTheReferenceAndEachKeyReplacesTheSound) {
    std::vector<int16_t> tone = Sine(441, 22050, 4410, 12000);
    Put("tone.wav", Wav16(tone, 22050));
    // R and r are both tried, with Space between them, so the second reference has to replace
    // another sound. The last sound line runs after Esc has left the sample screen.
    ASSERT_TRUE(Run(Open + Key("R") + "sound r.wav\n" + Key("Space") + "sound space.wav\n" +
                    Key("r") + "sound again.wav\n" + Key("t") + "sound t.wav\n" + Key("Esc") +
                    "sound after.wav\nkey Esc\n"));
    ExpectReference(Sound("r.wav"));
    EXPECT_EQ(tone, Sound("space.wav").points);
    ExpectReference(Sound("again.wav"));
    Heard t = Sound("t.wav");
    EXPECT_EQ(tone, t.points);
    EXPECT_NE(22050, t.rate);
    EXPECT_TRUE(Sound("after.wav").points.empty()) << "leaving the screen silences it";
}

TEST_F(SoundTest, ArrowsStepAndEscLeaves) {
    std::vector<int16_t> first = Sine(300, 8363, 3000, 9000), second = Sine(500, 8363, 2000, 9000);
    XiSampleLayout empty;
    empty.name = "empty";
    Put("kit.xi", XiOf({Xi16(first, 0, 0), empty, Xi16(second, 1, 0)}));
    // The second Right is pressed on the last sample. If both arrows wrapped round, the Left after
    // it would end on the second tone instead of the first.
    ASSERT_TRUE(Run(Open + Key("Right") + Key("Space") + "sound right.wav\n" + Key("Right") +
                    Key("Left") + Key("Space") + "sound left.wav\n" + Key("Esc") +
                    "text selector.txt\nkey Esc\n"));
    EXPECT_EQ(second, Sound("right.wav").points) << "Right skips the empty sample";
    EXPECT_EQ(first, Sound("left.wav").points);
    EXPECT_NE(std::string::npos, Slurp("selector.txt").find("Directory of"))
        << "Esc is Back: the file selector again";
    EXPECT_NE(std::string::npos, Slurp("out.txt").find("Thank you for using Harmola"));
}

TEST_F(SoundTest, ASoundLineThatCannotWriteEndsTheRun) {
    Put("tone.wav", Wav16(Sine(441, 22050, 4410, 12000), 22050));
    ASSERT_FALSE(Run(Open + Key("Space") + "sound no/such/folder/s.wav\n" + Leave));
    // Open takes three script lines and Key two, so the sound line is the sixth.
    EXPECT_NE(std::string::npos, Slurp("err.txt").find("script.txt:6: cannot write"));
}

} // namespace
