// One way in and out of a sample file: the reader and the write-back chosen by the file's kind.
#include <cstring>

#include "instrument/load_save.h"
#include "tests/instrument/fixture.h"

// Classifies file names on their own first, then sends small generated files through loading and
// saving. The loading tests build bytes, put them on disk through the fixture and compare the
// globals that a load fills: Instrument, InstrumentMessage and SampleFreq. A save needs an earlier
// load, because it works from the sample records in Instrument, where the tests plant tuning
// results by hand.
TEST(InstrumentFileKind, TheEndingChoosesWithoutRegardToCase) {
    struct Case {
        const char *name;
        int kind;
    };
    // Only the last ending counts, so "two.wav.xi" is XI. The dot is required but a stem is not:
    // ".xi" matches and "xi" does not. A trailing slash leaves no ending to match.
    const Case cases[] = {
        {"a.xi", File_XI},
        {"A.XI", File_XI},
        {"b.Xi", File_XI},
        {".xi", File_XI},
        {"c.wav", File_WAV},
        {"C.WAV", File_WAV},
        {"d.wAv", File_WAV},
        {".wav", File_WAV},
        {"two.wav.xi", File_XI},
        {"two.xi.wav", File_WAV},
        {"a.xii", File_Unknown},
        {"a.wave", File_Unknown},
        {"xi", File_Unknown},
        {"wav", File_Unknown},
        {"a.txt", File_Unknown},
        {"", File_Unknown},
        {"folder.xi/", File_Unknown},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Instrument_FileKind(c.name), c.kind) << c.name;
    }
}

class InstrumentLoad : public InstrumentFiles {};

// The rate of 11025 differs from the 44100 saved later, so a reload shows whether the file
// changed.
static Bytes SmallWav() {
    WavLayout layout;
    layout.rate = 11025;
    layout.data = {1, 2, 3, 4};
    return BuildWav(layout);
}

// XI keeps sample data as differences, so 1, 2, 3 is stored as 1, 1, 1. Two samples make the
// expected count differ from the single one of a WAV.
static Bytes SmallXi() {
    XiLayout layout;
    XiSampleLayout sample;
    sample.name = "one";
    sample.data = DeltaEncode8({1, 2, 3});
    layout.samples = {sample, sample};
    return BuildXi(layout);
}

TEST_F(InstrumentLoad, TheEndingPicksTheReader) {
    struct Case {
        const char *name;
        // Independent of the name, so a row can pair WAV bytes with an .xi ending and show that
        // the name, not the content, picks the reader.
        bool wav; // the bytes: a WAV file, else an XI file
        int result;
        const char *message; // null when it loads
    };
    const Case cases[] = {
        {"tone.wav", true, 0, nullptr},
        {"TONE.WAV", true, 0, nullptr},
        {"kit.xi", false, 0, nullptr},
        {"tone.xi", true, 1, "The file has not the XI signature!"},
        {"kit.wav", false, 1, "The WAV file has not the RIFF signature!"},
        {"kit.xii", false, 1, "Harmola can load only XI or WAV files!"},
        {"missing.wav", true, 1, "Unable to open the WAV file for reading!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "missing.wav" gets a path but no file, which makes the open itself fail.
        std::string path = std::strcmp(c.name, "missing.wav") == 0
                               ? Path(c.name)
                               : Put(c.name, c.wav ? SmallWav() : SmallXi());
        ResetUiCalls();
        // Whatever the last file left is cleared before the read.
        Instrument.SampleCount = 9;
        std::strcpy(Instrument.Name, "left over");
        int result = LoadInstrument(path.c_str());
        if (c.message == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(InstrumentMessage, nullptr);
            EXPECT_EQ(ReaderSaid().messageCount, 0);
            EXPECT_EQ(Instrument.SampleCount, c.wav ? 1 : 2);
            EXPECT_EQ(Instrument.Samples[0].Kind, c.wav ? Kind_WAV8 : Kind_XI8);
            EXPECT_STREQ(Instrument.Name, c.wav ? "" : "Test instrument");
        } else {
            EXPECT_LOAD_FAILED(result, c.message);
            ASSERT_NE(InstrumentMessage, nullptr);
            EXPECT_STREQ(InstrumentMessage, c.message);
            // A failed load must also drop the planted count of 9.
            EXPECT_EQ(Instrument.SampleCount, 0);
        }
        // Runs after failed loads too, and the loop covers every slot, not just the first
        // SampleCount.
        ReleaseInstrument();
        for (const SampleInfo &s : Instrument.Samples) {
            EXPECT_EQ(s.Data, nullptr);
            EXPECT_EQ(s.Data16, nullptr);
        }
    }
}

TEST_F(InstrumentLoad, SaveUsesTheWriteBackOfTheLoadedKind) {
    std::string wav = Put("tone.wav", SmallWav());
    ASSERT_EQ(LoadInstrument(wav.c_str()), 0);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 44100.0;
    EXPECT_EQ(SaveInstrument(wav.c_str()), 0);
    // Without this the values checked below could be leftovers in memory instead of what the file
    // holds.
    ClearInstrument();
    ASSERT_EQ(LoadInstrument(wav.c_str()), 0);
    EXPECT_EQ(SampleFreq, 44100.0);
    ClearInstrument();

    std::string xi = Put("kit.xi", SmallXi());
    ASSERT_EQ(LoadInstrument(xi.c_str()), 0);
    for (int i = 0; i < 2; i++) {
        Instrument.Samples[i].Tuned = Tuned_Done;
        // The notes become 5 and 6, so swapped or repeated sample records would show.
        Instrument.Samples[i].NewRelNote = int8_t(5 + i);
        Instrument.Samples[i].NewFinetune = -7;
    }
    EXPECT_EQ(SaveInstrument(xi.c_str()), 0);
    ClearInstrument();
    ASSERT_EQ(LoadInstrument(xi.c_str()), 0);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(Instrument.Samples[i].RelNote, 5 + i) << "sample " << i;
        EXPECT_EQ(Instrument.Samples[i].Finetune, -7) << "sample " << i;
    }
}

TEST_F(InstrumentLoad, AFailedSaveLeavesItsMessage) {
    std::string wav = Put("tone.wav", SmallWav());
    ASSERT_EQ(LoadInstrument(wav.c_str()), 0);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 44100.0;
    // The file must go first, since a folder cannot be created under a name that a file holds.
    std::filesystem::remove(wav);
    std::filesystem::create_directory(wav); // a folder cannot be opened for update
    EXPECT_EQ(SaveInstrument(wav.c_str()), 1);
    ASSERT_NE(InstrumentMessage, nullptr);
    EXPECT_STREQ(InstrumentMessage, "Error opening the WAV file for writing.");
}
