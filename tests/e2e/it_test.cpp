// harmola-tune over Impulse Tracker modules, instruments and samples: the C5Speed of each sample
// written in place and nothing else, undone, and the tuned modules heard in tune by two players.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/e2e/scratch.h"
#include "tests/support/it_files.h"
#include "tests/support/players.h"

namespace {

// This is nine equal-tempered semitones below A at 440 Hz: 440 * 2^(-9/12) = 261.6256.
const double MiddleC = 261.6255653; // C-4, harmola-tune's target, as IT's C-5 plays it

// Tune runs the harmola-tune executable through the fixture's RunIn. The tests pass it the same
// relative names they gave to Put, so the files have to be written before the call.
struct ItTuneTest : ScratchTest {
    TuneRun Tune(const std::string &args) { return RunIn(HARMOLA_TUNE_EXE, args); }
};

// Splits at newlines. A newline at the end of the text adds no empty last line, and an empty text
// gives no lines at all.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A tone that sounds `hz` when played at C-5 at `rate`, 0.6 seconds of it.
ItSample Sounding(double hz, uint32_t rate, bool sixteen, bool stereo, ItPacking packing,
                  const std::string &name) {
    ItSample sample;
    sample.name = name;
    sample.sixteen = sixteen;
    sample.stereo = stereo;
    sample.packing = packing;
    sample.c5Speed = rate;
    // The points are held as int16_t for both widths, so the amplitude has to fit the width
    // itself: 90 stays inside the 127 of a signed byte, 16000 inside 32767.
    double amplitude = sixteen ? 16000 : 90;
    sample.points = ItTone(hz, rate, uint32_t(rate * 0.6), amplitude);
    // The right channel follows the whole left one instead of alternating with it, so a stereo
    // sample has twice as many points as it has frames. It has the same pitch at half the
    // amplitude, so the two channels differ while either one sounds the expected note.
    if (stereo) {
        std::vector<int16_t> right = ItTone(hz, rate, uint32_t(rate * 0.6), amplitude / 2);
        sample.points.insert(sample.points.end(), right.begin(), right.end());
    }
    return sample;
}

struct ItCase {
    const char *name;
    ItModule module;
    std::vector<double> sounds; // what each sample that plays sounds before the tuning
};

std::vector<ItCase> ItLibrary() {
    std::vector<ItCase> cases;
    // Every kind of sample, their headers in another order than the table's, an empty slot.
    ItModule kinds;
    kinds.name = "every kind";
    kinds.samples = {
        Sounding(250, 22050, false, false, ItPlain, "plain 8"),
        Sounding(270, 44100, true, false, ItPlain, "plain 16"),
        Sounding(300, 16000, false, true, ItPlain, "stereo 8"),
        Sounding(240, 8000, true, true, ItPlain, "stereo 16"),
        Sounding(280, 11025, false, false, ItPack214, "packed 8"),
        Sounding(233, 32000, true, false, ItPack214, "packed 16"),
        Sounding(290, 9000, false, false, ItPack215, "2.15 8"),
        Sounding(255, 48000, true, true, ItPack215, "2.15 16 stereo"),
    };
    // The index is taken before the empty slot goes in at position 3; it names "plain 16".
    kinds.samples[1].fixedWidth = true;
    ItSample empty;
    empty.present = false;
    empty.name = "an empty slot";
    // The slot makes nine samples of the eight, which is why headerOrder below is a permutation of
    // 0 to 8. It sounds no note, so the list of pitches for this case stays at eight.
    kinds.samples.insert(kinds.samples.begin() + 3, empty);
    kinds.headerOrder = {8, 2, 0, 5, 1, 7, 3, 6, 4};
    kinds.instruments.push_back({"lead", {1, 2}});
    cases.push_back({"kinds.it", kinds, {250, 270, 300, 240, 280, 233, 290, 255}});
    // Packed samples of more than one block, looped.
    ItModule long_;
    long_.name = "long";
    // At 0.6 seconds these are 36000 points of 8 bits and 24000 of 16 bits. An IT block holds
    // 32768 bytes unpacked, that is 32768 or 16384 points, so both samples spill into a second
    // block. A shorter tone or a lower rate could lose that.
    long_.samples = {Sounding(262.0 * 1.1, 60000, false, false, ItPack215, "long 8"),
                     Sounding(262.0 / 1.07, 40000, true, false, ItPack214, "long 16")};
    for (ItSample &sample : long_.samples) {
        sample.loopFlags = 0x10;
        sample.loopBegin = 0;
        // The loop covers the whole sample. The count of points serves as its end only because
        // both samples are mono; for a stereo one it would be twice the length.
        sample.loopEnd = uint32_t(sample.points.size());
    }
    // A looped sample does not end by itself, so these notes get 16 rows and a cut at 8.
    long_.rowsPerNote = 16;
    long_.cutAt = 8;
    cases.push_back({"long.it", long_, {262.0 * 1.1, 262.0 / 1.07}});
    return cases;
}

// The pitch of each note the player sounds, or why it sounded none.
std::vector<double> Heard(Player player, const std::string &path, std::string *why) {
    std::vector<int16_t> points;
    // A failed render gives an empty list and leaves the reason in `why`. The callers compare the
    // number of notes first and print `why` when it differs, so a failure shows up there with its
    // cause.
    if (!RenderModule(player, path, &points, why)) {
        return {};
    }
    return NotePitches(points);
}

// Checks the ground the tuning tests stand on: the modules as built, before any run of the tool,
// already sound the pitches listed in ItLibrary. When this fails too, a failure in the tests below
// need not come from the tuning.
TEST_F(ItTuneTest, BothPlayersReadEveryModuleTheTestsWrite) {
    for (const ItCase &c : ItLibrary()) {
        SCOPED_TRACE(c.name);
        Put(c.name, BuildIt(c.module));
        for (Player player : {Player::OpenMpt, Player::Xmp}) {
            SCOPED_TRACE(PlayerName(player));
            ASSERT_TRUE(PlayerAvailable(player));
            std::string why;
            std::vector<double> notes = Heard(player, Path(c.name), &why);
            // The counts must agree before the loop, which indexes both lists with the same `i`.
            ASSERT_EQ(notes.size(), c.sounds.size()) << why;
            for (size_t i = 0; i < notes.size(); i++) {
                EXPECT_LT(std::fabs(notes[i] - c.sounds[i]), 1.0) << "note " << i;
            }
        }
    }
}

// The offsets of the C5Speed fields of a module's, an ITI file's or an ITS file's headers.
std::vector<size_t> RateBytes(const std::vector<uint32_t> &headers) {
    std::vector<size_t> bytes;
    for (uint32_t header : headers) {
        for (size_t k = 0; k < 4; k++) {
            // The field is four bytes wide, so a header at 0 gives ItRateField to ItRateField + 3.
            bytes.push_back(header + ItRateField + k);
        }
    }
    return bytes;
}

// Builds the files, tunes the folder in one run, compares each file with the bytes it was built
// from, plays the modules, then undoes the run from its journal. The built bytes are kept in
// `files` throughout, since both the comparison and the undo check need them.
TEST_F(ItTuneTest, ModulesInstrumentsAndSamplesAreTunedInPlaceAndSoundInTune) {
    std::filesystem::create_directories(Path("mods/deeper"));
    std::vector<ItCase> cases = ItLibrary();
    // `allowed` holds the offsets that may differ after the run. `module` points into `cases`, so
    // that vector must not grow or shrink while `files` is in use.
    struct File {
        std::string path;
        Bytes bytes;
        std::vector<size_t> allowed;
        const ItCase *module; // null for ITI and ITS files
    };
    std::vector<File> files;
    for (size_t i = 0; i < cases.size(); i++) {
        Bytes bytes = BuildIt(cases[i].module);
        std::vector<uint32_t> headers;
        for (size_t k = 0; k < cases[i].module.samples.size(); k++) {
            // The header positions are read back from the built bytes, because headerOrder puts
            // them in another order than the samples. The empty slot's header is included.
            headers.push_back(ItSampleHeaderAt(bytes, int(k)));
        }
        // The first module goes in the top folder and the other one below it, so the run finds
        // both only if -r descends.
        files.push_back({(i == 0 ? "mods/" : "mods/deeper/") + std::string(cases[i].name), bytes,
                         RateBytes(headers), &cases[i]});
    }
    std::vector<ItSample> kit = {Sounding(275, 22050, true, false, ItPack215, "kit one"),
                                 Sounding(245, 11025, false, true, ItPlain, "kit two")};
    files.push_back({"mods/deeper/kit.iti", BuildIti({"kit", {}}, kit),
                     RateBytes({ItiSampleHeaderAt(0), ItiSampleHeaderAt(1)}), nullptr});
    // An ITS file begins with its sample header, hence the header offset 0.
    files.push_back({"mods/one.its", BuildIts(Sounding(290, 16000, false, false, ItPack214, "one")),
                     RateBytes({0}), nullptr});
    for (const File &file : files) {
        Put(file.path, file.bytes);
    }

    TuneRun run = Tune("-r --write --csv --journal it.hj mods");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // The header, 9 + 2 module rows, 2 + 1 rows of the ITI and ITS files, and the summary lines.
    ASSERT_GE(lines.size(), 1u + 11 + 3) << run.out;
    // The commas on both sides make the text match a whole CSV column, not part of a longer one.
    EXPECT_NE(run.out.find(",IT compressed 16-bit stereo sample,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",no sample,"), std::string::npos) << "the empty slot";
    for (const File &file : files) {
        SCOPED_TRACE(file.path);
        std::string after = Slurp(file.path);
        // The size is checked first because an edit in place keeps it, and because the loop
        // indexes the built bytes with positions of the file.
        ASSERT_EQ(after.size(), file.bytes.size());
        int changed = 0;
        for (size_t at = 0; at < after.size(); at++) {
            // The cast is needed where char is signed: a byte of 0x80 or more would otherwise be
            // negative and differ from the same uint8_t.
            if (uint8_t(after[at]) != file.bytes[at]) {
                changed++;
                EXPECT_NE(std::find(file.allowed.begin(), file.allowed.end(), at),
                          file.allowed.end())
                    << "byte " << at << " is no C5Speed";
            }
        }
        // Without this, a file the run skipped would pass the byte comparison.
        EXPECT_GT(changed, 0) << "nothing was tuned";
        if (file.module == nullptr) {
            continue;
        }
        for (Player player : {Player::OpenMpt, Player::Xmp}) {
            SCOPED_TRACE(PlayerName(player));
            std::string why;
            std::vector<double> notes = Heard(player, Path(file.path), &why);
            ASSERT_EQ(notes.size(), file.module->sounds.size()) << why;
            // Whatever a sample sounded before, it must now sound middle C. "plain 8" sounded 250
            // Hz at 22050, so it needs 22050 * 261.6256 / 250 = 23075.4; a rate of 23075 gives
            // 261.621 Hz, well inside the 1 Hz allowed.
            for (double hz : notes) {
                EXPECT_LT(std::fabs(hz - MiddleC), 1.0) << hz << " Hz";
            }
        }
    }

    TuneRun undo = Tune("--undo it.hj");
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    for (const File &file : files) {
        std::string after = Slurp(file.path);
        // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
        EXPECT_TRUE(after == std::string(file.bytes.begin(), file.bytes.end())) << file.path;
    }
}

// The target is far from the samples' own pitches, so the rates move much further than for middle
// C: the 250 Hz sample at 22050 needs 22050 * 440 / 250 = 38808.
TEST_F(ItTuneTest, AnotherTargetIsHeardAtItsPitch) {
    ItCase kinds = ItLibrary()[0];
    Put("kinds.it", BuildIt(kinds.module));
    TuneRun run = Tune("--write --target A-4 --csv --journal a4.hj kinds.it");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (Player player : {Player::OpenMpt, Player::Xmp}) {
        SCOPED_TRACE(PlayerName(player));
        std::string why;
        std::vector<double> notes = Heard(player, Path("kinds.it"), &why);
        ASSERT_EQ(notes.size(), kinds.sounds.size()) << why;
        for (double hz : notes) {
            EXPECT_LT(std::fabs(hz - 440.0), 1.0) << hz << " Hz";
        }
    }
}

// A module cut short within a sample's points: that sample is reported cut short, the whole one
// before it is analysed, and nothing of the module is written, since its headers cannot be
// trusted to place the edits.
TEST_F(ItTuneTest, AModuleCutShortIsAnalysedAndNotWritten) {
    ItModule module;
    // The second sample has 19200 points of 16 bits; its first block takes 16384 and leaves 2816
    // for the second, where the file is cut.
    module.samples = {Sounding(250, 22050, false, false, ItPlain, "whole"),
                      Sounding(270, 32000, true, false, ItPack214, "cut")};
    Bytes bytes = BuildIt(module);
    bytes.resize(bytes.size() - 2000); // into the packed sample's second block
    Put("cut.it", bytes);
    TuneRun run = Tune("--write --csv --journal cut.hj cut.it");
    EXPECT_NE(run.out.find("data cut short: "), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("cut.it: not written: the file is damaged or cut short: nothing in it "
                           "is written"),
              std::string::npos)
        << run.err;
    // The file must equal the shortened bytes, so even the whole sample's rate stays as it was.
    EXPECT_TRUE(Slurp("cut.it") == std::string(bytes.begin(), bytes.end()));
}

TEST_F(ItTuneTest, RootKeysAndSfzDoNotApply) {
    Bytes its = BuildIts(Sounding(290, 16000, false, false, ItPack214, "one"));
    Put("one.its", its);
    struct Refusal {
        const char *args;
        const char *file; // where the reason is told
        const char *reason;
    };
    const Refusal cases[] = {
        {"--root-key --csv one.its", "err.txt", "--root-key does not apply to tracker modules"},
        {"--sfz out.sfz --csv one.its", "out.sfz", "left out: one.its: a module or a SoundFont"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.args);
        TuneRun run = Tune(c.args);
        // The reason is looked for in the file named by the case: err.txt for the refused option,
        // the SFZ file itself for the sample left out of it.
        EXPECT_NE(Slurp(c.file).find(c.reason), std::string::npos) << run.out << run.err;
        EXPECT_TRUE(Slurp("one.its") == std::string(its.begin(), its.end()));
    }
}

TEST_F(ItTuneTest, HostileFilesGiveTheirMessageAndAreNotWritten) {
    ItModule module;
    module.samples = {Sounding(250, 22050, false, false, ItPlain, "a"),
                      Sounding(270, 8363, true, false, ItPack214, "b")};
    Bytes good = BuildIt(module);
    struct Hostile {
        const char *name;
        Bytes bytes;
        const char *message;
    };
    Bytes lying = good;
    // The table of sample offsets follows the 0xC0 bytes of the header and the orders, whose count
    // is at 0x20. This holds only because the module is given no instruments, whose offsets would
    // come in between. The 4 steps over the first sample's entry.
    size_t table = 0xC0 + size_t(good[0x20]) + 4;
    // Offsets are little-endian, so byte 3 is the highest: the header is now placed at 0x7F000000
    // or beyond.
    lying[table + 3] = 0x7F; // the second header far past the end
    Bytes counted = good;
    // The count of samples becomes 65535, whose table alone would take 262140 bytes, more than the
    // file has.
    counted[0x24] = 0xFF;
    counted[0x25] = 0xFF;
    // 0x90 is 144 of the header's 192 bytes.
    Bytes header(good.begin(), good.begin() + 0x90);
    const Hostile cases[] = {
        {"lying.it", lying, "a sample header lies past its end"},
        {"counted.it", counted, "its table of samples is cut short"},
        {"header.it", header, "its header is cut short"},
    };
    for (const Hostile &c : cases) {
        Put(c.name, c.bytes);
    }
    // All three go into one run, so the checks below also show that one damaged file does not keep
    // the others from being reported.
    TuneRun run = Tune("--write --csv --journal hostile.hj lying.it counted.it header.it");
    EXPECT_NE(run.status, 0) << run.out << run.err;
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        EXPECT_TRUE(Slurp(c.name) == std::string(c.bytes.begin(), c.bytes.end()));
    }
}

} // namespace
