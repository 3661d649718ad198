// Pitch accuracy of the analyses: the exact analysis (Tune) and the precise estimate against
// samples of known pitch, the melodic samples of an SF2 sound font and a synthetic set.
//
// build/bench/accuracy [SF2] [--synthetic N] [--half 0|1|all] [--rows] [--audit]
//
// The sound font (default /usr/share/sounds/sf2/FluidR3_GM.sf2, Debian fluid-soundfont-gm,
// bench/setup-accuracy installs it) gives every sample of the presets of bank 0, programs 0-114,
// with its root key, pitch correction and loop. Samples that a zone plays under an overriding
// root key are measured apart, against that root (their headers' keys are often placeholders).
// The instruments are split in two halves by the parity of their index, so that parameters chosen
// on one half can be reported on both. The synthetic set (N tones, default 300, seeded) has exactly
// known pitch. --rows prints one line per sample. The sound font's labels are audited (their
// loop's period, their zones' keys, their name's note) and scored both all and where the
// evidence does not contradict them; --audit lists the contradicted ones.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/precise.h"
#include "analysis/tune.h"
#include "bench/screen.h"
#include "graphics/coords.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"
#include "resources/zft.h"
#include "tune/name_note.h"

// The pointer is not installed here; the analysis only asks for its shapes.
void MouseSetPointer(int) {}

namespace {

const double Pi = 3.14159265358979323846;
// The exact analysis's accepted range.
const double LowestHz = 4.0879;
const double HighestHz = 4186.009;

struct Sample {
    std::string name;
    std::string family; // "looped"/"oneshot" (synthetic) or the instrument's name
    int half = 0;       // sound font: parity of the instrument index; synthetic: 0
    double rate = 0;
    double truth = 0;
    std::vector<int16_t> points;
    bool hasLoop = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0; // one past the last point played
    // Sound font: the keys its zones play it over (lowest and highest), the root they play it
    // at (the label's key) and its cents below that key; keyLow -1 when unknown.
    int keyLow = -1, keyHigh = -1, root = -1;
};

// One analysis's answer on one sample.
struct Answer {
    bool accepted = false;
    int verdict = 0;     // exact: Tune_Verdict; precise: 1 sure, 2 unsure, 0 not accepted
    bool unsure = false; // the precise estimate's doubt, whether accepted or not
    double dPrime = 1, uncertainty = 0, inharmonicity = 0;
    double hz = 0;
    double micros = 0;
};

// --- The sound font ----------------------------------------------------------------------------

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

struct Chunk {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
};

// The sub-chunks of a LIST body (or of the RIFF body after its type) by id.
std::map<std::string, Chunk> SubChunks(const uint8_t *p, uint32_t size) {
    std::map<std::string, Chunk> out;
    uint32_t at = 0;
    while (at + 8 <= size) {
        std::string id(reinterpret_cast<const char *>(p + at), 4);
        uint32_t length = U32(p + at + 4);
        if (length > size - at - 8) {
            break;
        }
        if (id == "LIST" && length >= 4) {
            std::string type(reinterpret_cast<const char *>(p + at + 8), 4);
            out[type] = Chunk{p + at + 12, length - 4};
        } else {
            out[id] = Chunk{p + at + 8, length};
        }
        at += 8 + length + (length & 1);
    }
    return out;
}

struct SoundFontFacts {
    int reached = 0;    // distinct samples that the melodic presets reach
    int overridden = 0; // of them, played under an overriding root key somewhere
    int ambiguous = 0;  // of those, under different roots or tunings
    int rom = 0, linkedRight = 0, unpitched = 0, bad = 0;
    int loops = 0, loopsEndMatchesStart = 0; // the loop-end check
    int unloopedZones = 0;                   // samples that no zone plays looped
};

// Reads the melodic samples of an SF2 file; false when it is not one.
// Samples played under an overriding root key go to played (when all their zones agree on the
// root and tuning) or are left out (played null).
bool ReadSoundFont(const char *path, std::vector<Sample> &out, std::vector<Sample> *played,
                   SoundFontFacts &facts) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    std::vector<uint8_t> file;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        file.insert(file.end(), buffer, buffer + got);
    }
    std::fclose(f);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "sfbk", 4) != 0) {
        return false;
    }
    uint32_t riff = std::min<uint32_t>(U32(file.data() + 4), uint32_t(file.size() - 8));
    std::map<std::string, Chunk> top = SubChunks(file.data() + 12, riff - 4);
    if (top.count("sdta") == 0 || top.count("pdta") == 0) {
        return false;
    }
    std::map<std::string, Chunk> sdta = SubChunks(top["sdta"].data, top["sdta"].size);
    std::map<std::string, Chunk> pdta = SubChunks(top["pdta"].data, top["pdta"].size);
    const char *needed[] = {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"};
    for (const char *id : needed) {
        if (pdta.count(id) == 0) {
            return false;
        }
    }
    if (sdta.count("smpl") == 0) {
        return false;
    }
    Chunk smpl = sdta["smpl"], phdr = pdta["phdr"], pbag = pdta["pbag"], pgen = pdta["pgen"];
    Chunk inst = pdta["inst"], ibag = pdta["ibag"], igen = pdta["igen"], shdr = pdta["shdr"];
    uint32_t presets = phdr.size / 38, pbags = pbag.size / 4, pgens = pgen.size / 4;
    uint32_t insts = inst.size / 22, ibags = ibag.size / 4, igens = igen.size / 4;
    uint32_t shdrs = shdr.size / 46, smplPoints = smpl.size / 2;
    if (presets < 2 || insts < 2 || shdrs < 2) {
        return false;
    }

    struct Use {
        int instrument = -1; // the first instrument (in preset order) that reaches it
        bool overridden = false;
        bool looped = false;
        int playedRoot = -1; // the overriding root key and zone tuning in cents, when all
        int playedTune = 0;  // zones that override agree on them
        bool ambiguous = false;
        int keyLow = 128, keyHigh = -1; // over all its zones
    };
    std::map<uint32_t, Use> uses;
    std::vector<bool> instrumentSeen(insts, false);
    std::vector<int> instruments; // in the order the presets reach them
    for (uint32_t p = 0; p + 1 < presets; p++) {
        const uint8_t *h = phdr.data + 38 * p;
        uint16_t program = U16(h + 20), bank = U16(h + 22);
        if (bank != 0 || program > 114) {
            continue;
        }
        uint32_t bagFrom = U16(h + 24), bagTo = U16(h + 38 + 24);
        for (uint32_t b = bagFrom; b < bagTo && b + 1 < pbags; b++) {
            uint32_t genFrom = U16(pbag.data + 4 * b), genTo = U16(pbag.data + 4 * b + 4);
            for (uint32_t g = genFrom; g < genTo && g < pgens; g++) {
                if (U16(pgen.data + 4 * g) == 41) { // instrument
                    uint32_t i = U16(pgen.data + 4 * g + 2);
                    if (i + 1 < insts && !instrumentSeen[i]) {
                        instrumentSeen[i] = true;
                        instruments.push_back(int(i));
                    }
                }
            }
        }
    }
    for (int i : instruments) {
        uint32_t bagFrom = U16(inst.data + 22 * i + 20), bagTo = U16(inst.data + 22 * (i + 1) + 20);
        // A global zone (the first, without a sample) sets defaults for the others.
        int globalRoot = -1, globalModes = 0, globalCoarse = 0, globalFine = 0;
        int globalLow = 0, globalHigh = 127;
        for (uint32_t b = bagFrom; b < bagTo && b + 1 < ibags; b++) {
            uint32_t genFrom = U16(ibag.data + 4 * b), genTo = U16(ibag.data + 4 * b + 4);
            int root = globalRoot, modes = globalModes, sample = -1;
            int coarse = globalCoarse, fine = globalFine, keyLow = globalLow, keyHigh = globalHigh;
            for (uint32_t g = genFrom; g < genTo && g < igens; g++) {
                uint16_t oper = U16(igen.data + 4 * g);
                int16_t amount = int16_t(U16(igen.data + 4 * g + 2));
                if (oper == 58) {
                    root = amount;
                } else if (oper == 54) {
                    modes = amount & 3;
                } else if (oper == 51) {
                    coarse = amount;
                } else if (oper == 52) {
                    fine = amount;
                } else if (oper == 53) {
                    sample = uint16_t(amount);
                } else if (oper == 43) { // key range: lowest, highest
                    uint16_t range = U16(igen.data + 4 * g + 2);
                    keyLow = range & 0xff;
                    keyHigh = range >> 8;
                }
            }
            if (sample < 0) {
                if (b == bagFrom) {
                    globalRoot = root;
                    globalModes = modes;
                    globalCoarse = coarse;
                    globalFine = fine;
                    globalLow = keyLow;
                    globalHigh = keyHigh;
                }
                continue;
            }
            if (uint32_t(sample) + 1 >= shdrs) {
                continue;
            }
            Use &use = uses[uint32_t(sample)];
            if (use.instrument < 0) {
                use.instrument = i;
            }
            if (root != -1) {
                int tune = 100 * coarse + fine;
                if (use.overridden && (use.playedRoot != root || use.playedTune != tune)) {
                    use.ambiguous = true;
                }
                use.overridden = true;
                use.playedRoot = root;
                use.playedTune = tune;
            }
            use.looped = use.looped || modes == 1 || modes == 3;
            use.keyLow = std::min(use.keyLow, keyLow);
            use.keyHigh = std::max(use.keyHigh, keyHigh);
        }
    }

    facts.reached = int(uses.size());
    for (const auto &entry : uses) {
        uint32_t s = entry.first;
        const Use &use = entry.second;
        const uint8_t *h = shdr.data + 46 * s;
        uint32_t start = U32(h + 20), end = U32(h + 24), loopStart = U32(h + 28),
                 loopEnd = U32(h + 32), rate = U32(h + 36);
        uint8_t key = h[40];
        int8_t correction = int8_t(h[41]);
        uint16_t link = U16(h + 42), type = U16(h + 44);
        if (use.overridden) {
            facts.overridden++;
            facts.ambiguous += use.ambiguous ? 1 : 0;
        }
        if (use.overridden && (use.ambiguous || played == nullptr)) {
            continue;
        }
        if (type & 0x8000) {
            facts.rom++;
            continue;
        }
        // The right channel of a stereo pair whose left channel is measured too: nearly the
        // same recording twice. Where the link is 0 (as throughout FluidR3) the left channel
        // is the header before, of the same length.
        uint32_t left = link;
        if ((type & 2) && (link == 0 || uint32_t(link) + 1 >= shdrs) && s > 0) {
            const uint8_t *before = h - 46;
            left = U16(before + 44) == 4 && U32(before + 24) - U32(before + 20) == end - start
                       ? s - 1
                       : 0;
        }
        if ((type & 2) && left != 0 && left + 1 < shdrs && uses.count(left) != 0 &&
            !uses[left].ambiguous && (played != nullptr || !uses[left].overridden)) {
            facts.linkedRight++;
            continue;
        }
        if (key > 127 && !use.overridden) {
            facts.unpitched++;
            continue;
        }
        if (end > smplPoints || start + 2 > end || rate < 400 || rate > 200000 || (type & 8)) {
            facts.bad++;
            continue;
        }
        Sample sample;
        sample.name = std::string(reinterpret_cast<const char *>(h),
                                  strnlen(reinterpret_cast<const char *>(h), 20));
        const uint8_t *ih = inst.data + 22 * use.instrument;
        sample.family = std::string(reinterpret_cast<const char *>(ih),
                                    strnlen(reinterpret_cast<const char *>(ih), 20));
        sample.half = use.instrument % 2;
        sample.rate = rate;
        sample.truth = 440.0 * std::pow(2.0, (key - 69 - correction / 100.0) / 12.0);
        sample.root = use.overridden ? use.playedRoot : key;
        if (use.keyHigh >= use.keyLow) {
            sample.keyLow = use.keyLow;
            sample.keyHigh = use.keyHigh;
        }
        if (use.overridden) {
            // The recording sounds at the root it is played under, before the tuning and the
            // correction that playback applies.
            sample.truth =
                440.0 *
                std::pow(2.0, (use.playedRoot - 69 - (correction + use.playedTune) / 100.0) / 12.0);
        }
        sample.points.resize(end - start);
        for (uint32_t t = start; t < end; t++) {
            sample.points[t - start] = int16_t(U16(smpl.data + 2 * size_t(t)));
        }
        if (!use.looped) {
            facts.unloopedZones++;
        }
        if (use.looped && start <= loopStart && loopStart + 2 <= loopEnd && loopEnd <= end) {
            sample.hasLoop = true;
            sample.loopStart = loopStart - start;
            sample.loopEnd = loopEnd - start;
            facts.loops++;
            // One past the last point played: the point at endloop should repeat the loop's
            // first point, more closely than the one before it does.
            if (loopEnd < end) {
                int first = sample.points[sample.loopStart];
                int at = U16(smpl.data + 2 * size_t(loopEnd));
                at = int16_t(at);
                int before = sample.points[sample.loopEnd - 1];
                if (std::abs(at - first) <= std::abs(before - first)) {
                    facts.loopsEndMatchesStart++;
                }
            }
        }
        (use.overridden ? *played : out).push_back(std::move(sample));
    }
    return true;
}

// --- The synthetic set -------------------------------------------------------------------------

// Uniform and normal numbers of our own, the same on every standard library.
struct Random {
    std::mt19937_64 engine;
    explicit Random(uint64_t seed) : engine(seed) {}
    double Uniform(double lo, double hi) {
        return lo + (hi - lo) * double(engine() >> 11) * (1.0 / 9007199254740992.0);
    }
    double Normal(double mean, double sd) {
        double u = Uniform(0, 1), v = Uniform(0, 1);
        return mean + sd * std::sqrt(-2 * std::log(1 - u)) * std::cos(2 * Pi * v);
    }
    template <typename T, size_t K> T Choice(const T (&values)[K]) {
        size_t i = std::min(K - 1, size_t(Uniform(0, double(K))));
        return values[i];
    }
};

std::vector<double> SynthTone(Random &random, double f0, double fs, uint32_t n,
                              const std::vector<double> &amps, double inharm, double vibCents,
                              double vibHz, double decaySeconds, const std::vector<double> &phase) {
    std::vector<double> phase0(n);
    if (vibCents != 0) {
        double offset = random.Uniform(0, 6.28), sum = 0;
        for (uint32_t t = 0; t < n; t++) {
            double dev =
                vibCents / 1200.0 * std::log(2.0) * std::sin(2 * Pi * vibHz * t / fs + offset);
            sum += f0 * std::exp(dev);
            phase0[t] = 2 * Pi * sum / fs;
        }
    } else {
        for (uint32_t t = 0; t < n; t++) {
            phase0[t] = 2 * Pi * f0 * t / fs;
        }
    }
    std::vector<double> y(n, 0.0);
    for (size_t k = 1; k <= amps.size(); k++) {
        double fk = double(k) * std::sqrt(1 + inharm * double(k * k));
        if (fk * f0 >= 0.45 * fs) {
            break;
        }
        for (uint32_t t = 0; t < n; t++) {
            y[t] += amps[k - 1] * std::sin(fk * phase0[t] + phase[k - 1]);
        }
    }
    if (decaySeconds != 0) {
        for (uint32_t t = 0; t < n; t++) {
            y[t] *= std::exp(-double(t) / fs / decaySeconds);
        }
    }
    return y;
}

// Tones of exactly known pitch, like reference/synth.py's: odd ones looped (an attack, then an
// exactly periodic sustain with a loop of m whole periods, so f_true = m fs / P), even ones
// one-shots (decay, vibrato, inharmonic partials); all with uneven partials, now and then a weak
// fundamental or weak even partials, an attack noise burst and a noise floor.
std::vector<Sample> Synthesize(int count, uint64_t seed) {
    Random random(seed);
    std::vector<Sample> out;
    const double rates[] = {22050, 32000, 44100};
    for (int i = 0; i < count; i++) {
        Sample s;
        s.name = "synth" + std::to_string(i);
        double fs = random.Choice(rates);
        bool looped = i % 2 != 0;
        s.family = looped ? "looped" : "oneshot";
        double f0 = std::exp(random.Uniform(std::log(30.0), std::log(3500.0)));
        const int K = 40;
        double alpha = random.Uniform(0.5, 2.0);
        std::vector<double> amps(K);
        for (int k = 0; k < K; k++) {
            amps[size_t(k)] = std::pow(k + 1.0, -alpha) * std::exp(random.Normal(0, 0.5));
        }
        if (random.Uniform(0, 1) < 0.25) {
            amps[0] *= random.Uniform(0.02, 0.2);
        }
        if (random.Uniform(0, 1) < 0.15) {
            for (int k = 1; k < K; k += 2) {
                amps[size_t(k)] *= 0.1;
            }
        }
        std::vector<double> phase(K);
        for (double &p : phase) {
            p = random.Uniform(0, 2 * Pi);
        }
        double duration = random.Uniform(0.05, 1.5);
        uint32_t L = std::max<uint32_t>(256, uint32_t(duration * fs));
        std::vector<double> y;
        if (!looped) {
            const double inharms[] = {0.0, 0.0, 1e-4, 4e-4};
            const double vibs[] = {0.0, 0.0, 5.0, 15.0};
            const double decays[] = {0.0, 0.3, 1.0};
            double inharm = random.Choice(inharms), vib = random.Choice(vibs),
                   decay = random.Choice(decays);
            y = SynthTone(random, f0, fs, L, amps, inharm, vib, 5.5, decay, phase);
            s.truth = f0 * std::sqrt(1 + inharm);
            if (inharm != 0) {
                s.family += "-inharmonic";
            } else if (vib != 0) {
                s.family += "-vibrato";
            }
        } else {
            double T = fs / f0;
            const int longPeriods[] = {1, 2, 4, 16};
            const int shortPeriods[] = {2, 8, 32};
            int m = T > 20 ? random.Choice(longPeriods) : random.Choice(shortPeriods);
            uint32_t P = std::max<uint32_t>(4, uint32_t(std::lround(m * T)));
            f0 = m * fs / P;
            L = std::max(L, uint32_t(P / 0.35) + 1);
            y = SynthTone(random, f0, fs, L, amps, 0, 0, 0, 0, phase);
            uint32_t ls = uint32_t(L * random.Uniform(0.3, 0.6));
            uint32_t le = std::min(L, ls + P);
            if (le - ls < P) {
                ls = L > P ? L - P : 0;
                le = L;
            }
            s.hasLoop = true;
            s.loopStart = ls;
            s.loopEnd = le;
            s.truth = f0;
        }
        uint32_t attack = uint32_t(fs * random.Uniform(0.002, 0.03));
        double peak = 0;
        for (double v : y) {
            peak = std::max(peak, std::fabs(v));
        }
        for (uint32_t t = 0; t < attack && t < L; t++) {
            double ramp = attack > 1 ? double(t) / (attack - 1) : 1;
            y[t] = y[t] * ramp + random.Normal(0, 0.3) * (1 - ramp) * peak;
        }
        double floor = std::pow(10.0, -random.Uniform(40, 70) / 20) * peak;
        for (double &v : y) {
            v += random.Normal(0, floor);
        }
        peak = 0;
        for (double v : y) {
            peak = std::max(peak, std::fabs(v));
        }
        s.rate = fs;
        s.points.resize(L);
        for (uint32_t t = 0; t < L; t++) {
            s.points[t] = int16_t(std::lround(y[t] / peak * 30000));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// --- The label audit ---------------------------------------------------------------------------

// Evidence on a sound-font sample's label (the root its zones play it at, with its tuning).
// The loop, where it says anything, decides; where it says nothing, the name or the zones may.
struct Audit {
    bool named = false;      // the sample's name spells a note
    double nameCents = 0;    // how far the label lies above the name's note, in cents
    bool nameNote = false;   // the name's note and the label differ in the note (octave-blind)
    bool nameOctave = false; // ... or in the octave, counted the instrument's way
    bool looped = false;     // the loop was looked at
    double labelPeriod = 0;  // the label's period in points
    double loopPeriod = 0;   // the shortest lag at which the loop repeats (0: it repeats at none)
    double labelD = 1;       // the loop's difference at the label's period (NaN: not measured)
    bool zoneOff = false;    // the zones play the sample only more than an octave from its root
    bool LoopSpeaks() const { return looped && loopPeriod > 0; }
    bool LoopOff() const {
        return LoopSpeaks() && std::fabs(1200 * std::log2(labelPeriod / loopPeriod)) > 50;
    }
    bool Contradicted() const {
        return LoopSpeaks() ? LoopOff() : nameNote || nameOctave || zoneOff;
    }
};

// How the loop, played round and round, differs from itself `lag` whole points later (0 for a
// loop that repeats, about 1 for noise), over up to 8192 of its points, its mean removed.
double LoopDifference(const std::vector<double> &loop, long lag) {
    size_t n = loop.size(), count = std::min<size_t>(n, 8192);
    size_t shift = size_t(((lag % long(n)) + long(n)) % long(n));
    double diff = 0, energy = 0;
    for (size_t j = 0; j < count; j++) {
        double u = loop[j], v = loop[(j + shift) % n];
        diff += (u - v) * (u - v);
        energy += u * u + v * v;
    }
    return energy > 0 ? diff / energy : 1;
}

double BesselI0(double x) {
    double sum = 1, term = 1, quarter = 0.25 * x * x;
    for (int k = 1; k < 200 && term > 1e-17 * sum; k++) {
        term *= quarter / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

// The difference at a lag between whole points: a loop played round is band-limited and
// periodic, and so is its difference, so a Kaiser-windowed sinc over 32 whole lags interpolates
// it (d holds lags 0 .. at least lag + 16; d(-l) = d(l)).
double LoopDifferenceAt(const std::vector<double> &d, double lag) {
    long whole = long(std::floor(lag));
    double sum = 0, i0 = BesselI0(8);
    for (long k = -15; k <= 16; k++) {
        double t = lag - double(whole + k);
        double w = t / 16.5;
        w = std::max(0.0, 1 - w * w);
        double sinc = t == 0 ? 1 : std::sin(Pi * t) / (Pi * t);
        sum += d[size_t(std::labs(whole + k))] * sinc * BesselI0(8 * std::sqrt(w)) / i0;
    }
    return sum;
}

// The audit's rules (docs/accuracy.md): the design's own thresholds for a period that repeats.
const double AuditRepeats = 0.15; // a loop repeats at a lag that it differs at by less
const double AuditUpRatio = 1.5;  // and by no more than this times its best, plus
const double AuditUpEps = 0.01;
const double AuditLeastPeriods = 2.5; // of the label's, for the loop to repeat within itself
const double AuditLeastPoints = 4;    // in the label's period
const int AuditSteps = 8;             // lags tried per point

Audit AuditLabel(const Sample &s) {
    Audit a;
    double labelCents = 6900 + 1200 * std::log2(s.truth / 440);
    int note = 0;
    if (NameNote_Parse(s.name.c_str(), int(s.name.size()), &note)) {
        a.named = true;
        a.nameCents = labelCents - 100.0 * (note + 12);
        double octaves = std::round(a.nameCents / 1200);
        a.nameNote = std::fabs(a.nameCents - 1200 * octaves) > 50;
    }
    a.labelPeriod = s.rate / s.truth;
    double length = double(s.loopEnd - s.loopStart);
    if (s.hasLoop && a.labelPeriod >= AuditLeastPoints &&
        length < AuditLeastPeriods * a.labelPeriod) {
        // Too short to repeat within itself: it repeats at its own length, which must hold a
        // whole number of the sound's periods.
        a.looped = true;
        a.labelD = NAN;
        a.loopPeriod = length / std::max(1.0, std::round(length / a.labelPeriod));
    } else if (s.hasLoop && a.labelPeriod >= AuditLeastPoints) {
        a.looped = true;
        std::vector<double> loop(s.points.begin() + s.loopStart, s.points.begin() + s.loopEnd);
        double mean = 0;
        for (double v : loop) {
            mean += v / double(loop.size());
        }
        for (double &v : loop) {
            v -= mean;
        }
        long most = long(std::ceil(2.2 * a.labelPeriod));
        std::vector<double> d(size_t(most) + 18);
        for (size_t lag = 0; lag < d.size(); lag++) {
            d[lag] = LoopDifference(loop, long(lag));
        }
        size_t steps = size_t(most) * AuditSteps;
        std::vector<double> fine(steps + 1, 1.0);
        double least = 1;
        for (size_t i = AuditSteps; i <= steps; i++) {
            fine[i] = LoopDifferenceAt(d, double(i) / AuditSteps);
            least = std::min(least, fine[i]);
        }
        double lo = a.labelPeriod / 1.0293, hi = a.labelPeriod * 1.0293; // 50 c
        for (size_t i = AuditSteps; i <= steps; i++) {
            double lag = double(i) / AuditSteps;
            if (lag >= lo && lag <= hi) {
                a.labelD = std::min(a.labelD, fine[i]);
            }
        }
        for (size_t i = 2 * AuditSteps; i < steps; i++) {
            double v = fine[i];
            if (v < fine[i - 1] && v <= fine[i + 1] && v < AuditRepeats &&
                v <= AuditUpRatio * least + AuditUpEps) {
                a.loopPeriod = double(i) / AuditSteps;
                break;
            }
        }
    }
    if (s.keyLow >= 0 && s.root >= 0) {
        a.zoneOff = s.root < s.keyLow - 12 || s.root > s.keyHigh + 12;
    }
    return a;
}

// The name's octave, counted the instrument's way: makers number octaves differently, so the
// offset that most of an instrument's named samples share (whose note agrees) is its numbering.
void AuditOctaves(const std::vector<Sample> &samples, std::vector<Audit> &audits) {
    std::map<std::string, std::map<long, int>> offsets;
    for (size_t i = 0; i < samples.size(); i++) {
        if (audits[i].named && !audits[i].nameNote) {
            offsets[samples[i].family][std::lround(audits[i].nameCents / 1200)]++;
        }
    }
    for (size_t i = 0; i < samples.size(); i++) {
        Audit &a = audits[i];
        if (!a.named || a.nameNote) {
            continue;
        }
        const std::map<long, int> &counts = offsets[samples[i].family];
        long usual = 0;
        int most = 0;
        for (const auto &c : counts) {
            if (c.second > most) {
                usual = c.first;
                most = c.second;
            }
        }
        a.nameOctave = std::lround(a.nameCents / 1200) != usual;
    }
}

// --- The analyses ------------------------------------------------------------------------------

double Since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from)
        .count();
}

// Both analyses of one sample, as harmola-tune runs them: the exact one on the instrument's
// first sample as a 16-bit WAV sample at its rate, then the precise one from its result.
void Analyse(Sample &s, Answer &exact, Answer &precise) {
    std::vector<int16_t> points = s.points; // Tune may not change them, but keep ours apart
    SampleFreq = s.rate;
    Instrument = InstrumentData{};
    Instrument.SampleCount = 1;
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points.data());
    sample->Data16 = points.data();
    sample->Length = uint32_t(points.size());
    sample->Kind = Kind_WAV16;
    sample->MeasuredFreq = -1;
    auto start = std::chrono::steady_clock::now();
    Tune(sample, 0, sample->Length - 1, &Tune_ScreenOptions);
    exact.micros = Since(start);
    exact.verdict = TuneResult.Verdict;
    exact.accepted = TuneResult.Verdict == Verdict_Tuned;
    exact.hz = exact.accepted ? sample->MeasuredFreq : 0;
    start = std::chrono::steady_clock::now();
    std::vector<double> values(points.begin(), points.end());
    Precise_Input input = {};
    input.Points = values.data();
    input.Length = uint32_t(values.size());
    input.Rate = s.rate;
    input.HasLoop = s.hasLoop;
    input.LoopStart = s.loopStart;
    input.LoopEnd = s.loopEnd;
    input.Bin = TuneResult.Bin;
    input.N = TuneResult.N;
    Precise_Result result = {};
    int failed = Precise_Estimate(&input, &result);
    precise.micros = Since(start);
    precise.accepted = failed == 0 && result.Accepted && std::isfinite(result.Freq);
    precise.hz = precise.accepted ? result.Freq : 0;
    precise.verdict = precise.accepted ? (result.Unsure ? 2 : 1) : 0;
    precise.unsure = failed != 0 || result.Unsure;
    precise.dPrime = result.DPrime;
    precise.uncertainty = result.UncertaintyCents;
    precise.inharmonicity = result.Inharmonicity;
    Instrument = InstrumentData{};
}

// --- The scores --------------------------------------------------------------------------------

struct Score {
    int samples = 0, accepted = 0, within10 = 0, within50 = 0, right = 0, slips = 0, others = 0;
    // What is applied: an unsure answer is held back, so it is never right.
    int unsure = 0, applied = 0, sure = 0, sureWrong = 0;
    double micros = 0;
    std::vector<double> errors; // |error| in cents of the accepted samples
};

double Cents(double hz, double truth) { return 1200 * std::log2(hz / truth); }

void Count(Score &score, const Sample &s, const Answer &a) {
    score.samples++;
    score.micros += a.micros;
    bool truthInRange = s.truth >= LowestHz && s.truth <= HighestHz;
    score.unsure += a.unsure ? 1 : 0;
    if (!a.unsure) {
        score.sure++;
        bool good = a.accepted ? std::fabs(Cents(a.hz, s.truth)) <= 50 : !truthInRange;
        score.applied += good ? 1 : 0;
        score.sureWrong += good ? 0 : 1;
    }
    if (!a.accepted) {
        score.right += truthInRange ? 0 : 1;
        return;
    }
    score.accepted++;
    double e = Cents(a.hz, s.truth);
    score.errors.push_back(std::fabs(e));
    if (std::fabs(e) <= 10) {
        score.within10++;
    }
    if (std::fabs(e) <= 50) {
        score.within50++;
        score.right++;
        return;
    }
    double octaves = std::round(e / 1200);
    if (octaves != 0 && std::fabs(e - 1200 * octaves) <= 50) {
        score.slips++;
    } else {
        score.others++;
    }
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The font's tuned percussion: bells, glockenspiel, xylophone, marimba, timpani.
bool TunedPercussion(const std::string &family) {
    const char *kinds[] = {"Bell", "Glock", "Xylo", "Marimba", "Timpani"};
    for (const char *kind : kinds) {
        if (family.find(kind) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A note's name, C-4 for MIDI 60, from cents above MIDI 0.
std::string NoteName(double cents) {
    static const char *names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                    "F#", "G-", "G#", "A-", "A#", "B-"};
    long midi = std::lround(cents / 100);
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld", names[((midi % 12) + 12) % 12], midi / 12 - 1);
    std::string name = text;
    long off = std::lround(cents - 100.0 * double(midi));
    if (off != 0) {
        std::snprintf(text, sizeof text, " %+ld c", off);
        name += text;
    }
    return name;
}

// One line of the audit's list: the sample, its label and the evidence against it.
std::string AuditLine(const char *set, const Sample &s, const Audit &a, const Answer &precise) {
    double labelCents = 6900 + 1200 * std::log2(s.truth / 440);
    std::string evidence;
    char text[160];
    if (a.nameNote || a.nameOctave) {
        std::snprintf(text, sizeof text, "name's note %s%s; ",
                      NoteName(labelCents - a.nameCents).c_str(),
                      a.nameNote ? "" : " (the instrument's other names count octaves otherwise)");
        evidence += text;
    }
    if (a.LoopOff() && std::isnan(a.labelD)) {
        std::snprintf(text, sizeof text,
                      "the loop is %u points, %.2f of the label's periods (%.2f points); ",
                      s.loopEnd - s.loopStart, double(s.loopEnd - s.loopStart) / a.labelPeriod,
                      a.labelPeriod);
        evidence += text;
    } else if (a.LoopOff()) {
        std::snprintf(text, sizeof text,
                      "the loop repeats every %.2f points, the label's period is %.2f (%+.0f c); ",
                      a.loopPeriod, a.labelPeriod, 1200 * std::log2(a.labelPeriod / a.loopPeriod));
        evidence += text;
    }
    if (a.zoneOff) {
        std::snprintf(text, sizeof text, "its zones play keys %d-%d only, the root is %d; ",
                      s.keyLow, s.keyHigh, s.root);
        evidence += text;
    }
    if (evidence.size() >= 2) {
        evidence.resize(evidence.size() - 2);
    }
    std::string says = "rejected";
    if (precise.accepted) {
        std::snprintf(text, sizeof text, "%s (%+.0f c)%s",
                      NoteName(6900 + 1200 * std::log2(precise.hz / 440)).c_str(),
                      Cents(precise.hz, s.truth), precise.unsure ? ", unsure" : "");
        says = text;
    }
    std::snprintf(text, sizeof text, "| %s, half %d | %s | ", set, s.half, s.name.c_str());
    std::string line = text;
    line += s.family + " | " + NoteName(labelCents) + " | " + evidence + " | " + says + " |";
    return line;
}

void PrintHeader() {
    std::printf("| set | analysis | samples | accepted %% | within 10 c %% | within 50 c %% | "
                "right %% | median abs error c | octave slips %% | other > 50 c %% | unsure %% | "
                "applied right %% | wrong among sure %% | us per sample |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void PrintRow(const char *set, const char *analysis, const Score &s) {
    double n = s.samples > 0 ? s.samples : 1;
    double sure = s.sure > 0 ? s.sure : 1;
    std::printf("| %s | %s | %d | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %.1f | %.1f | %.1f | "
                "%.2f | %.0f |\n",
                set, analysis, s.samples, 100 * s.accepted / n, 100 * s.within10 / n,
                100 * s.within50 / n, 100 * s.right / n, Median(s.errors), 100 * s.slips / n,
                100 * s.others / n, 100 * s.unsure / n, 100 * s.applied / n,
                100 * s.sureWrong / sure, s.micros / n);
}

struct SetScore {
    Score exact, precise;
};

void PrintSet(const char *name, const SetScore &s) {
    PrintRow(name, "exact", s.exact);
    PrintRow(name, "precise", s.precise);
    if (s.exact.micros > 0) {
        std::printf("| %s | cost exact + precise over exact | | | | | | | | | | | | %.2fx |\n",
                    name, (s.exact.micros + s.precise.micros) / s.exact.micros);
    }
}

} // namespace

int main(int argc, char **argv) {
    const char *path = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    int synthetic = 300;
    std::string half = "all";
    bool rows = false, audit = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--synthetic" && i + 1 < argc) {
            synthetic = std::atoi(argv[++i]);
        } else if (arg == "--audit") {
            audit = true;
        } else if (arg == "--half" && i + 1 < argc) {
            half = argv[++i];
        } else if (arg == "--rows") {
            rows = true;
        } else if (!arg.empty() && arg[0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(
                stderr,
                "usage: accuracy [SF2] [--synthetic N] [--half 0|1|all] [--rows] [--audit]\n");
            return 2;
        }
    }
    if (half != "0" && half != "1" && half != "all") {
        std::fprintf(stderr, "--half takes 0, 1 or all\n");
        return 2;
    }

    std::vector<Sample> font, played;
    SoundFontFacts facts;
    bool haveFont = ReadSoundFont(path, font, &played, facts);
    if (!haveFont) {
        std::printf("no sound font read from %s (bench/setup-accuracy installs one); synthetic "
                    "set only\n",
                    path);
    } else {
        std::printf("%s: %d samples reached by bank 0 programs 0-114, %d of them under an "
                    "overriding root key (%d under different roots or tunings); skipped: %d ROM, "
                    "%d right channels of measured stereo pairs, %d unpitched, %d out of bounds "
                    "or linked; %zu measured at their own key, %zu at the root they are played "
                    "under\n",
                    path, facts.reached, facts.overridden, facts.ambiguous, facts.rom,
                    facts.linkedRight, facts.unpitched, facts.bad, font.size(), played.size());
        std::printf("loops: %d samples with a loop played (%d played unlooped); the point at "
                    "endloop repeats the loop's first point more closely than the point before it "
                    "in %d of them\n",
                    facts.loops, facts.unloopedZones, facts.loopsEndMatchesStart);
    }
    std::vector<Sample> synth = Synthesize(synthetic, 1);

    // Both FluidR3 sets audited together: an instrument's samples may fall in either.
    std::vector<Sample> labelled;
    labelled.reserve(font.size() + played.size());
    labelled.insert(labelled.end(), font.begin(), font.end());
    labelled.insert(labelled.end(), played.begin(), played.end());
    std::vector<Audit> audits;
    for (const Sample &s : labelled) {
        audits.push_back(AuditLabel(s));
    }
    AuditOctaves(labelled, audits);

    Bench_StartScreen();
    SetScore halves[2], fontAll, playedHalves[2], playedAll, synthAll;
    SetScore allLabels[3], soundLabels[3], percussion[3]; // half 0, half 1, both
    std::map<std::string, SetScore> families;
    if (rows) {
        std::printf("set,name,family,rate,truth_hz,loop,exact_verdict,exact_hz,exact_cents,"
                    "precise_verdict,precise_hz,precise_cents,precise_unsure,"
                    "precise_dprime,precise_uncertainty,precise_inharmonicity,name_cents,"
                    "label_period,loop_period,loop_label_difference,keys,label_contradicted\n");
    }
    std::vector<std::string> contradicted;
    auto run = [&](Sample &s, const char *set, SetScore *a, SetScore *b, const Audit *audit,
                   const char *labels) {
        Answer exact, precise;
        Analyse(s, exact, precise);
        SetScore *every = nullptr, *sound = nullptr, *tuned = nullptr;
        if (audit != nullptr) {
            every = allLabels;
            sound = audit->Contradicted() ? nullptr : soundLabels;
            tuned = TunedPercussion(s.family) ? percussion : nullptr;
        }
        for (SetScore *group : {every, sound, tuned}) {
            if (group != nullptr) {
                for (SetScore *into : {&group[s.half], &group[2]}) {
                    Count(into->exact, s, exact);
                    Count(into->precise, s, precise);
                }
            }
        }
        for (SetScore *into : {a, b}) {
            if (into != nullptr) {
                Count(into->exact, s, exact);
                Count(into->precise, s, precise);
            }
        }
        if (audit != nullptr && audit->Contradicted()) {
            contradicted.push_back(AuditLine(labels, s, *audit, precise));
        }
        if (rows) {
            std::printf("%s,%s,%s,%.0f,%.4f,%d,%d,%.4f,%.1f,%d,%.4f,%.1f,%d,%.4f,%.2f,%.6f,", set,
                        s.name.c_str(), s.family.c_str(), s.rate, s.truth, s.hasLoop ? 1 : 0,
                        exact.verdict, exact.hz, exact.accepted ? Cents(exact.hz, s.truth) : 0.0,
                        precise.verdict, precise.hz,
                        precise.accepted ? Cents(precise.hz, s.truth) : 0.0, precise.unsure ? 1 : 0,
                        precise.dPrime, precise.uncertainty, precise.inharmonicity);
            if (audit == nullptr) {
                std::printf(",,,,,\n");
            } else {
                if (audit->named) {
                    std::printf("%.0f", audit->nameCents);
                }
                std::printf(",%.3f,", audit->labelPeriod);
                if (audit->looped) {
                    std::printf("%.3f,", audit->loopPeriod);
                    if (!std::isnan(audit->labelD)) {
                        std::printf("%.4f", audit->labelD);
                    }
                } else {
                    std::printf(",");
                }
                std::printf(",%d-%d,%d\n", s.keyLow, s.keyHigh, audit->Contradicted() ? 1 : 0);
            }
        }
    };
    size_t at = 0;
    for (Sample &s : font) {
        const Audit *a = &audits[at++];
        if (half == "all" || std::atoi(half.c_str()) == s.half) {
            run(s, s.half ? "sf-half1" : "sf-half0", &halves[s.half], &fontAll, a, "own key");
        }
    }
    for (Sample &s : played) {
        const Audit *a = &audits[at++];
        if (half == "all" || std::atoi(half.c_str()) == s.half) {
            run(s, s.half ? "played-half1" : "played-half0", &playedHalves[s.half], &playedAll, a,
                "played root");
        }
    }
    for (Sample &s : synth) {
        run(s, "synthetic", &synthAll, &families[s.family], nullptr, nullptr);
    }

    std::printf("\n");
    PrintHeader();
    if (haveFont) {
        for (int h = 0; h < 2; h++) {
            if (half == "all" || std::atoi(half.c_str()) == h) {
                PrintSet(h ? "sound font, half 1" : "sound font, half 0", halves[h]);
            }
        }
        if (half == "all") {
            PrintSet("sound font, both halves", fontAll);
        }
        for (int h = 0; h < 2; h++) {
            if (half == "all" || std::atoi(half.c_str()) == h) {
                PrintSet(h ? "played root, half 1" : "played root, half 0", playedHalves[h]);
            }
        }
        if (half == "all") {
            PrintSet("played root, both halves", playedAll);
        }
    }
    if (haveFont) {
        const char *names[3][3] = {{"FluidR3 all labels, half 0", "FluidR3 all labels, half 1",
                                    "FluidR3 all labels, both halves"},
                                   {"FluidR3 sound labels, half 0", "FluidR3 sound labels, half 1",
                                    "FluidR3 sound labels, both halves"},
                                   {"FluidR3 tuned percussion, half 0",
                                    "FluidR3 tuned percussion, half 1",
                                    "FluidR3 tuned percussion, both halves"}};
        SetScore *groups[3] = {allLabels, soundLabels, percussion};
        for (int g = 0; g < 3; g++) {
            for (int h = 0; h < 3; h++) {
                if (half == "all" || std::atoi(half.c_str()) == h) {
                    PrintSet(names[g][h], groups[g][h]);
                }
            }
        }
    }
    if (synthetic > 0) {
        PrintSet("synthetic", synthAll);
        for (const auto &f : families) {
            PrintSet(("synthetic " + f.first).c_str(), f.second);
        }
    }
    if (audit) {
        std::printf("\nLabels that the evidence contradicts (%zu):\n\n", contradicted.size());
        std::printf("| set | sample | instrument | label | evidence | precise says |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const std::string &line : contradicted) {
            std::printf("%s\n", line.c_str());
        }
    }
    ZFT_Unload(&Font);
    Vesa2_Done();
    return 0;
}
