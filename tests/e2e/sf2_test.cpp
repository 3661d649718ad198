// harmola-tune over SoundFont banks: rows, --root-key writing only the tuning fields, --undo, a
// run killed at every write, fluidsynth playing the tuned bank in tune, and FluidR3 tuned whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/e2e/scratch.h"
#include "tests/support/players.h"
#include "tests/support/sample_files.h"
#include "tests/support/sf2_files.h"

namespace {

struct Sf2TuneTest : ScratchTest {
    Bytes Read(const std::string &name) const { return ReadFile(Path(name)); }
    // --root-key over the mistuned bank, as SF2 or SF3.
    void RootKeyRun(bool vorbis);
    // harmola-tune in the test's folder (its journals there too), with `env` before it.
    TuneRun Tune(const std::string &args, const std::string &env = "") {
        return RunIn(HARMOLA_TUNE_EXE, args, env);
    }
};

// CSV lines as fields, by the heading's names (quoted fields with commas and doubled quotes).
std::vector<std::map<std::string, std::string>> Rows(const std::string &csv) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < csv.size(); i++) {
        char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
                fields.back() += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            lines.push_back(fields);
            fields.assign(1, "");
        } else {
            fields.back() += c;
        }
    }
    std::vector<std::map<std::string, std::string>> rows;
    for (size_t l = 1; l < lines.size(); l++) {
        std::map<std::string, std::string> row;
        for (size_t f = 0; f < lines[0].size() && f < lines[l].size(); f++) {
            row[lines[0][f]] = lines[l][f];
        }
        rows.push_back(row);
    }
    return rows;
}

// The MIDI note of a row's note name ("C-4" is 60, "Bb3" 58) and its cents.
double Midi(const std::string &name, const std::string &cents) {
    static const char *letters = "C D EF G A B";
    size_t at = std::string(letters).find(name[0]);
    int note = int(at);
    size_t i = 1;
    if (name[i] == '#') {
        note++;
    } else if (name[i] == 'b') {
        note--;
    }
    if (name[i] == '#' || name[i] == 'b' || name[i] == '-') {
        i++;
    }
    return note + 12 * (std::stoi(name.substr(i)) + 1) + std::stod(cents) / 100;
}

// The bytes a root key write may change: each sample header's original key and correction, and
// the amounts of every generator 58 and 52 of the instrument zones.
std::set<size_t> RootKeyBytes(const Bytes &bank) {
    std::set<size_t> allowed;
    size_t shdr = Sf2ChunkAt(bank, "shdr"), igen = Sf2ChunkAt(bank, "igen");
    auto size = [&](size_t body) {
        return size_t(bank[body - 4] | bank[body - 3] << 8 | bank[body - 2] << 16) |
               size_t(bank[body - 1]) << 24;
    };
    for (size_t at = shdr; at + 46 <= shdr + size(shdr); at += 46) {
        allowed.insert(at + 40);
        allowed.insert(at + 41);
    }
    for (size_t at = igen; at + 4 <= igen + size(igen); at += 4) {
        int op = bank[at] | bank[at + 1] << 8;
        if (op == 58 || op == 52) {
            allowed.insert(at + 2);
            allowed.insert(at + 3);
        }
    }
    return allowed;
}

void ExpectOnlyRootKeyBytes(const Bytes &before, const Bytes &after) {
    ASSERT_EQ(before.size(), after.size());
    std::set<size_t> allowed = RootKeyBytes(before);
    for (size_t i = 0; i < before.size(); i++) {
        if (before[i] != after[i]) {
            ASSERT_TRUE(allowed.count(i) == 1) << "byte " << i << " is no root key field";
        }
    }
}

const double Rate = 44100;

std::vector<int16_t> Sine(double midi, double seconds) {
    double hz = 440 * std::pow(2, (midi - 69) / 12);
    std::vector<int16_t> points(size_t(seconds * Rate));
    for (size_t i = 0; i < points.size(); i++) {
        points[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / Rate)));
    }
    return points;
}

// A bank of sines whose headers and zones name other roots than they sound: one sample played
// by two zones (a root key with coarse and fine tunes under key 64, the header's key with a fine
// tune above), a stereo pair, an unpitched sample and a ROM one; with `vorbis` an SF3 bank whose
// samples but the ROM one are Ogg Vorbis streams.
Sf2Bank MistunedBank(bool vorbis = false) {
    Sf2Bank bank;
    Sf2Sample split;
    split.name = "split";
    split.points = Sine(69.3, 2.5);
    split.rate = uint32_t(Rate);
    split.key = 60;
    split.correction = 8;
    bank.samples.push_back(split);
    Sf2Sample left = split;
    left.name = "left";
    left.points = Sine(57.8, 2.5);
    left.type = 4;
    left.link = 2;
    Sf2Sample right = left;
    right.name = "right";
    right.type = 2;
    right.link = 1;
    bank.samples.push_back(left);
    bank.samples.push_back(right);
    Sf2Sample noise = split;
    noise.name = "noise";
    noise.key = 255;
    bank.samples.push_back(noise);
    Sf2Sample rom = split;
    rom.name = "rom";
    rom.type = 0x8001;
    bank.samples.push_back(rom);
    Sf2Instrument one;
    one.name = "split";
    one.zones.push_back(Sf2SampleZone(
        0,
        {{Sf2_KeyRange, 0 | 63 << 8}, {Sf2_RootKey, 50}, {Sf2_CoarseTune, 2}, {Sf2_FineTune, 30}}));
    one.zones.push_back(Sf2SampleZone(0, {{Sf2_KeyRange, 64 | 127 << 8}, {Sf2_FineTune, -12}}));
    Sf2Instrument pair;
    pair.name = "pair";
    pair.zones.push_back(Sf2SampleZone(1, {{Sf2_RootKey, 58}}));
    pair.zones.push_back(Sf2SampleZone(2, {{Sf2_RootKey, 58}}));
    Sf2Instrument unpitched;
    unpitched.name = "noise";
    unpitched.zones.push_back(Sf2SampleZone(3));
    bank.instruments = {one, pair, unpitched};
    if (vorbis) {
        bank.major = 3;
        bank.minor = 1;
        for (size_t i = 0; i < 4; i++) {
            bank.samples[i].vorbis = Sf2Vorbis(bank.samples[i].points, bank.samples[i].rate);
            bank.samples[i].type |= 0x10;
        }
    }
    return bank;
}

// fluidsynth's pitches of the notes of the bank, program 0 then program 1.
std::vector<double> Played(const std::string &path, const std::vector<int> &split,
                           const std::vector<int> &pair) {
    std::vector<double> all;
    for (int program : {0, 1}) {
        std::vector<int16_t> points;
        std::string why;
        EXPECT_TRUE(Sf2Render(path, program, program == 0 ? split : pair, 1.0, uint32_t(Rate),
                              &points, &why))
            << why;
        for (double hz : NotePitches(points, Rate)) {
            all.push_back(hz);
        }
    }
    return all;
}

// The bank as SF2 and as SF3 (fluidsynth decodes the Vorbis streams with libsndfile).
TEST_F(Sf2TuneTest, RootKeyWritesOnlyTheRootFieldsAndFluidsynthPlaysInTune) {
    for (bool vorbis : {false, true}) {
        SCOPED_TRACE(vorbis ? "SF3" : "SF2");
        RootKeyRun(vorbis);
    }
}

void Sf2TuneTest::RootKeyRun(bool vorbis) {
    const std::string name = vorbis ? "bank.sf3" : "bank.sf2";
    const std::string journal = vorbis ? "sf3.hj" : "sf2.hj";
    Bytes before = BuildSf2(MistunedBank(vorbis));
    ASSERT_TRUE(WriteFile(Path(name), before));
    const std::vector<int> split = {60, 69}, pair = {57};
    std::vector<double> wanted;
    for (int note : {60, 69, 57}) {
        wanted.push_back(440 * std::pow(2, (note - 69) / 12.0));
    }
    bool player = Sf2PlayerAvailable();
    if (player) {
        std::vector<double> played = Played(Path(name), split, pair);
        ASSERT_EQ(played.size(), 3u);
        for (size_t i = 0; i < played.size(); i++) {
            EXPECT_GT(std::fabs(CentsOff(played[i], wanted[i])), 10) << "mistuned as built";
        }
    }
    TuneRun r = Tune("--csv --root-key --journal " + journal + " " + name);
    EXPECT_EQ(1, r.status) << "the ROM sample is skipped";
    std::vector<std::map<std::string, std::string>> rows = Rows(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out << r.err;
    struct {
        const char *name, *verdict, *written, *key;
        double cents;
    } expected[] = {
        {"split", "tuned", "root key set", "A-4", 30},
        {"left", "tuned", "root key set", "Bb3", -20},
        {"right", "no field tunes it: tuned with its left channel, sample 2", "no", "", 0},
        {"noise", "unpitched", "no", "", 0},
        {"rom", "skipped: ROM sample: not read", "no", "", 0},
    };
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows[i]["name"], expected[i].name);
        EXPECT_EQ(rows[i]["verdict"], expected[i].verdict) << rows[i]["detail"];
        EXPECT_EQ(rows[i]["written"], expected[i].written);
        EXPECT_EQ(rows[i]["new_root_key"], expected[i].key);
        if (expected[i].key[0] != 0) {
            EXPECT_NEAR(std::stod(rows[i]["new_root_cents"]), expected[i].cents, 1);
        }
    }
    EXPECT_NE(rows[0]["detail"].find("zones disagree"), std::string::npos) << rows[0]["detail"];
    EXPECT_NE(rows[1]["detail"].find("with its right channel, sample 3"), std::string::npos);
    Bytes after = Read(name);
    ExpectOnlyRootKeyBytes(before, after);
    EXPECT_NE(before, after);

    // Read again, every zone of a written sample plays the measured root.
    TuneRun again = Tune("--csv " + name);
    std::vector<std::map<std::string, std::string>> now = Rows(again.out);
    ASSERT_EQ(now.size(), 5u);
    for (size_t i : {0, 1}) {
        EXPECT_EQ(now[i]["detail"].find("disagree"), std::string::npos) << now[i]["detail"];
        EXPECT_NEAR(Midi(now[i]["root_key"], now[i]["root_cents"]),
                    Midi(rows[i]["new_root_key"], rows[i]["new_root_cents"]), 1e-9);
    }
    if (player) {
        std::vector<double> played = Played(Path(name), split, pair);
        ASSERT_EQ(played.size(), 3u);
        for (size_t i = 0; i < played.size(); i++) {
            EXPECT_LT(std::fabs(CentsOff(played[i], wanted[i])), 2.0) << played[i] << " Hz";
        }
    }
    TuneRun undo = Tune("--undo " + journal);
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    EXPECT_TRUE(before == Read(name)) << "every byte back";
}

// --write patches the rates: each tuned sample header's and its right channel's, nothing else;
// the rows say the rate written, and --undo gives every byte back.
TEST_F(Sf2TuneTest, WritePatchesTheRateOfASampleAndItsPair) {
    Bytes before = BuildSf2(MistunedBank());
    ASSERT_TRUE(WriteFile(Path("bank.sf2"), before));
    TuneRun r = Tune("--csv --nearest --write --journal rate.hj bank.sf2");
    std::vector<std::map<std::string, std::string>> rows = Rows(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out << r.err;
    Bytes after = Read("bank.sf2");
    ASSERT_EQ(before.size(), after.size());
    size_t shdr = Sf2ChunkAt(before, "shdr");
    auto rate = [&](const Bytes &bank, int sample) {
        size_t at = shdr + 46 * size_t(sample) + 36;
        return uint32_t(bank[at] | bank[at + 1] << 8 | bank[at + 2] << 16) | uint32_t(bank[at + 3])
                                                                                 << 24;
    };
    for (size_t i = 0; i < before.size(); i++) {
        bool field =
            i >= shdr + 36 && (i - shdr) % 46 >= 36 && (i - shdr) % 46 < 40 && (i - shdr) / 46 < 3;
        if (!field) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i << " is no rate of the three";
        }
    }
    EXPECT_EQ(rows[0]["written"], "yes");
    EXPECT_EQ(std::to_string(rate(after, 0)), rows[0]["new_rate"]);
    EXPECT_NEAR(rate(after, 0), Rate * std::pow(2, -0.3 / 12), 1.0) << "69.3 to A-4";
    EXPECT_EQ(std::to_string(rate(after, 1)), rows[1]["new_rate"]);
    EXPECT_EQ(rate(after, 2), rate(after, 1)) << "the right channel as its left";
    EXPECT_EQ(rate(after, 3), uint32_t(Rate)) << "the unpitched sample as it was";
    TuneRun undo = Tune("--undo rate.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    EXPECT_TRUE(before == Read("bank.sf2")) << "every byte back";
}

// Whether the knob killed the run (the shell reports the kill as 128 plus the signal).
bool Killed(int raw) {
    return (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) ||
           (WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGKILL);
}

// A bank's patch lies in runs far apart (headers, zones): killed before or after each write,
// the bank holds the old or the new byte at each field, never another; --recover, itself killed,
// finishes it or leaves it as it was; --undo gives every byte back.
TEST_F(Sf2TuneTest, ARootKeyRunKilledAtAnyWriteIsRecoveredOrUndone) {
    Bytes before = BuildSf2(MistunedBank());
    ASSERT_TRUE(WriteFile(Path("bank.sf2"), before));
    ASSERT_EQ(1, Tune("--csv --root-key --journal whole.hj bank.sf2").status);
    Bytes done = Read("bank.sf2");
    ASSERT_NE(before, done);
    ASSERT_EQ(0, Tune("--undo whole.hj").status);
    ASSERT_TRUE(before == Read("bank.sf2"));
    auto between = [&](const Bytes &now) {
        if (now.size() != before.size()) {
            return false;
        }
        for (size_t i = 0; i < now.size(); i++) {
            if (now[i] != before[i] && now[i] != done[i]) {
                return false;
            }
        }
        return true;
    };
    for (const char *knob : {"HARMOLA_KILL_BEFORE_WRITE", "HARMOLA_KILL_AFTER_WRITE"}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(knob) + "=" + std::to_string(n));
            std::string journal = "killed" + std::to_string(n) + ".hj";
            std::filesystem::remove(Path(journal));
            std::string env = std::string(knob) + "=" + std::to_string(n);
            int raw = system(("cd '" + dir + "' && " + env + " XDG_STATE_HOME='" + dir +
                              "/state' '" HARMOLA_TUNE_EXE "' --csv -j 1 --root-key --journal " +
                              journal + " bank.sf2 >/dev/null 2>&1")
                                 .c_str());
            if (!Killed(raw)) {
                EXPECT_GT(n, 2) << "a run writes its journal, then the bank";
                EXPECT_TRUE(done == Read("bank.sf2")) << "the whole run";
                ASSERT_EQ(0, Tune("--undo " + journal).status);
                break;
            }
            EXPECT_TRUE(between(Read("bank.sf2"))) << "each field old or new";
            if (std::filesystem::exists(Path(journal))) {
                for (int m = 1; m < 20; m++) {
                    std::string recoverEnv = "HARMOLA_KILL_BEFORE_WRITE=" + std::to_string(m);
                    int recovered = system(
                        ("cd '" + dir + "' && " + recoverEnv + " XDG_STATE_HOME='" + dir +
                         "/state' '" HARMOLA_TUNE_EXE "' --recover " + journal + " >/dev/null 2>&1")
                            .c_str());
                    EXPECT_TRUE(between(Read("bank.sf2"))) << "half recovered";
                    if (!Killed(recovered)) {
                        break;
                    }
                }
                TuneRun recover = Tune("--recover " + journal);
                bool nothing =
                    recover.err.find("nothing from it can be finished") != std::string::npos;
                EXPECT_EQ(nothing ? 1 : 0, recover.status) << recover.out << recover.err;
                EXPECT_TRUE(nothing ? Read("bank.sf2") == before : Read("bank.sf2") == done);
                TuneRun undo = Tune("--undo " + journal);
                EXPECT_EQ(nothing ? 1 : 0, undo.status) << undo.out << undo.err;
            }
            EXPECT_TRUE(before == Read("bank.sf2")) << "not undone";
            ASSERT_LT(n, 50);
        }
    }
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// FluidR3 (read only; a copy is tuned): --root-key patches every header and zone of the samples
// it tunes and nothing else; read again, every sure sample it wrote plays its estimate as its
// root within 5 c; --undo restores every byte.
TEST_F(Sf2TuneTest, FluidR3TunedByItsRootKeys) {
    const char *fluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!std::filesystem::exists(fluid)) {
        GTEST_SKIP() << "no FluidR3 (bench/setup-accuracy installs it)";
    }
    if (Sanitized()) {
        GTEST_SKIP() << "a whole General MIDI bank is too slow under the sanitizers";
    }
    std::filesystem::copy_file(fluid, Path("fluid.sf2"));
    Bytes before = Read("fluid.sf2");
    TuneRun r = Tune("--csv --root-key --journal fluid.hj fluid.sf2");
    std::vector<std::map<std::string, std::string>> rows = Rows(r.out);
    ASSERT_EQ(rows.size(), 1418u) << r.err;
    ExpectOnlyRootKeyBytes(before, Read("fluid.sf2"));
    TuneRun again = Tune("--csv fluid.sf2");
    std::vector<std::map<std::string, std::string>> now = Rows(again.out);
    ASSERT_EQ(now.size(), rows.size());
    int written = 0, sure = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i]["written"] != "root key set") {
            continue;
        }
        written++;
        if (now[i]["unsure"] != "false" || now[i]["precise_hz"].empty()) {
            continue;
        }
        sure++;
        double estimate = 69 + 12 * std::log2(std::stod(now[i]["precise_hz"]) / 440);
        double root = Midi(now[i]["root_key"], now[i]["root_cents"]);
        EXPECT_LT(std::fabs(estimate - root) * 100, 5.0) << now[i]["name"];
    }
    EXPECT_GT(written, 700);
    EXPECT_GT(sure, 700);
    TuneRun undo = Tune("--undo fluid.hj");
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_TRUE(before == Read("fluid.sf2")) << "every byte back";
}

} // namespace
