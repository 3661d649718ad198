// harmola-tune's SFZ over a mixed library made in code, played back as a sampler plays it: each
// region's sample at its key centre through the headless sound service, its pitch measured on
// the sound that comes out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "instrument/instrument.h"
#include "instrument/load_save.h"
#include "platform/headless/headless.h"
#include "platform/sound.h"
#include "tests/support/sample_files.h"
#include "tests/tune/sfz_read.h"

namespace fs = std::filesystem;

namespace {

const double Pi = 3.14159265358979323846;

double KeyHz(int key) { return 440 * std::pow(2.0, (key - 69) / 12.0); }
double Hz(int key, double cents) { return KeyHz(key) * std::pow(2.0, cents / 1200); }

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A tone of six harmonics falling as 1/k (those below 0.45 of the rate), faded in over 5 ms and
// out over the last 5 ms, decaying by 1/e every `decay` seconds when it is above 0.
std::vector<double> Tone(double hz, double rate, double seconds, double decay = 0) {
    size_t n = size_t(seconds * rate);
    std::vector<double> points(n);
    size_t fade = size_t(rate / 200);
    for (size_t i = 0; i < n; i++) {
        double v = 0;
        for (int k = 1; k <= 6 && k * hz < 0.45 * rate; k++) {
            v += std::sin(2 * Pi * k * hz * double(i) / rate) / k;
        }
        size_t edge = std::min(i, n - 1 - i);
        double gain = edge < fade ? double(edge) / double(fade) : 1.0;
        gain *= decay > 0 ? std::exp(-double(i) / rate / decay) : 1.0;
        points[i] = 0.4 * gain * v;
    }
    return points;
}

Bytes Pcm16(const std::vector<double> &points) {
    Bytes data;
    for (double p : points) {
        Put16(data, uint16_t(int16_t(std::lround(p * 32767))));
    }
    return data;
}

Bytes Wav16(const std::vector<double> &points, uint32_t rate) {
    WavLayout layout;
    layout.rate = rate;
    layout.bits = 16;
    layout.data = Pcm16(points);
    return BuildWav(layout);
}

// 24-bit stereo, the right channel a little softer, with a forward smpl loop.
Bytes Wav24Stereo(const std::vector<double> &points, uint32_t rate, uint32_t loopStart,
                  uint32_t loopEnd) {
    WavLayout layout;
    layout.rate = rate;
    layout.bits = 24;
    layout.channels = 2;
    for (double p : points) {
        Put24(layout.data, uint32_t(int32_t(std::lround(p * 8388607))) & 0xFFFFFF);
        Put24(layout.data, uint32_t(int32_t(std::lround(p * 0.8 * 8388607))) & 0xFFFFFF);
    }
    WavSampler sampler;
    sampler.loops.push_back({0, 0, loopStart, loopEnd, 0, 0});
    layout.afterData.push_back(MakeSmplChunk(sampler));
    return BuildWav(layout);
}

// 16-bit mono AIFF with a forward sustain loop from the first marker to the second.
Bytes Aiff16(const std::vector<double> &points, double rate, uint32_t loopStart, uint32_t loopEnd) {
    Bytes data;
    for (double p : points) {
        PutBE16(data, uint16_t(int16_t(std::lround(p * 32767))));
    }
    AiffCommon common;
    common.frames = uint32_t(points.size());
    common.rate = rate;
    AiffInstrument instrument;
    instrument.sustainMode = 1;
    instrument.sustainBegin = 1;
    instrument.sustainEnd = 2;
    AiffLayout layout;
    layout.chunks = {MakeCommChunk(common),
                     MakeMarkChunk({{1, loopStart, "begin"}, {2, loopEnd, "end"}}),
                     MakeInstChunk(instrument), MakeSsndChunk(data)};
    return BuildAiff(layout);
}

Bytes Xi16(const std::vector<double> &points) {
    std::vector<int16_t> wide;
    for (double p : points) {
        wide.push_back(int16_t(std::lround(p * 32767)));
    }
    XiSampleLayout s;
    s.name = "tone";
    s.type = 0x10;
    s.data = DeltaEncode16(wide);
    XiLayout x;
    x.samples = {s};
    return BuildXi(x);
}

// The loop of `cycles` whole periods, from `start`, that a tone near `hz` has when its pitch is
// made exactly cycles x rate / length: its length, and that pitch in *exact.
uint32_t LoopLength(double hz, double rate, int cycles, double *exact) {
    uint32_t length = uint32_t(std::lround(cycles * rate / hz));
    *exact = cycles * rate / length;
    return length;
}

// What the headless sound service wrote: its points and its exact rate.
struct Heard {
    std::vector<double> points;
    double rate = 0;
};

Heard ReadHeard(const std::string &path) {
    Heard h;
    Bytes b = ReadFile(path);
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(reinterpret_cast<const char *>(b.data() + at), 4);
        size_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | size_t(b[at + 7]) << 24;
        if (at + 8 + size > b.size()) {
            break;
        }
        const uint8_t *body = b.data() + at + 8;
        if (id == "LIST" && size > 12 && memcmp(body, "INFOICMT", 8) == 0) {
            std::string comment(reinterpret_cast<const char *>(body + 12));
            h.rate = comment.rfind("rate ", 0) == 0 ? strtod(comment.c_str() + 5, nullptr) : 0;
        } else if (id == "data") {
            for (size_t i = 0; i + 1 < size; i += 2) {
                h.points.push_back(int16_t(body[i] | body[i + 1] << 8) / 32768.0);
            }
        }
        at += 8 + size + (size & 1);
    }
    return h;
}

// The pitch aubio's YIN finds in the file: the median of its frames, 0 when it finds none.
double AubioPitch(const std::string &wav, const std::string &scratch) {
    std::string cmd =
        "aubiopitch -i '" + wav + "' -p yin -B 4096 -H 512 -u Hz >'" + scratch + "' 2>/dev/null";
    if (system(cmd.c_str()) != 0) {
        return 0;
    }
    std::istringstream in(Slurp(scratch));
    std::vector<double> found;
    for (double time, hz; in >> time >> hz;) {
        if (hz > 0) {
            found.push_back(hz);
        }
    }
    if (found.empty()) {
        return 0;
    }
    std::sort(found.begin(), found.end());
    return found[found.size() / 2];
}

// The magnitude of the sound's Hann-windowed spectrum at the frequency.
double Magnitude(const std::vector<double> &x, size_t from, size_t n, double rate, double hz) {
    double step = -2 * Pi * hz / rate, re = 0, im = 0;
    double cr = 1, ci = 0, sr = std::cos(step), si = std::sin(step);
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * Pi * double(i) / double(n - 1));
        re += w * x[from + i] * cr;
        im += w * x[from + i] * ci;
        double r = cr * sr - ci * si;
        ci = cr * si + ci * sr;
        cr = r;
    }
    return std::hypot(re, im);
}

// The fundamental's frequency to a small part of a cent: the peak of the spectrum within 30 c
// of aubio's answer (which tells the octave), over a second of the sound past its start.
double Refine(const Heard &h, double near) {
    size_t from = h.points.size() / 10;
    size_t n = std::min(h.points.size() - from, size_t(h.rate));
    double seconds = double(n) / h.rate, step = 0.25 / seconds;
    double lo = near * std::pow(2.0, -30 / 1200.0), hi = near * std::pow(2.0, 30 / 1200.0);
    double best = near, bestMagnitude = -1;
    for (double f = lo; f <= hi; f += step) {
        double m = Magnitude(h.points, from, n, h.rate, f);
        if (m > bestMagnitude) {
            best = f;
            bestMagnitude = m;
        }
    }
    // Golden-section search inside the peak's main lobe.
    double a = best - step, b = best + step, g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 40; i++) {
        double c = b - g * (b - a), d = a + g * (b - a);
        if (Magnitude(h.points, from, n, h.rate, c) > Magnitude(h.points, from, n, h.rate, d)) {
            b = d;
        } else {
            a = c;
        }
    }
    return (a + b) / 2;
}

// A sample of the library: where it is, its pitch, and the key centre it should get (-1 for a
// sample that is left out, with the words of its comment).
struct LibrarySample {
    std::string path;
    double hz;
    int key;
    const char *leftOut;
};

class SfzPlay : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/harmola-sfzplay-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = name;
        InstrumentWide = true;
    }
    void TearDown() override {
        Sound_Stop();
        ReleaseInstrument();
        fs::remove_all(dir);
    }

    void Put(const std::string &path, const Bytes &bytes) {
        fs::create_directories(fs::path(dir + "/" + path).parent_path());
        ASSERT_TRUE(WriteFile(dir + "/" + path, bytes)) << path;
    }

    // Makes the library; the samples it holds and what becomes of each.
    std::vector<LibrarySample> MakeLibrary() {
        std::vector<LibrarySample> made;
        // clang-format off
        struct Plain { const char *path; int key; double cents; uint32_t rate; double seconds, decay; };
        const Plain plain[] = {
            {"lib/keys/a3 sharp.wav", 57,  23.4, 44100, 1.0, 0},
            {"lib/keys/c4 rr1.wav",   60,  12.3, 48000, 1.0, 0.5},
            {"lib/keys/c4 rr2.wav",   60, -18.6, 48000, 1.0, 0.5},
            {"lib/low/a1.wav",        33,  15.2, 22050, 1.5, 0},
            // A piano's top notes: short, high, dying away fast.
            {"lib/piano/D#7.wav",     99,   8.4, 44100, 1.0, 0.3},
            {"lib/piano/C8.wav",     108, -12.7, 44100, 1.0, 0.2},
            {"extra/b2.wav",          47, -40.3, 32000, 1.0, 0},
        };
        // clang-format on
        for (const Plain &p : plain) {
            double hz = Hz(p.key, p.cents);
            Put(p.path, Wav16(Tone(hz, p.rate, p.seconds, p.decay), p.rate));
            made.push_back({p.path, hz, p.key, nullptr});
        }
        // Stereo 24-bit with a loop, and AIFF with one, each over whole periods.
        double e4, a5;
        uint32_t loop = LoopLength(Hz(64, -31.2), 44100, 40, &e4);
        Put("lib/keys/Flügel E4.wav",
            Wav24Stereo(Tone(e4, 44100, 1.0), 44100, 11025, 11025 + loop - 1));
        made.push_back({"lib/keys/Flügel E4.wav", e4, 64, nullptr});
        loop = LoopLength(Hz(81, -7.4), 44100, 200, &a5);
        Put("lib/keys/a5.aiff", Aiff16(Tone(a5, 44100, 1.0), 44100, 8000, 8000 + loop));
        made.push_back({"lib/keys/a5.aiff", a5, 81, nullptr});
        // What no sampler should get: an XI file, silence, a drum, a download cut short, and a
        // link to a sample already there.
        Put("lib/kit.xi", Xi16(Tone(Hz(60, 0), 8363, 0.5)));
        made.push_back({"lib/kit.xi", 0, -1, "an XI file"});
        Put("lib/fx/silence.wav", Wav16(std::vector<double>(22050), 44100));
        made.push_back({"lib/fx/silence.wav", 0, -1, ""});
        std::vector<double> snare(22050);
        srand(7);
        for (size_t i = 0; i < snare.size(); i++) {
            snare[i] = 0.8 * (rand() / double(RAND_MAX) - 0.5) * std::exp(-double(i) / 3000.0);
        }
        Put("lib/fx/snare.wav", Wav16(snare, 44100));
        made.push_back({"lib/fx/snare.wav", 0, -1, ""});
        WavLayout cut;
        cut.rate = 44100;
        cut.bits = 16;
        cut.data = Pcm16(Tone(Hz(62, 0), 44100, 0.5));
        cut.dataSize = uint32_t(cut.data.size() * 2);
        Put("lib/fx/cut.wav", BuildWav(cut));
        made.push_back({"lib/fx/cut.wav", 0, -1, "data cut short"});
        fs::create_symlink("a3 sharp.wav", dir + "/lib/keys/again.wav");
        return made;
    }

    // Plays the region's sample as a sampler plays it at the key centre (the file's rate
    // raised by the region's tune, the region's loop for 2 s) through the headless sound
    // service, and writes what sounds to `heard`. "" or what went wrong.
    std::string Play(const Region &r, const std::string &sample, const std::string &heard) {
        if (LoadInstrument(sample.c_str()) != 0) {
            return "cannot load " + sample;
        }
        const SampleInfo *s = &Instrument.Samples[0];
        if (s->Kind != Kind_WAV16 || s->Length == 0) {
            return "not a 16-bit sample: " + sample;
        }
        Sound_Request q = {};
        q.Points = s->Data16;
        q.Count = q.Total = s->Length;
        q.Rate = SampleFreq * std::pow(2.0, std::stoi(r.at("tune")) / 1200.0);
        if (r.at("loop_mode") == "loop_continuous") {
            uint32_t start = uint32_t(std::stoul(r.at("loop_start")));
            uint32_t end = uint32_t(std::stoul(r.at("loop_end")));
            if (!(start <= end && end < s->Length)) {
                return "a loop outside the sample: " + sample;
            }
            q.LoopKind = r.count("loop_type") && r.at("loop_type") == "alternate"
                             ? Sound_LoopPingPong
                             : Sound_LoopForward;
            q.LoopStart = start;
            q.LoopLength = end - start + 1;
            q.Count = end + 1;
            q.Total = uint32_t(2 * q.Rate);
        }
        if (Sound_Play(&q) != Sound_Playing || Headless_WriteSound(heard.c_str()) != 0) {
            return "the sound service refused " + sample;
        }
        ReleaseInstrument();
        return "";
    }

    std::string dir;
};

TEST_F(SfzPlay, AMixedLibrarysSfzPlaysEachKeyInTune) {
    std::vector<LibrarySample> library = MakeLibrary();
    fs::create_directories(dir + "/inst");
    std::string cmd = "cd '" + dir + "' && XDG_STATE_HOME='" + dir +
                      "/state' '" HARMOLA_TUNE_EXE "' --precise -r --csv --sfz inst/lib.sfz lib '" +
                      dir + "/extra/b2.wav' >out.txt 2>err.txt";
    int raw = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << cmd;
    std::string report = Slurp(dir + "/out.txt");
    EXPECT_EQ(1, WEXITSTATUS(raw)) << "some samples are not tuned\n"
                                   << report << Slurp(dir + "/err.txt");
    std::string sfz = Slurp(dir + "/inst/lib.sfz");
    std::vector<std::string> comments;
    std::vector<Region> regions = ReadSfz(sfz, &comments);
    EXPECT_EQ("", KeyFaults(regions)) << sfz;

    // Every sample lands where its pitch says, once; the others are named with their reason.
    fs::path home = dir + "/inst";
    std::vector<const Region *> of(library.size(), nullptr);
    for (const Region &r : regions) {
        const std::string &sample = r.at("sample");
        EXPECT_NE('/', sample[0]) << "relative to the SFZ's folder: " << sample;
        bool known = false;
        for (size_t i = 0; i < library.size(); i++) {
            if (fs::exists(home / sample) &&
                fs::equivalent(home / sample, dir + "/" + library[i].path)) {
                EXPECT_EQ(nullptr, of[i]) << "placed twice: " << library[i].path << "\n" << sfz;
                of[i] = &r;
                known = true;
            }
        }
        EXPECT_TRUE(known) << "no such sample from the SFZ's folder: " << sample << "\n" << sfz;
    }
    for (size_t i = 0; i < library.size(); i++) {
        const LibrarySample &l = library[i];
        SCOPED_TRACE(l.path);
        if (l.key < 0) {
            EXPECT_EQ(nullptr, of[i]) << sfz;
            bool listed = false;
            for (const std::string &c : comments) {
                listed = listed || (c.find(" left out: " + l.path + ": ") == 0 &&
                                    c.find(l.leftOut) != std::string::npos);
            }
            EXPECT_TRUE(listed) << sfz;
            continue;
        }
        ASSERT_NE(nullptr, of[i]) << report << sfz;
        EXPECT_EQ(std::to_string(l.key), of[i]->at("pitch_keycenter")) << sfz;
    }
    bool again = false;
    for (const std::string &c : comments) {
        again = again || (c.find("again.wav") != std::string::npos &&
                          c.find("same file as") != std::string::npos);
    }
    EXPECT_TRUE(again) << "the link to a sample is named once, as the same file\n" << sfz;

    // Each region at its key centre sounds the key.
    std::string table;
    for (const Region &r : regions) {
        std::string sample = (home / r.at("sample")).string();
        SCOPED_TRACE(sample);
        int key = std::stoi(r.at("pitch_keycenter"));
        std::string heard = dir + "/heard.wav";
        ASSERT_EQ("", Play(r, sample, heard));
        double coarse = AubioPitch(heard, dir + "/aubio.txt");
        ASSERT_GT(coarse, 0) << "aubiopitch (Debian's aubio-tools, in scripts/setup) heard nothing";
        EXPECT_LT(std::fabs(1200 * std::log2(coarse / KeyHz(key))), 50)
            << "aubio hears another note: " << coarse << " Hz for key " << key;
        Heard h = ReadHeard(heard);
        ASSERT_GT(h.rate, 0);
        double cents = 1200 * std::log2(Refine(h, coarse) / KeyHz(key));
        EXPECT_LE(std::fabs(cents), 5.0) << "key " << key << ": " << cents << " c";
        char line[160];
        snprintf(line, sizeof line, "%4d %+6.2f c  %s\n", key, cents, r.at("sample").c_str());
        table += line;
    }
    printf("%s", table.c_str());
}

} // namespace
