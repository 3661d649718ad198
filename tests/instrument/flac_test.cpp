// FLAC files as harmola-tune reads them: every depth and channel count as the WAV they came from,
// the smpl and inst chunks that `flac --keep-foreign-metadata` keeps, the root key patched in
// place or written over padding, the refusals, and the rate that is never patched.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "instrument/flac.h"
#include "instrument/load_save.h"
#include "instrument/patch.h"
#include "instrument/patch_reason.h"
#include "instrument/wav.h"
#include "tests/instrument/fixture.h"
#include "tests/support/flac_files.h"

namespace {

class Flac : public InstrumentFiles {
  protected:
    void SetUp() override {
        InstrumentFiles::SetUp();
        InstrumentWide = true;
    }
    void TearDown() override {
        SampleAlloc = malloc;
        AllocRefuseAt = -1;
        InstrumentWide = false;
        InstrumentFiles::TearDown();
    }
    // Runs the command quietly; true when it succeeds.
    static bool Run(const std::string &command) {
        return system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    // The flac tool's encoding of the WAV file into the FLAC file, with its options.
    bool Encode(const std::string &options, const std::string &wav, const std::string &flac) {
        return Run("flac -s -f --channel-map=none " + options + " '" + Path(wav) + "' -o '" +
                   Path(flac) + "'");
    }
    void Load(const std::string &path) {
        ClearInstrument();
        ResetUiCalls();
        ASSERT_EQ(LoadFLAC(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(ReaderSaid().messageCount, 0);
        EXPECT_EQ(OpenFileCount(), openFiles);
        EXPECT_EQ(Instrument.SampleCount, 1);
        EXPECT_EQ(Instrument.Samples[0].Kind, Kind_WAV16);
        EXPECT_EQ(PatchSource.Kind, File_FLAC);
    }
};

bool HaveFlacTools() { return system("command -v flac metaflac >/dev/null 2>&1") == 0; }

std::vector<int16_t> Points() {
    const SampleInfo &sample = Instrument.Samples[0];
    return std::vector<int16_t>(sample.Data16, sample.Data16 + sample.Length);
}

// A tone on each channel (each its own pitch), at `bits` bits, `frames` frames interleaved.
std::vector<int32_t> Tone(int bits, int channels, int frames) {
    std::vector<int32_t> points;
    double peak = 0.4 * std::ldexp(1.0, bits - 1);
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) {
            double hz = 440 * (1 + c / 8.0);
            double phase = 2 * 3.14159265358979 * hz * i / 22050;
            points.push_back(int32_t(std::lround(peak * std::sin(phase))));
        }
    }
    return points;
}

// The same points as a WAV file: 8 bits unsigned, the wider ones signed.
WavLayout ToneWav(int bits, int channels, int frames) {
    WavLayout layout;
    layout.bits = uint16_t(bits);
    layout.channels = uint16_t(channels);
    for (int32_t point : Tone(bits, channels, frames)) {
        switch (bits) {
        case 8:
            Put8(layout.data, uint8_t(point + 128));
            break;
        case 16:
            Put16(layout.data, uint16_t(point));
            break;
        case 24:
            Put24(layout.data, uint32_t(point));
            break;
        default:
            Put32(layout.data, uint32_t(point));
            break;
        }
    }
    return layout;
}

uint32_t LE32At(const Bytes &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The offsets at which two files of one length differ.
std::vector<size_t> Differences(const Bytes &before, const Bytes &after) {
    std::vector<size_t> at;
    for (size_t i = 0; i < before.size() && i < after.size(); i++) {
        if (before[i] != after[i]) {
            at.push_back(i);
        }
    }
    return at;
}

// The patch that takes `patch`, once written, back out of the file.
Patch_Record Undoing(const Patch_Record &patch, const Host_FileId &written) {
    Patch_Record undo = patch;
    undo.File = written;
    memcpy(undo.Old, patch.New, sizeof undo.Old);
    memcpy(undo.New, patch.Old, sizeof undo.New);
    return undo;
}

TEST_F(Flac, EveryDepthAndChannelCountReadsAsTheWavItCameFrom) {
    if (!HaveFlacTools()) {
        GTEST_SKIP() << "flac is not installed";
    }
    const struct {
        int bits, channels;
        const char *kind;
    } cases[] = {
        {8, 1, "FLAC, 8-bits mono"},         {16, 1, "FLAC, 16-bits mono"},
        {16, 2, "FLAC, 16-bits stereo"},     {24, 2, "FLAC, 24-bits stereo"},
        {32, 1, "FLAC, 32-bits mono"},       {24, 3, "FLAC, 24-bits 3 channels"},
        {16, 6, "FLAC, 16-bits 6 channels"}, {8, 8, "FLAC, 8-bits 8 channels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        Put("tone.wav", BuildWav(ToneWav(c.bits, c.channels, 5000)));
        ASSERT_TRUE(Encode("", "tone.wav", "tone.flac"));
        ClearInstrument();
        ASSERT_EQ(LoadWAV(Path("tone.wav").c_str()), 0) << ReaderSaid().firstLine;
        std::vector<int16_t> expected;
        if (Instrument.Samples[0].Kind == Kind_WAV8) {
            // Mono 8-bit WAV is read as the sample screen reads it, a byte a point.
            const int8_t *bytes = Instrument.Samples[0].Data;
            expected.assign(bytes, bytes + Instrument.Samples[0].Length);
            for (int16_t &point : expected) {
                point = int16_t(point * 256);
            }
        } else {
            expected = Points();
        }
        Load(Path("tone.flac"));
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_EQ(SampleFreq, 22050.0);
        EXPECT_EQ(Points(), expected);
        EXPECT_FALSE(SoundInfo.HasRootKey);
        EXPECT_FALSE(SoundInfo.HasLoop);
        EXPECT_FALSE(SoundInfo.DataCut);
        // The flac tool leaves 8 KiB of padding by default: room for a root key.
        EXPECT_NE(PatchSource.Room.At, 0u);
        EXPECT_EQ(PatchSource.Room.Length, 8192u);
    }
}

// Depths the flac tool does not write from a WAV file, encoded by libFLAC: each point scaled to
// 16 bits, the channels' mean rounded half away from zero.
TEST_F(Flac, OddDepthsAreScaledToSixteenBits) {
    const struct {
        int bits, channels;
        std::vector<int32_t> points;
        std::vector<int16_t> expected;
    } cases[] = {
        {4, 1, {-8, 7, 0, 1}, {-32768, 28672, 0, 4096}},
        {12, 1, {-2048, 2047, 3, -5}, {-32768, 32752, 48, -80}},
        {12, 2, {100, 101, -100, -101}, {1608, -1608}},
        {20, 1, {-524288, 524287, 24, -8, 7}, {-32768, 32767, 2, -1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        FlacLayout layout = EncodeFlac(c.points, c.channels, c.bits, 44100);
        Load(Put("odd.flac", BuildFlac(layout)));
        EXPECT_EQ(Points(), c.expected);
        EXPECT_EQ(SampleFreq, 44100.0);
        EXPECT_EQ(PatchSource.Room.At, 0u) << "no padding";
    }
}

// A WAV file with a smpl chunk (and an inst chunk), kept by flac: the root key and loop read as
// the WAV's; --root-key patches them in place, and the flac tool decodes the WAV file back with
// the new root, every other byte as it was.
TEST_F(Flac, KeptSmplAndInstChunksAreReadAndPatchedInPlace) {
    if (!HaveFlacTools()) {
        GTEST_SKIP() << "flac is not installed";
    }
    WavSampler sampler;
    sampler.unityNote = 62;
    sampler.pitchFraction = 0x40000000u;
    sampler.loops = {WavLoop{0, 0, 100, 2000, 0, 0}};
    const struct {
        const char *label;
        bool inst;
    } cases[] = {{"smpl", false}, {"smpl and inst", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WavLayout wav = ToneWav(16, 2, 5000);
        wav.afterData = {MakeSmplChunk(sampler)};
        if (c.inst) {
            wav.afterData.push_back(MakeChunk("inst", {62, 0xE7, 0, 0, 127, 1, 127, 0}));
        }
        Bytes original = BuildWav(wav);
        Put("kept.wav", original);
        ASSERT_TRUE(Encode("--keep-foreign-metadata", "kept.wav", "kept.flac"));
        Load(Path("kept.flac"));
        EXPECT_TRUE(SoundInfo.HasRootKey);
        EXPECT_EQ(SoundInfo.RootKey, 62);
        EXPECT_DOUBLE_EQ(SoundInfo.RootCents, 25.0);
        EXPECT_TRUE(SoundInfo.HasLoop);
        EXPECT_EQ(SoundInfo.LoopStart, 100u);
        EXPECT_EQ(SoundInfo.LoopEnd, 2000u);
        Bytes before = ReadFile(Path("kept.flac"));
        uint32_t unity = SaveFieldAt(Holds_UnityNote);
        ASSERT_NE(unity, UINT32_MAX);
        EXPECT_EQ(LE32At(before, unity), 62u);
        EXPECT_EQ(LE32At(before, unity + 4), 0x40000000u);
        EXPECT_EQ(SaveFieldAt(Holds_InstNote) != UINT32_MAX, c.inst);

        Patch_Record patch;
        ASSERT_EQ(Patch_MakeRootKey(&patch, 69.0), Patch_Done);
        Host_FileId written;
        int reason;
        ASSERT_EQ(Patch_Apply(Path("kept.flac").c_str(), &patch, &written, &reason), Patch_Done);
        Bytes after = ReadFile(Path("kept.flac"));
        ASSERT_EQ(after.size(), before.size());
        for (size_t at : Differences(before, after)) {
            bool inSmpl = at >= unity && at < unity + 8;
            bool inInst = c.inst && (at == SaveFieldAt(Holds_InstNote) ||
                                     at == SaveFieldAt(Holds_InstFineTune));
            EXPECT_TRUE(inSmpl || inInst) << "byte " << at;
        }
        EXPECT_TRUE(Run("flac -t -s '" + Path("kept.flac") + "'")) << "flac tests the file";
        ASSERT_TRUE(Run("flac -d -f -s --keep-foreign-metadata '" + Path("kept.flac") + "' -o '" +
                        Path("back.wav") + "'"));
        Bytes back = ReadFile(Path("back.wav"));
        ASSERT_EQ(back.size(), original.size());
        size_t chunks = original.size();
        for (const WavChunk &chunk : wav.afterData) {
            chunks -= 8 + chunk.body.size();
        }
        std::vector<size_t> changed = Differences(original, back);
        EXPECT_LE(changed.size(), c.inst ? 10u : 8u) << "only the root key's bytes changed";
        for (size_t at : changed) {
            EXPECT_GE(at, chunks) << "byte " << at << " lies before the chunks behind the data";
        }
        ClearInstrument();
        ASSERT_EQ(LoadWAV(Path("back.wav").c_str()), 0);
        EXPECT_EQ(SoundInfo.RootKey, 69);
        EXPECT_LT(SoundInfo.RootCents, 0.01);
        ClearInstrument();
        ASSERT_EQ(LoadWAV(Path("kept.wav").c_str()), 0);
        std::vector<int16_t> sound = Points();
        ClearInstrument();
        ASSERT_EQ(LoadWAV(Path("back.wav").c_str()), 0);
        EXPECT_EQ(Points(), sound) << "the audio is as it was";

        Patch_Record undo = Undoing(patch, written);
        ASSERT_EQ(Patch_Apply(Path("kept.flac").c_str(), &undo, nullptr, &reason), Patch_Done);
        EXPECT_TRUE(ReadFile(Path("kept.flac")) == before) << "every byte restored";
    }
}

// Where no smpl chunk is kept, the root key's block goes into padding: split, or taken whole
// when it is just the block's size; no audio byte moves, and the flac tool reads the file.
TEST_F(Flac, ARootKeyGoesIntoPaddingLargeEnough) {
    if (!HaveFlacTools()) {
        GTEST_SKIP() << "flac is not installed";
    }
    const struct {
        const char *options;
        uint32_t left; // the padding's bytes behind the new block, or UINT32_MAX: taken whole
        bool foreign;
    } cases[] = {
        {"--padding=8192", 8192 - 52, false},
        {"--padding=300 --keep-foreign-metadata", 300 - 52, true},
        {"--padding=52", 0, false},
        {"--padding=48", UINT32_MAX, false},
        {"--padding=48 --keep-foreign-metadata", UINT32_MAX, true},
    };
    Put("tone.wav", BuildWav(ToneWav(16, 1, 5000)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_TRUE(Encode(c.options, "tone.wav", "pad.flac"));
        Load(Path("pad.flac"));
        EXPECT_FALSE(SoundInfo.HasRootKey);
        uint32_t room = PatchSource.Room.At;
        ASSERT_NE(room, 0u);
        Bytes before = ReadFile(Path("pad.flac"));
        Patch_Record patch;
        ASSERT_EQ(Patch_MakeRootKey(&patch, 69.25), Patch_NoChunk);
        ASSERT_EQ(Patch_MakeRootKeyChunk(&patch, 69.25), Patch_Done);
        EXPECT_EQ(patch.AppendCount, 0) << "nothing appended";
        Host_FileId written;
        int reason;
        ASSERT_EQ(Patch_Apply(Path("pad.flac").c_str(), &patch, &written, &reason), Patch_Done);
        Bytes after = ReadFile(Path("pad.flac"));
        ASSERT_EQ(after.size(), before.size());
        for (size_t at : Differences(before, after)) {
            EXPECT_TRUE(at >= room && at < room + Patch_RoomBytes) << "byte " << at;
        }
        EXPECT_TRUE(Run("flac -t -s '" + Path("pad.flac") + "'")) << "flac tests the file";
        EXPECT_TRUE(Run("metaflac --list --block-type=APPLICATION '" + Path("pad.flac") +
                        "' | grep -q 'application ID: 72696666'"));
        std::string padding = "metaflac --list --block-type=PADDING '" + Path("pad.flac") + "'";
        if (c.left == UINT32_MAX) {
            EXPECT_FALSE(Run(padding + " | grep -q PADDING")) << "the padding is taken whole";
        } else {
            EXPECT_TRUE(Run(padding + " | grep -q 'length: " + std::to_string(c.left) + "$'"));
        }
        // Read again: the root key written, and the padding behind it room for no other.
        Load(Path("pad.flac"));
        EXPECT_EQ(SoundInfo.RootKey, 69);
        EXPECT_NEAR(SoundInfo.RootCents, 25.0, 1e-6);
        EXPECT_EQ(SaveFieldAt(Holds_UnityNote), room + 8 + 8 + 12);
        if (c.foreign) {
            ASSERT_TRUE(Run("flac -d -f -s --keep-foreign-metadata '" + Path("pad.flac") +
                            "' -o '" + Path("back.wav") + "'"));
            ClearInstrument();
            ASSERT_EQ(LoadWAV(Path("back.wav").c_str()), 0);
            EXPECT_EQ(SoundInfo.RootKey, 69) << "the WAV decoded holds the smpl chunk";
        }
        Patch_Record undo = Undoing(patch, written);
        ASSERT_EQ(Patch_Apply(Path("pad.flac").c_str(), &undo, nullptr, &reason), Patch_Done);
        EXPECT_TRUE(ReadFile(Path("pad.flac")) == before) << "every byte restored";
    }
}

// Padding too small for the block, or none: nothing to write, and the reason says why.
TEST_F(Flac, WithoutRoomARootKeyIsNotWritten) {
    FlacLayout tone = EncodeFlac(Tone(16, 1, 3000), 1, 16, 22050);
    const struct {
        const char *label;
        std::vector<FlacBlock> blocks;
    } cases[] = {
        {"no padding", {}},
        {"padding of 51 bytes", {MakeFlacPadding(51)}},
        {"padding of 49 bytes", {MakeFlacPadding(49)}},
        {"padding of 0 bytes", {MakeFlacPadding(0)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        FlacLayout layout = tone;
        layout.blocks.insert(layout.blocks.end(), c.blocks.begin(), c.blocks.end());
        Load(Put("small.flac", BuildFlac(layout)));
        EXPECT_EQ(PatchSource.Room.At, 0u);
        Patch_Record patch;
        EXPECT_EQ(Patch_MakeRootKeyChunk(&patch, 60.0), Patch_NoRoom);
        EXPECT_EQ(patch.Count, 0);
        EXPECT_STREQ(Patch_Reason(Patch_NoRoom, 0, Patch_ToReport),
                     "no room for a root key without rewriting the file");
    }
}

// Padding that is not the last block, and a tag before the signature: the block goes where the
// padding was, the flags of last blocks as they were, the offsets counted from the file's start.
TEST_F(Flac, PaddingAmongOtherBlocksAndATagBeforeTheSignature) {
    FlacLayout tone = EncodeFlac(Tone(16, 2, 3000), 2, 16, 22050);
    FlacBlock comment = {FlacVorbisComment, {0, 0, 0, 0, 0, 0, 0, 0}, {}, {}};
    // A tag of 20 bytes behind its 10-byte header (built in place, as g++ -O3 wants).
    Bytes id3(34, 0);
    memcpy(id3.data(), "ID3\x03", 4);
    id3[9] = 20;
    memcpy(id3.data() + 30, "fLaC", 4);
    const struct {
        const char *label;
        Bytes head;
        std::vector<FlacBlock> blocks;
        size_t padding; // its index
    } cases[] = {
        {"padding before a comment", {'f', 'L', 'a', 'C'}, {MakeFlacPadding(90), comment}, 1},
        {"a tag before the signature", id3, {comment, MakeFlacPadding(200)}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        FlacLayout layout = tone;
        layout.head = c.head;
        layout.blocks.insert(layout.blocks.end(), c.blocks.begin(), c.blocks.end());
        Bytes before = BuildFlac(layout);
        std::vector<int16_t> sound;
        Load(Put("among.flac", before));
        sound = Points();
        size_t room = FlacBlockOffset(layout, c.padding);
        ASSERT_EQ(PatchSource.Room.At, room);
        Patch_Record patch;
        ASSERT_EQ(Patch_MakeRootKeyChunk(&patch, 57.5), Patch_Done);
        int reason;
        ASSERT_EQ(Patch_Apply(Path("among.flac").c_str(), &patch, nullptr, &reason), Patch_Done);
        Bytes after = ReadFile(Path("among.flac"));
        bool last = c.padding + 1 == layout.blocks.size();
        EXPECT_EQ(after[room], 2) << "an APPLICATION block, not the last";
        EXPECT_EQ(after[room + 52], last ? 0x81 : 0x01) << "the padding keeps its flag";
        Load(Path("among.flac"));
        EXPECT_EQ(Points(), sound);
        EXPECT_EQ(SoundInfo.RootKey, 57);
        EXPECT_NEAR(SoundInfo.RootCents, 50.0, 1e-6);
        EXPECT_EQ(PatchSource.Room.At, c.padding == 1 ? 0u : room + 52)
            << "what is left is room for no other, or the rest of a large one";
    }
}

// What the smpl chunk of a "riff" block says, as the WAV reader takes it: a chunk cut short
// within its block holds no root key, and a block whose chunk lies about its size is read as far
// as the block goes.
TEST_F(Flac, SmplChunksInBlocksAreReadAsFarAsTheBlockGoes) {
    FlacLayout tone = EncodeFlac(Tone(16, 1, 3000), 1, 16, 22050);
    WavSampler sampler;
    sampler.unityNote = 64;
    sampler.loops = {WavLoop{0, 1, 10, 20, 0, 0}};
    WavChunk whole = MakeSmplChunk(sampler);
    WavChunk cut = whole;
    cut.body.resize(30);
    WavChunk lying = whole;
    lying.size = 10000;
    WavChunk loopless = whole;
    loopless.body.resize(36);
    const struct {
        const char *label;
        WavChunk chunk;
        bool rootKey, loop, rootKeyCut;
    } cases[] = {
        {"whole", whole, true, true, false},
        {"cut short", cut, false, false, true},
        {"lying about its size", lying, true, true, false},
        {"loop beyond the block",
         [&] {
             WavChunk c = loopless;
             c.size = whole.size;
             return c;
         }(),
         true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        FlacLayout layout = tone;
        layout.blocks.push_back(MakeFlacRiff(c.chunk));
        Bytes file = BuildFlac(layout);
        Load(Put("smpl.flac", file));
        EXPECT_EQ(SoundInfo.HasRootKey, c.rootKey);
        EXPECT_EQ(SoundInfo.HasLoop, c.loop);
        EXPECT_EQ(PatchSource.RootKeyCut, c.rootKeyCut);
        if (c.rootKey) {
            EXPECT_EQ(SoundInfo.RootKey, 64);
            EXPECT_EQ(file[SaveFieldAt(Holds_UnityNote)], 64);
        }
        if (c.loop) {
            EXPECT_EQ(SoundInfo.LoopType, SoundLoop_Alternating);
            EXPECT_EQ(SoundInfo.LoopEnd, 20u);
        }
        Patch_Record patch;
        EXPECT_EQ(Patch_MakeRootKey(&patch, 60.0),
                  c.rootKey ? int(Patch_Done) : int(Patch_ChunkCut));
    }
}

// Bad files of every kind: the message, the file closed, nothing held.
TEST_F(Flac, BadFilesAreRefusedWithTheirMessage) {
    FlacLayout tone = EncodeFlac(Tone(16, 1, 3000), 1, 16, 22050);
    auto edited = [&](const std::function<void(FlacLayout &)> &edit) {
        FlacLayout layout = tone;
        edit(layout);
        return BuildFlac(layout);
    };
    // STREAMINFO's rate, channels and bits, and total: bytes 10 to 17 of its body.
    auto info = [&](size_t at, uint8_t value, uint8_t mask) {
        return edited([=](FlacLayout &l) {
            l.blocks[0].body[at] = uint8_t((l.blocks[0].body[at] & ~mask) | (value & mask));
        });
    };
    const struct {
        const char *label;
        Bytes file;
        const char *message;
    } cases[] = {
        {"a WAV file", BuildWav(WavLayout{}), "The FLAC file has not the fLaC signature!"},
        {"the signature alone", {'f', 'L', 'a', 'C'}, "The FLAC file's metadata is cut short!"},
        {"a block longer than the file",
         edited([](FlacLayout &l) { l.blocks[0].length = 5000000; }),
         "The FLAC file's metadata is cut short!"},
        {"no last block", edited([](FlacLayout &l) {
             l.blocks[0].last = false;
             l.frames.clear();
         }),
         "The FLAC file's metadata is cut short!"},
        {"padding first",
         edited([](FlacLayout &l) { l.blocks.insert(l.blocks.begin(), MakeFlacPadding(10)); }),
         "The FLAC file's metadata blocks are not in order!"},
        {"a second STREAMINFO", edited([](FlacLayout &l) { l.blocks.push_back(l.blocks[0]); }),
         "The FLAC file's metadata blocks are not in order!"},
        {"a block of the invalid type", edited([](FlacLayout &l) {
             l.blocks.push_back({127, {}, {}, {}});
         }),
         "The FLAC file's metadata blocks are not in order!"},
        {"a short STREAMINFO", edited([](FlacLayout &l) { l.blocks[0].body.resize(20); }),
         "The FLAC file's STREAMINFO block is cut short!"},
        {"no rate", edited([](FlacLayout &l) {
             l.blocks[0].body[10] = 0;
             l.blocks[0].body[11] = 0;
             l.blocks[0].body[12] &= 0x0F;
         }),
         "The FLAC file's STREAMINFO block names no rate!"},
        {"2 bits a point", edited([](FlacLayout &l) {
             l.blocks[0].body[12] &= 0xFE;
             l.blocks[0].body[13] = uint8_t((l.blocks[0].body[13] & 0x0F) | 0x10);
         }),
         "2-bits FLAC is not supported"},
        {"more points than 32 bits count", info(13, 0x01, 0x0F),
         "The FLAC file holds more points than can be analysed!"},
        {"fewer points told than the frames hold", edited([](FlacLayout &l) {
             memset(&l.blocks[0].body[14], 0, 4);
             l.blocks[0].body[17] = 100;
         }),
         "The FLAC file's frames do not match its STREAMINFO block!"},
        {"stereo told of mono frames", info(12, 0x02, 0x0E),
         "The FLAC file's frames do not match its STREAMINFO block!"},
        {"a damaged frame", edited([](FlacLayout &l) { l.frames[l.frames.size() / 2] ^= 0x55; }),
         "The FLAC file's audio is damaged!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes file = c.file;
        Put("bad.flac", file);
        ClearInstrument();
        ResetUiCalls();
        int result = LoadFLAC(Path("bad.flac").c_str());
        EXPECT_LOAD_FAILED(result, c.message);
        EXPECT_TRUE(ReadFile(Path("bad.flac")) == file) << "the file is left as it was";
    }
    // An empty file, named so.
    ClearInstrument();
    ResetUiCalls();
    InstrumentCause = Cause_None;
    EXPECT_LOAD_FAILED(LoadFLAC(Put("empty.flac", {}).c_str()),
                       "The FLAC file has not the fLaC signature!");
    EXPECT_EQ(InstrumentCause, Cause_Empty);
}

// The sample's buffer is taken once: of STREAMINFO's total, or of the points decoded where the
// total is unknown (or more than the file could hold). Refused, the load says so.
TEST_F(Flac, TheSamplesBufferIsTakenOnceAndItsRefusalIsClear) {
    FlacLayout tone = EncodeFlac(Tone(16, 2, 3000), 2, 16, 22050);
    FlacLayout unknown = tone;
    unknown.blocks[0].body[13] &= 0xF0;
    memset(&unknown.blocks[0].body[14], 0, 4);
    FlacLayout boasting = tone; // claims 2^32 - 1 points in a few kilobytes
    memset(&boasting.blocks[0].body[14], 0xFF, 4);
    const struct {
        const char *label;
        FlacLayout layout;
        size_t bytes; // the one request
        bool cut;
    } cases[] = {
        {"total known", tone, 6000, false},
        {"total unknown", unknown, 6000, false},
        {"total past what the file could hold", boasting, 6000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = Put("alloc.flac", BuildFlac(c.layout));
        SampleAlloc = RecordingAlloc;
        AllocCalls = 0;
        AllocLargest = 0;
        AllocRefuseAt = -1;
        Load(path);
        EXPECT_EQ(AllocCalls, 1);
        EXPECT_EQ(AllocLargest, c.bytes);
        EXPECT_EQ(Instrument.Samples[0].Length, 3000u);
        EXPECT_EQ(SoundInfo.DataCut, c.cut);
        ClearInstrument();
        ResetUiCalls();
        AllocCalls = 0;
        AllocRefuseAt = 0;
        EXPECT_LOAD_FAILED(LoadFLAC(path.c_str()),
                           "Unable to allocate memory for the FLAC sample!");
    }
}

// A file cut short in its frames reads as far as it goes, and says so; bytes behind the last
// frame are no damage.
TEST_F(Flac, FramesCutShortAreReadAndTold) {
    FlacLayout tone = EncodeFlac(Tone(16, 1, 5000), 1, 16, 22050, 1000);
    FlacLayout cut = tone;
    cut.frames.resize(cut.frames.size() * 6 / 10);
    Load(Put("cut.flac", BuildFlac(cut)));
    EXPECT_TRUE(SoundInfo.DataCut);
    EXPECT_EQ(SoundInfo.PointsClaimed, 5000u);
    EXPECT_EQ(SoundInfo.PointsHeld, Instrument.Samples[0].Length);
    EXPECT_EQ(Instrument.Samples[0].Length % 1000, 0u) << "whole frames";
    EXPECT_GE(Instrument.Samples[0].Length, 2000u);
    EXPECT_LT(Instrument.Samples[0].Length, 5000u);
    // An ID3v1 tag behind the last frame, as taggers leave one: the sound whole, nothing cut.
    FlacLayout tagged = tone;
    PutText(tagged.frames, "TAG");
    tagged.frames.resize(tagged.frames.size() + 125, 'x');
    Load(Put("tagged.flac", BuildFlac(tagged)));
    EXPECT_FALSE(SoundInfo.DataCut);
    EXPECT_EQ(Instrument.Samples[0].Length, 5000u);
}

// The rate is never patched: every frame header repeats it under its own CRCs.
TEST_F(Flac, TheRateIsNotPatched) {
    Bytes file = BuildFlac(EncodeFlac(Tone(16, 1, 3000), 1, 16, 22050));
    std::string path = Put("rate.flac", file);
    Load(path);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 21000.5;
    Patch_Record patch;
    EXPECT_EQ(Patch_Make(&patch), Patch_RateInFrames);
    EXPECT_STREQ(Patch_Reason(Patch_RateInFrames, 0, Patch_ToReport),
                 "every FLAC frame header repeats the rate under its own CRCs");
    ResetUiCalls();
    EXPECT_EQ(SaveInstrument(path.c_str()), 1);
    EXPECT_STREQ(InstrumentMessage, "Error opening the FLAC file for writing.");
    EXPECT_STREQ(InstrumentSecondLine, "The rate of a FLAC file cannot be patched.");
    EXPECT_TRUE(ReadFile(path) == file);
    // A rejected tuning writes nothing, as for any file.
    Instrument.Samples[0].Tuned = Tuned_Rejected;
    EXPECT_EQ(Patch_Make(&patch), Patch_Done);
    EXPECT_EQ(patch.Count, 0);
}

// .flac is harmola-tune's: the sample screen's file selector lists what it reads.
TEST_F(Flac, OnlyHarmolaTuneTakesFlacFiles) {
    const struct {
        const char *name;
        bool wide;
        int kind;
    } cases[] = {
        {"a.flac", true, File_FLAC},  {"B.FLAC", true, File_FLAC},
        {"c.Flac", true, File_FLAC},  {"a.flac", false, File_Unknown},
        {"flac", true, File_Unknown}, {"a.fla", true, File_Unknown},
    };
    for (const auto &c : cases) {
        InstrumentWide = c.wide;
        EXPECT_EQ(Instrument_FileKind(c.name), c.kind) << c.name << (c.wide ? " wide" : "");
    }
    std::string path = Put("tone.flac", BuildFlac(EncodeFlac(Tone(16, 1, 3000), 1, 16, 22050)));
    InstrumentWide = false;
    ClearInstrument();
    ResetUiCalls();
    EXPECT_LOAD_FAILED(LoadFLAC(path.c_str()), "Harmola can load only XI or WAV files!");
    InstrumentWide = true;
    ClearInstrument();
    EXPECT_EQ(LoadInstrument(path.c_str()), 0);
    EXPECT_EQ(PatchSource.Kind, File_FLAC);
}

} // namespace
