// harmola-tune over MOD and S3M modules of known tones, with an XM and an IT module beside them:
// only the tuning fields written, --undo giving every byte back, and openmpt123 and xmp sounding
// each tuned note at its target.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/scratch.h"
#include "tests/support/it_files.h"
#include "tests/support/mod_files.h"
#include "tests/support/modules.h"
#include "tests/support/players.h"
#include "tests/support/s3m_files.h"

namespace {

const double MiddleC = 261.6255653;

double PalRate(uint8_t finetune) {
    static const int periods[16] = {453, 450, 447, 444, 441, 437, 434, 431,
                                    428, 425, 422, 419, 416, 413, 410, 407};
    int f = (finetune & 7) - (finetune & 8);
    return 7093789.2 / (2.0 * periods[f + 8]);
}

// A MOD sample that sounds `cents` off middle C at C-2 with its finetune: a second of a sine, its
// first word silent as ProTracker's unlooped samples have it.
ModSample ModTuned(const std::string &name, double cents, uint8_t finetune) {
    ModSample sample;
    sample.name = name;
    sample.finetune = finetune;
    double rate = PalRate(finetune);
    sample.points = ModPoints8(ModTone(MiddleC * std::pow(2, cents / 1200), rate, uint32_t(rate)));
    sample.points[0] = sample.points[1] = 0;
    return sample;
}

// An S3M sample that sounds `cents` off middle C at C-5 with its C2Spd (of which the players and
// the reader play the low 16 bits).
S3mSample S3mTuned(const std::string &name, double cents, uint32_t c2spd, bool wide) {
    S3mSample sample;
    sample.name = name;
    sample.wide = wide;
    sample.c2spd = c2spd;
    double rate = double(c2spd & 0xFFFF);
    sample.points =
        S3mPoints(ModTone(MiddleC * std::pow(2, cents / 1200), rate, uint32_t(rate)), !wide);
    return sample;
}

// One module of the folder: its bytes, the offsets of its tuning fields, and for each note its
// players sound (in the order they play), the cents it sounds off middle C before the run.
struct ModuleCase {
    std::string path; // below the folder
    Bytes bytes;
    std::vector<size_t> fields;
    std::vector<double> cents;
    bool tuned; // its notes are tuned by the run (not a Soundtracker module)
};

ModuleCase ModCase(const std::string &path, const ModLayout &layout, std::vector<double> cents) {
    ModuleCase c{path, BuildMod(layout), {}, std::move(cents), !layout.tag.empty()};
    for (int k = 0; k < 31; k++) {
        c.fields.push_back(ModFinetuneOffset(k));
    }
    return c;
}

ModuleCase S3mCase(const std::string &path, const S3mLayout &layout, std::vector<double> cents) {
    ModuleCase c{path, BuildS3m(layout), {}, std::move(cents), true};
    for (int k = 0; k < int(layout.samples.size()); k++) {
        for (size_t i = 0; i < 4; i++) {
            c.fields.push_back(S3mC2SpdOffset(layout, k) + i);
        }
    }
    return c;
}

// An XM sample's tone: the period of its sine in points, and its tuning fields.
struct XmTone {
    double period;
    int8_t relNote;
    int8_t finetune;
    bool sixteen;
    const char *name;
};

// An XM module of one sample to an instrument, each played at C-4 in turn; its relative note and
// finetune are its fields.
ModuleCase XmCase(const std::string &path, const std::vector<XmTone> &tones) {
    std::vector<XmInstrumentLayout> instruments;
    for (const XmTone &tone : tones) {
        XmInstrumentLayout instrument;
        instrument.name = tone.name;
        instrument.samples = {
            XmToneSample(tone.period, tone.relNote, tone.finetune, tone.sixteen, tone.name)};
        instruments.push_back(instrument);
    }
    XmLayout layout = XmOneNotePerSample(instruments);
    ModuleCase c{path, BuildXm(layout), {}, {}, true};
    for (int k = 0; k < int(tones.size()); k++) {
        size_t header = XmSampleHeaderOffset(layout, k, 0);
        c.fields.push_back(header + 13);
        c.fields.push_back(header + 16);
        double hz = XmPlayedHz(tones[k].period, tones[k].relNote, tones[k].finetune);
        c.cents.push_back(1200 * std::log2(hz / MiddleC));
    }
    return c;
}

// An IT module whose samples each play once at C-5 at their C5Speed; that is their field.
ModuleCase ItCase(const std::string &path, const std::vector<std::pair<double, bool>> &tones) {
    ItModule module;
    std::vector<double> cents;
    for (const auto &[centsOff, sixteen] : tones) {
        ItSample sample;
        sample.name = sixteen ? "packed 16" : "plain 8";
        sample.sixteen = sixteen;
        sample.packing = sixteen ? ItPack214 : ItPlain;
        sample.c5Speed = sixteen ? 32000 : 22050;
        sample.points = ItTone(MiddleC * std::pow(2, centsOff / 1200), sample.c5Speed,
                               uint32_t(sample.c5Speed * 0.6), sixteen ? 16000 : 90);
        module.samples.push_back(sample);
        cents.push_back(centsOff);
    }
    ModuleCase c{path, BuildIt(module), {}, cents, true};
    for (int k = 0; k < int(tones.size()); k++) {
        for (size_t i = 0; i < 4; i++) {
            c.fields.push_back(ItSampleHeaderAt(c.bytes, k) + ItRateField + i);
        }
    }
    return c;
}

std::vector<ModuleCase> Library() {
    std::vector<ModuleCase> cases;
    ModLayout plain;
    plain.samples = {ModTuned("sharp", 30, 0),
                     ModSample{},
                     ModTuned("flat", -45, 0x03),
                     ModTuned("far", 60, 0x0D),
                     ModTuned("beyond", 150, 0),
                     ModTuned("edge", 99.5, 0)}; // within a semitone down: the end finetune
    cases.push_back(ModCase("plain.mod", plain, {30, -45, 60, 150, 99.5}));
    ModLayout six;
    six.tag = "6CHN";
    six.channels = 6;
    six.samples = {ModTuned("up", 10, 0x07), ModTuned("down", -70, 0x08)};
    cases.push_back(ModCase("deeper/six.mod", six, {10, -70}));
    ModLayout flt8;
    flt8.tag = "FLT8";
    flt8.channels = 8;
    flt8.samples = {ModTuned("eight", 20, 0)};
    cases.push_back(ModCase("deeper/flt8.mod", flt8, {20}));
    ModLayout old;
    old.tag = "";
    old.samples = {ModSample{}, ModTuned("old", 25, 0)};
    cases.push_back(ModCase("old.mod", old, {25}));

    S3mLayout unsignedS3m;
    S3mSample adlib;
    adlib.type = 2;
    adlib.name = "organ";
    S3mSample empty;
    empty.type = 0;
    unsignedS3m.samples = {S3mTuned("eight", 40, 8363, false), adlib, empty,
                           S3mTuned("sixteen", -20, 22050, true)};
    cases.push_back(S3mCase("s3m/unsigned.s3m", unsignedS3m, {40, -20}));
    S3mLayout signedS3m;
    signedS3m.format = 1;
    signedS3m.headersBackwards = true;
    // ScreamTracker plays the low 16 bits of the second sample's C2Spd, 11025.
    signedS3m.samples = {S3mTuned("wide", 33, 16000, true),
                         S3mTuned("high bits", -15, 0x10000 + 11025, false)};
    cases.push_back(S3mCase("s3m/signed.s3m", signedS3m, {33, -15}));
    cases.push_back(
        XmCase("xm/two.xm", {{20.5, 3, -20, false, "high"}, {45.25, -7, 50, true, "low"}}));
    cases.push_back(ItCase("it/two.it", {{25, false}, {-35, true}}));
    return cases;
}

// The CSV rows of a run, each a map of its columns (no field of these runs holds a comma).
std::vector<std::map<std::string, std::string>> CsvRows(const std::string &csv) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, ',')) {
            fields.push_back(field);
        }
        if (!line.empty() && line.back() == ',') {
            fields.push_back("");
        }
        lines.push_back(fields);
    }
    std::vector<std::map<std::string, std::string>> rows;
    for (size_t i = 1; i < lines.size(); i++) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < lines[0].size() && c < lines[i].size(); c++) {
            row[lines[0][c]] = lines[i][c];
        }
        rows.push_back(row);
    }
    return rows;
}

struct ModuleTuneTest : ScratchTest {
    TuneRun Tune(const std::string &args) { return RunIn(HARMOLA_TUNE_EXE, args); }
    void PutAll(const std::vector<ModuleCase> &cases) {
        for (const ModuleCase &c : cases) {
            std::filesystem::create_directories(
                std::filesystem::path(Path("mods/" + c.path)).parent_path());
            Put("mods/" + c.path, c.bytes);
        }
    }
};

const std::vector<Player> Players = {Player::OpenMpt, Player::Xmp};

// A folder of modules of the four kinds tuned by one run: each MOD sample's finetune nibble, each
// S3M sample's C2Spd, each XM sample's relative note and finetune and each IT sample's C5Speed,
// and nothing else, are written; both players then sound every tuned note at middle C within
// what the row says its field leaves (MOD's step of 1/8 semitone, S3M's whole periods, FT2's
// steps of 8 finetunes, IT's whole hertz), and the notes not written where they were; --undo
// gives back every byte.
TEST_F(ModuleTuneTest, ModulesAreTunedInPlaceAndSoundInTuneInBothPlayers) {
    std::vector<ModuleCase> cases = Library();
    PutAll(cases);
    TuneRun r = Tune("-r --write --csv --journal mods.hj mods");
    // The Soundtracker module's sample and the one beyond the finetunes are not written.
    EXPECT_EQ(1, r.status) << r.out << r.err;
    std::vector<std::map<std::string, std::string>> rows = CsvRows(r.out);
    ASSERT_EQ(rows.size(), 31u * 3 + 15 + 4 + 2 + 2 + 2) << r.out;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> byFile;
    for (const auto &row : rows) {
        byFile[row.at("file")].push_back(row);
    }
    const auto &plain = byFile["mods/plain.mod"];
    ASSERT_EQ(plain.size(), 31u);
    EXPECT_EQ(plain[0].at("verdict"), "tuned");
    EXPECT_EQ(plain[0].at("kind"), "MOD 8-bit sample");
    EXPECT_EQ(plain[0].at("new_finetune"), "-2");
    EXPECT_EQ(plain[1].at("verdict"), "no sample");
    EXPECT_EQ(plain[4].at("verdict"), "out of range for MOD finetune");
    EXPECT_NEAR(std::stod(plain[4].at("played_residual_cents")), 150 - 98.3, 1.0)
        << "what the end finetune would leave";
    EXPECT_EQ(plain[4].at("written"), "no");
    EXPECT_EQ(plain[5].at("verdict"), "tuned");
    EXPECT_EQ(plain[5].at("new_finetune"), "-8");
    const auto &old = byFile["mods/old.mod"];
    ASSERT_EQ(old.size(), 15u);
    EXPECT_EQ(old[1].at("verdict"),
              "no field tunes it: a 15-sample Soundtracker module has no finetune");
    EXPECT_EQ(old[1].at("written"), "no");
    const auto &s3m = byFile["mods/s3m/unsigned.s3m"];
    ASSERT_EQ(s3m.size(), 4u);
    EXPECT_EQ(s3m[0].at("verdict"), "tuned");
    EXPECT_EQ(s3m[1].at("verdict"), "not a sample");
    EXPECT_EQ(s3m[2].at("verdict"), "no sample");
    EXPECT_EQ(s3m[3].at("kind"), "S3M 16-bit sample");

    for (const ModuleCase &c : cases) {
        SCOPED_TRACE(c.path);
        std::string after = Slurp("mods/" + c.path);
        ASSERT_EQ(after.size(), c.bytes.size());
        for (size_t at = 0; at < after.size(); at++) {
            if (uint8_t(after[at]) != c.bytes[at]) {
                EXPECT_TRUE(c.tuned) << "a module with no finetune was written";
                EXPECT_NE(std::find(c.fields.begin(), c.fields.end(), at), c.fields.end())
                    << "byte " << at << " is no tuning field";
            }
        }
        // What each note should sound: middle C and what its row says the field leaves, or
        // where it was when the row was not written.
        std::vector<double> expected;
        size_t note = 0;
        for (const auto &row : byFile["mods/" + c.path]) {
            if (row.at("verdict") == "no sample" || row.at("verdict") == "not a sample") {
                continue;
            }
            ASSERT_LT(note, c.cents.size());
            bool written = row.at("written") == "yes";
            std::string residual = row.at("played_residual_cents");
            expected.push_back(!written           ? c.cents[note]
                               : residual.empty() ? 0
                                                  : std::stod(residual));
            note++;
        }
        ASSERT_EQ(expected.size(), c.cents.size());
        for (Player player : Players) {
            SCOPED_TRACE(PlayerName(player));
            std::vector<int16_t> points;
            std::string why;
            ASSERT_TRUE(RenderModule(player, Path("mods/" + c.path), &points, &why)) << why;
            std::vector<double> notes = NotePitches(points);
            ASSERT_EQ(notes.size(), expected.size());
            for (size_t n = 0; n < notes.size(); n++) {
                double off = CentsOff(notes[n], MiddleC);
                if (c.path.find(".mod") == std::string::npos) {
                    // ScreamTracker's whole periods, which openmpt123 plays and xmp need not;
                    // FT2's steps of 8 finetunes, finer in both players; IT's whole hertz.
                    EXPECT_LE(std::fabs(off), std::fabs(expected[n]) + 1.5)
                        << "note " << n << " at " << notes[n] << " Hz";
                } else {
                    EXPECT_NEAR(off, expected[n], 2.0)
                        << "note " << n << " at " << notes[n] << " Hz";
                }
            }
        }
    }
    TuneRun undo = Tune("--undo mods.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    for (const ModuleCase &c : cases) {
        EXPECT_TRUE(Bytes(c.bytes) == ReadFile(Path("mods/" + c.path))) << c.path;
    }
}

// Damaged modules each give their message and lose nothing: a file refused whole, or a sample
// cut short, is not written; a slot whose header lies past the end is a row of its own, and the
// intact samples beside it are tuned as in any module (--root-key writes none of them).
TEST_F(ModuleTuneTest, DamagedModulesGiveTheirMessageAndLoseNothing) {
    ModLayout layout;
    layout.samples = {ModTuned("sharp", 30, 0), ModTuned("flat", -30, 0)};
    Bytes mod = BuildMod(layout);
    ModLayout lying = layout;
    lying.samples[0].lengthWords = 65535;
    S3mLayout s3mLayout;
    s3mLayout.samples = {S3mTuned("eight", 40, 8363, false), S3mTuned("more", -40, 8363, false)};
    Bytes s3m = BuildS3m(s3mLayout);
    Bytes headerPast = s3m;
    size_t table = S3mPointerTableOffset(s3mLayout);
    headerPast[table + 2] = 0xFF; // the second slot's header at 0xFFFF0
    headerPast[table + 3] = 0xFF;
    Bytes manyInstruments = s3m;
    manyInstruments[0x22] = 0xFF;
    manyInstruments[0x23] = 0xFF;
    Bytes dataPast = s3m;
    dataPast.resize(S3mDataOffset(s3mLayout, 1) + 100);
    std::vector<size_t> first;
    for (size_t i = 0; i < 4; i++) {
        first.push_back(S3mC2SpdOffset(s3mLayout, 0) + i);
    }
    struct Case {
        const char *name;
        Bytes bytes;
        const char *says;            // in the run's output
        std::vector<size_t> written; // the bytes that --write may change
    };
    std::vector<Case> cases = {
        {"header.mod",
         Bytes(mod.begin(), mod.begin() + 500),
         "The MOD file is damaged: its header is cut short.",
         {}},
        {"text.mod", Bytes(2000, 'x'), "The file is not a ProTracker or Soundtracker module.", {}},
        {"lying.mod", BuildMod(lying), "data cut short: 0 of 8,288 points", {}},
        {"tables.s3m", manyInstruments, "The S3M file is damaged: its tables are cut short.", {}},
        {"header.s3m", headerPast, "The S3M file is damaged: a sample's header lies past its end.",
         first},
        {"data.s3m", dataPast, "data cut short: 100 of 8,363 points", first},
        {"tag.s3m",
         Bytes(s3m.begin(), s3m.begin() + 0x2C),
         "The S3M file is damaged: its header is cut short.",
         {}},
    };
    for (const char *options : {"--write", "--write -j 3", "--root-key"}) {
        SCOPED_TRACE(options);
        for (const Case &c : cases) {
            Put(c.name, c.bytes);
        }
        TuneRun r = Tune(std::string(options) + " --csv .");
        EXPECT_EQ(1, r.status) << r.out << r.err;
        bool rootKey = std::string(options) == "--root-key";
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
            Bytes after = ReadFile(Path(c.name));
            ASSERT_EQ(after.size(), c.bytes.size());
            for (size_t at = 0; at < after.size(); at++) {
                if (after[at] != c.bytes[at]) {
                    EXPECT_FALSE(rootKey) << "--root-key wrote byte " << at;
                    EXPECT_NE(std::find(c.written.begin(), c.written.end(), at), c.written.end())
                        << "byte " << at << " is no tuning field of an intact sample";
                }
            }
        }
    }
}

// Both players read every layout the test builders write: each signature, Soundtracker's, S3M's
// slots of every kind and sample format, so that a layout our reader takes and they refuse shows.
TEST_F(ModuleTuneTest, BothPlayersReadEveryLayoutTheBuildersWrite) {
    std::vector<std::pair<std::string, Bytes>> files;
    const struct {
        const char *tag;
        int channels;
    } tags[] = {{"M.K.", 4}, {"M!K!", 4},  {"FLT4", 4},  {"FLT8", 8}, {"2CHN", 2},
                {"6CHN", 6}, {"12CH", 12}, {"32CH", 32}, {"", 4}};
    for (const auto &t : tags) {
        ModLayout layout;
        layout.tag = t.tag;
        layout.channels = t.channels;
        layout.samples = {ModTuned("a", 0, 0), ModSample{}, ModTuned("b", 50, 0)};
        files.push_back({std::string(t.tag[0] != 0 ? t.tag : "none") + ".mod", BuildMod(layout)});
    }
    for (uint16_t format : {1, 2}) {
        for (bool wide : {false, true}) {
            S3mLayout layout;
            layout.format = format;
            S3mSample adlib;
            adlib.type = 2;
            S3mSample empty;
            empty.type = 0;
            layout.samples = {S3mTuned("a", 0, 8363, wide), adlib, empty,
                              S3mTuned("b", 50, 11025, wide)};
            files.push_back({"s3m-" + std::to_string(format) + (wide ? "-16" : "-8") + ".s3m",
                             BuildS3m(layout)});
        }
    }
    for (const auto &file : files) {
        SCOPED_TRACE(file.first);
        Put(file.first, file.second);
        for (Player player : Players) {
            SCOPED_TRACE(PlayerName(player));
            std::vector<int16_t> points;
            std::string why;
            ASSERT_TRUE(RenderModule(player, Path(file.first), &points, &why)) << why;
            std::vector<double> notes = NotePitches(points);
            ASSERT_EQ(notes.size(), 2u);
            EXPECT_NEAR(CentsOff(notes[0], MiddleC), 0, 2.0);
            EXPECT_NEAR(CentsOff(notes[1], MiddleC), 50, 2.0);
        }
    }
}

} // namespace
