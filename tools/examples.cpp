// Makes the example samples that a new user tunes first: synthesised WAV and XI files, each
// detuned from its nominal note by a known amount (listed in the folder's README.txt).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/readout.h"

namespace {

// Synthesises short tones and writes them as WAV and XI files with a README that lists their
// detuning. Each Voice goes through Render, which returns points scaled to a peak of 0.89; Wav
// stores them as PCM and Xi as differences between neighbouring points. Both build the whole file
// in memory and hand it to Write. For XI the voice's rate has to agree with the relative note and
// finetune in the sample header, or the stated note would be wrong.
const double Pi = 3.14159265358979323846;

struct Voice {
    double freq; // fundamental in Hz at the rate the data is taken at
    double rate; // sample rate of the data
    double seconds;
    std::vector<double> harmonics; // amplitude of partial k+1
    double decay;                  // per second, higher partials decay faster
    double attack;                 // seconds
};

std::vector<double> Render(const Voice &v) {
    size_t n = size_t(v.seconds * v.rate);
    std::vector<double> out(n, 0.0);
    double peak = 0;
    for (size_t i = 0; i < n; i++) {
        double t = double(i) / v.rate;
        // The attack is a straight ramp: with 0.4 s, the level at 0.1 s is 0.25. An attack of 0
        // starts at full level and avoids the division.
        double env = (v.attack > 0 && t < v.attack) ? t / v.attack : 1.0;
        double s = 0;
        for (size_t k = 0; k < v.harmonics.size(); k++) {
            double f = v.freq * double(k + 1);
            // A partial at or above half the sample rate would fold back as a false lower tone.
            // The partials rise with k, so the rest can be dropped too.
            if (f >= v.rate / 2) {
                break;
            }
            s += v.harmonics[k] * std::exp(-t * v.decay * double(k + 1)) *
                 std::sin(2 * Pi * f * t + 0.3 * double(k));
        }
        out[i] = s * env;
        peak = std::fmax(peak, std::fabs(out[i]));
    }
    for (double &x : out) {
        // Scaling by the peak keeps the rounded values in range: at most 113 in 8 bits and 29163
        // in 16. A silent or empty voice has peak 0 and must not divide by it.
        x = peak > 0 ? 0.89 * x / peak : 0;
    }
    return out;
}

// Low byte first, as both WAV and XI store numbers; bits above the low 16 are dropped. 0x0102
// becomes 02 01.
void Put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}
// Copies exactly four characters, so a shorter tag needs its spaces, as in "fmt ".
void PutTag(std::vector<uint8_t> &b, const char *tag) { b.insert(b.end(), tag, tag + 4); }
// Writes exactly `size` bytes, cutting the text or padding it with NULs. A text that fills the
// field gets no closing NUL, as with the 21 characters of the XI signature.
void PutText(std::vector<uint8_t> &b, const char *text, size_t size) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < size; i++) {
        b.push_back(i < n ? uint8_t(text[i]) : uint8_t(0));
    }
}

bool Write(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write,
    // and an error while flushing still counts as failure.
    return std::fclose(f) == 0 && ok;
}

// Writes a mono PCM file of 8 or 16 bits. A null listComment leaves out the LIST chunk; otherwise
// it stands between the format and the data.
bool Wav(const std::string &path, const Voice &v, int bits, const char *listComment) {
    std::vector<double> s = Render(v);
    std::vector<uint8_t> data;
    for (double x : s) {
        if (bits == 8) {
            // 8-bit WAV data is unsigned with silence at 128, so the peaks of 0.89 and -0.89
            // become 241 and 15.
            data.push_back(uint8_t(int(std::lround(x * 127)) + 128));
        } else {
            Put16(data, uint16_t(int16_t(std::lround(x * 32767))));
        }
    }
    std::vector<uint8_t> list;
    if (listComment != nullptr) {
        PutTag(list, "LIST");
        std::vector<uint8_t> info;
        PutTag(info, "INFO");
        PutTag(info, "ICMT");
        size_t n = std::strlen(listComment) + 1;
        Put32(info, uint32_t(n));
        // The declared size n counts the text and its NUL, while the stored text is padded to an
        // even length: a two-character comment declares 3 bytes and takes 4.
        PutText(info, listComment, n + (n & 1));
        Put32(list, uint32_t(info.size()));
        list.insert(list.end(), info.begin(), info.end());
    }
    std::vector<uint8_t> b;
    PutTag(b, "RIFF");
    // The RIFF size leaves out its own 8-byte header: "WAVE", the 24-byte format chunk, the list,
    // then the data header and data. organ.wav has 22050 data bytes and no list, which gives
    // 22086.
    Put32(b, uint32_t(4 + 24 + list.size() + 8 + data.size()));
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 1);
    uint32_t rate = uint32_t(v.rate);
    Put32(b, rate);
    Put32(b, rate * uint32_t(bits / 8));
    Put16(b, uint16_t(bits / 8));
    Put16(b, uint16_t(bits));
    b.insert(b.end(), list.begin(), list.end());
    PutTag(b, "data");
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return Write(path, b);
}

// relNote and finetune are only stored in the header; they don't change how the voice is rendered.
struct XiSample {
    const char *name;
    Voice voice; // rendered at voice.rate, which is what the data plays at with
    int bits;    // relnote and finetune below (8363 Hz x 2^((64 relnote + ft/2)/768))
    int relNote, finetune;
    int loopType; // 0 none, 1 forward, 2 ping-pong
    bool empty;
};

bool Xi(const std::string &path, const char *name, const std::vector<XiSample> &samples) {
    std::vector<uint8_t> b;
    PutText(b, "Extended Instrument: ", 21);
    PutText(b, name, 22);
    b.push_back(0x1A);
    PutText(b, "Harmola examples", 20);
    Put16(b, 0x0102);
    b.insert(b.end(), 96, 0);                    // every note plays sample 0
    b.insert(b.end(), 48 + 48 + 14 + 2 + 22, 0); // envelopes, settings, fadeout, reserved
    Put16(b, uint16_t(samples.size()));
    // The sample headers all come before the first data byte, so the bodies wait here and are
    // appended in header order.
    std::vector<std::vector<uint8_t>> bodies;
    for (const XiSample &x : samples) {
        std::vector<uint8_t> body;
        if (!x.empty) {
            std::vector<double> s = Render(x.voice);
            int prev = 0;
            for (double v : s) {
                int p = int(std::lround(v * (x.bits == 8 ? 127 : 32767)));
                if (x.bits == 8) {
                    // The difference wraps modulo 256, and so does the decoder's sum: going from
                    // 100 to -100 stores 56, and 100 + 56 = 156 is -100 again as a signed byte.
                    body.push_back(uint8_t(p - prev));
                } else {
                    Put16(body, uint16_t(p - prev));
                }
                prev = p;
            }
        }
        uint32_t bytes = uint32_t(body.size());
        // Loop fields count bytes, and even values keep 16-bit points whole. The loop covers about
        // the second half: flute.xi has 10035 bytes, so it starts at 5016 and is 5018 long.
        uint32_t loopStart = x.loopType ? bytes / 2 & ~1u : 0;
        uint32_t loopLength = x.loopType ? (bytes - loopStart) & ~1u : 0;
        Put32(b, bytes);
        Put32(b, loopStart);
        Put32(b, loopLength);
        b.push_back(64); // volume
        b.push_back(uint8_t(int8_t(x.finetune)));
        // The low bits hold the loop type and 0x10 marks 16-bit data, so a 16-bit forward loop is
        // 0x11.
        b.push_back(uint8_t(x.loopType | (x.bits == 16 ? 0x10 : 0)));
        b.push_back(128); // panning
        b.push_back(uint8_t(int8_t(x.relNote)));
        b.push_back(0);
        PutText(b, x.name, 22);
        bodies.push_back(body);
    }
    for (const auto &body : bodies) {
        b.insert(b.end(), body.begin(), body.end());
    }
    return Write(path, b);
}

// The rate at which an XI sample with this relative note and finetune plays C-4.
double XiRate(int relNote, int finetune) {
    // 64 steps make a semitone and 768 an octave. The finetune is halved as an integer, so an odd
    // one loses its last step. Relative note -9 with finetune 40 gives -576 + 20 = -556 steps,
    // about 5063 Hz.
    return 8363.0 * std::pow(2.0, (relNote * 64 + finetune / 2) / 768.0);
}

// 1200 cents make an octave: A-3 at 220 Hz raised by 23 cents is about 222.94 Hz.
double Detuned(double freq, double cents) { return freq * std::pow(2.0, cents / 1200.0); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    const double C4 = Readout_MiddleC, A3 = 220.0, G3 = 195.9977, E2 = 82.40689, C3 = 130.8128;
    const double E4 = 329.6276;
    bool ok = true;
    std::string readme = "Harmola's example samples, each detuned by a known amount:\n\n";

    // &= evaluates its right side even when ok is already false, so one failed file doesn't stop
    // the others from being written.
    ok &= Wav(dir + "/pluck.wav",
              {Detuned(A3, 23), 44100, 1.5, {1, .6, .45, .3, .25, .2, .12, .1}, 2.5, 0.002}, 16,
              nullptr);
    readme += "pluck.wav      16-bit 44.1 kHz plucked string, A-3 +23 cents\n";
    ok &= Wav(dir + "/organ.wav",
              {Detuned(G3, -15), 22050, 1.0, {.15, 1, .8, .6, .3, .2}, 0.0, 0.02}, 8, nullptr);
    readme += "organ.wav      8-bit 22.05 kHz organ with a weak fundamental, G-3 -15 cents\n";
    ok &= Wav(dir + "/blip.wav", {Detuned(E4, 8), 8000, 0.15, {1, .3, .1}, 6, 0.001}, 8, nullptr);
    readme += "blip.wav       8-bit 8 kHz, short (0.15 s), E-4 +8 cents\n";
    ok &= Wav(dir + "/pad.wav",
              {Detuned(C3, 40), 48000, 6.0, {1, .5, .5, .25, .25, .12}, 0.05, 0.4}, 16, nullptr);
    readme += "pad.wav        16-bit 48 kHz, long (6 s), C-3 +40 cents\n";
    ok &= Wav(dir + "/bass.wav", {Detuned(E2, -31), 11025, 2.0, {1, .7, .4, .2, .1}, 0.8, 0.003},
              16, "Harmola example: a bass with a LIST chunk before its data");
    readme += "bass.wav       16-bit 11.025 kHz with a LIST chunk, E-2 -31 cents\n";

    // A tracker plays an XI sample's C-4 at XiRate(relative note, finetune) points a second, so
    // the data is rendered at that rate to sound the detuned note there.
    auto xiVoice = [&](double note, double cents, int relNote, int finetune, double seconds,
                       std::vector<double> harmonics, double decay) {
        return Voice{
            Detuned(note, cents), XiRate(relNote, finetune), seconds, harmonics, decay, 0.002};
    };
    ok &= Xi(dir + "/flute.xi", "Flute",
             {{"flute C-4 -12 cents", xiVoice(C4, -12, 0, 0, 1.2, {1, .3, .12, .05}, 0.2), 8, 0, 0,
               1, false}});
    readme += "flute.xi       one 8-bit sample with a loop, C-4 -12 cents\n";
    // Relative note and finetune stand twice in each filled entry, once for xiVoice and once for
    // the header. Change both together, or the sample no longer sounds the note in its name.
    ok &= Xi(dir + "/kit.xi", "Example kit",
             {{"piano C-4 +17 cents", xiVoice(C4, 17, 12, 0, 1.0, {1, .5, .33, .25, .2}, 1.2), 16,
               12, 0, 1, false},
              {"(empty)", {}, 8, 0, 0, 0, true},
              {"string C-4 -28 cents", xiVoice(C4, -28, -9, 40, 1.5, {1, .8, .6, .4, .3}, 0.3), 8,
               -9, 40, 2, false},
              {"bell C-4 +45 cents", xiVoice(C4, 45, 5, -20, 1.0, {1, .2, .6, .1}, 1.5), 16, 5, -20,
               0, false}});
    readme += "kit.xi         four samples: 16-bit looped (+17), empty, 8-bit ping-pong (-28),\n"
              "               16-bit (+45 cents), with several relative notes and finetunes\n";
    // Written last, once the lines for all the samples have been gathered.
    ok &= Write(dir + "/README.txt", std::vector<uint8_t>(readme.begin(), readme.end()));
    return ok ? 0 : 1;
}
