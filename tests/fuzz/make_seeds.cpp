// Seed corpus of the WAV, XI, AIFF and FLAC file fuzzers and of the bank readers, made by the
// test builders. Usage: instrument_fuzz_seeds DIR (writes DIR/wav/*, DIR/xi/*, DIR/aiff/*,
// DIR/flac/*, DIR/xm/*.xm, DIR/mod/*, DIR/s3m/*, DIR/sf2/*.sf2 and DIR/it/*.it, *.iti, *.its).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/flac_files.h"
#include "tests/support/it_files.h"
#include "tests/support/mod_files.h"
#include "tests/support/modules.h"
#include "tests/support/s3m_files.h"
#include "tests/support/sample_files.h"
#include "tests/support/sf2_files.h"

namespace {

// Builds small sample and module files and writes them as a starting corpus, one directory a
// format. The seed functions fill layout structs, often by copying a plain one and changing a
// detail, and the test builders turn these into bytes. Beside well-formed files there are ones
// with false sizes, wrong counts or missing ends. main passes each list to a writer, which numbers
// the files from seed-0. The bytes made here stand in for points: 11, 48, 85 and so on modulo 256,
// and since 37 is odd all 256 values come before one repeats.
Bytes Ramp(size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; i++) {
        bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
    }
    return bytes;
}

std::vector<Bytes> WavSeeds() {
    std::vector<Bytes> seeds;
    WavLayout plain;
    plain.data = Ramp(64);
    seeds.push_back(BuildWav(plain));

    WavLayout wide = plain;
    wide.bits = 16;
    // 65 bytes make 32 points of 16 bits and one byte over; the fact chunk below says 32.
    wide.data = Ramp(65);
    wide.beforeData.push_back(MakeChunk("LIST", Ramp(12)));
    wide.beforeData.push_back(MakeChunk("fact", {32, 0, 0, 0}));
    seeds.push_back(BuildWav(wide));

    WavLayout odd = plain;
    // Built by hand to state a size of 3 while storing 4 bytes, the last being the pad byte that
    // RIFF puts after an odd chunk.
    odd.beforeData.push_back(WavChunk{"LIST", 3, {'a', 'b', 'c', 0}});
    seeds.push_back(BuildWav(odd));

    WavLayout extended = plain;
    // The 16 usual bytes plus a 2-byte extension size of 0.
    extended.formatSize = 18;
    extended.formatExtra = {0, 0};
    seeds.push_back(BuildWav(extended));

    WavLayout lying = wide;
    // Claims almost 4 GiB where 65 bytes follow, so adding this size to an offset can overflow 32
    // bits.
    lying.dataSize = 0xFFFFFFF0u;
    seeds.push_back(BuildWav(lying));

    // Puts WAVE at byte 20 of the head, where a plain RIFF file has it at byte 8.
    Bytes head;
    PutText(head, "RIFF");
    Put32(head, 4);
    PutText(head, "JUNK");
    Put32(head, 0);
    Put32(head, 100);
    PutText(head, "WAVE");
    WavLayout walked = plain;
    walked.head = head;
    seeds.push_back(BuildWav(walked));

    WavLayout stereo = plain;
    stereo.channels = 2;
    seeds.push_back(BuildWav(stereo));
    WavLayout floating = plain;
    // Tag 3 is IEEE float; the 64 bytes make 16 points of 32 bits.
    floating.formatTag = 3;
    floating.bits = 32;
    seeds.push_back(BuildWav(floating));
    WavLayout junkFirst = plain;
    // Here a chunk stands before the format chunk, so a reader that expects the format at a fixed
    // place misses it.
    junkFirst.beforeFormat.push_back(MakeChunk("JUNK", Ramp(4)));
    seeds.push_back(BuildWav(junkFirst));
    WavLayout empty = plain;
    // Leaves a data chunk with no points.
    empty.data.clear();
    seeds.push_back(BuildWav(empty));

    // The chunks as RIFF lays them out, and harmola-tune's formats.
    WavLayout riff = wide;
    // States 5 and stores 6, pad byte included, as the LIST chunk below states 3 and stores 4.
    riff.beforeFormat.push_back(WavChunk{"bext", 5, {1, 2, 3, 4, 5, 0}});
    riff.formatSize = 18;
    riff.formatExtra = {0, 0};
    riff.beforeData.push_back(WavChunk{"LIST", 3, {'a', 'b', 'c', 0}});
    seeds.push_back(BuildWav(riff));
    struct Wide {
        uint16_t tag;
        uint16_t bits;
        uint16_t channels;
        bool extensible;
    };
    // Tag 1 is integer PCM, 3 is float and 2 is MS ADPCM, which here comes without the predictor
    // pairs that the block seeds below carry.
    const Wide formats[] = {{1, 16, 1, true}, {1, 24, 1, false}, {1, 24, 2, true},
                            {1, 32, 6, true}, {3, 32, 1, false}, {3, 64, 2, false},
                            {3, 32, 8, true}, {1, 8, 2, false},  {2, 4, 1, false}};
    for (const Wide &format : formats) {
        WavLayout layout = plain;
        layout.formatTag = format.tag;
        layout.bits = format.bits;
        layout.channels = format.channels;
        // 96 bytes hold whole frames of each PCM and float format in the table: 24-bit stereo
        // takes 6 bytes a frame, so 16 frames, and 8 channels of 32 bits take 32 bytes, so 3.
        layout.data = Ramp(96);
        if (format.extensible) {
            // The tag is handed on because an extensible format chunk keeps the real one in its
            // subformat.
            MakeExtensible(layout, format.tag);
        }
        seeds.push_back(BuildWav(layout));
    }
    WavLayout misaligned = plain;
    misaligned.bits = 24;
    misaligned.channels = 2;
    // A 24-bit stereo frame takes 6 bytes, but the format chunk says 4.
    misaligned.blockAlign = 4;
    seeds.push_back(BuildWav(misaligned));

    // An inst chunk beside smpl, and one cut short.
    WavLayout inst = plain;
    inst.afterData.push_back(MakeChunk("inst", {61, uint8_t(-20), 0, 0, 127, 1, 127, 0}));
    seeds.push_back(BuildWav(inst));
    // Takes the place of the whole inst chunk; states 7 bytes and holds 2.
    inst.afterData.back() = WavChunk{"inst", 7, {61, 30}};
    seeds.push_back(BuildWav(inst));

    // Companded points, and ADPCM blocks as their format chunks describe them: whole, a last
    // one cut short, and MS ADPCM's predictor pairs.
    for (uint16_t tag : {6, 7}) {
        for (uint16_t channels : {1, 2}) {
            WavLayout layout = plain;
            // Tag 6 is A-law and 7 is mu-law, both with one byte a point.
            layout.formatTag = tag;
            layout.channels = channels;
            layout.data = Ramp(96);
            seeds.push_back(BuildWav(layout));
        }
    }
    struct Blocks {
        uint16_t tag;
        uint16_t channels;
        uint16_t align;
        uint16_t perBlock;
        size_t data;
    };
    // Points a block follow from its size. IMA mono: 36 bytes less a 4-byte header leave 32, so 64
    // nibbles and the header's point make 65. MS mono: 32 less 7 leave 25, so 50 nibbles and the
    // header's 2 points make 52. Stereo has a header for each channel and shares the nibbles: 33
    // and 28. The 13 and 17 bytes over are the cut-short last blocks.
    const Blocks blocks[] = {{0x11, 1, 36, 65, 36 * 3},
                             {0x11, 2, 40, 33, 40 * 2 + 13},
                             {2, 1, 32, 52, 32 * 3},
                             {2, 2, 40, 28, 40 * 2 + 17}};
    for (const Blocks &b : blocks) {
        WavLayout layout = plain;
        layout.formatTag = b.tag;
        layout.bits = 4;
        layout.channels = b.channels;
        layout.blockAlign = b.align;
        layout.data = Ramp(b.data);
        Bytes extra;
        // The extension's size after this field: 2 bytes for IMA's points a block; for MS ADPCM 2,
        // 2 for the number of pairs and 7 * 4 for the pairs, 32 in all.
        Put16(extra, uint16_t(b.tag == 2 ? 32 : 2));
        Put16(extra, b.perBlock);
        if (b.tag == 2) {
            const int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                         {240, 0}, {460, -208}, {392, -232}};
            Put16(extra, 7);
            for (const auto &pair : pairs) {
                // The pairs are signed and keep their two's complement bits, so -256 is stored as
                // 0xFF00.
                Put16(extra, uint16_t(pair[0]));
                Put16(extra, uint16_t(pair[1]));
            }
        }
        // extra includes the 2-byte size field itself, so this gives 20 for IMA and 50 for MS
        // ADPCM.
        layout.formatSize = uint32_t(16 + extra.size());
        layout.formatExtra = extra;
        // The count of 40 disagrees with the blocks, which hold 3 * 65 = 195 points in the first
        // seed.
        layout.beforeData.push_back(MakeChunk("fact", {40, 0, 0, 0}));
        seeds.push_back(BuildWav(layout));
    }

    // The smpl chunk: a loop, and one declaring more loops than it holds.
    WavSampler sampler;
    sampler.unityNote = 69;
    // The fraction is in parts of 2^32 of a semitone, so this is half of one, 50 cents.
    sampler.pitchFraction = 0x80000000u;
    WavLoop loop;
    // Type 1 is a loop played forward and backward.
    loop.type = 1;
    loop.start = 4;
    loop.end = 40;
    sampler.loops = {loop, loop};
    WavLayout looped = plain;
    looped.afterData.push_back(MakeSmplChunk(sampler));
    seeds.push_back(BuildWav(looped));
    // Says 3 loops while the chunk still stores 2.
    sampler.loopCount = 3;
    looped.afterData = {MakeSmplChunk(sampler)};
    MakeExtensible(looped, 1);
    looped.bits = 8;
    seeds.push_back(BuildWav(looped));
    return seeds;
}

// Sizes and loop values are in bytes and are not checked against each other, so a caller can ask
// for sounds that do not fit together.
XiSampleLayout XiSample(uint8_t type, size_t bytes, uint32_t loopStart, uint32_t loopLength) {
    XiSampleLayout sample;
    sample.type = type;
    sample.data = Ramp(bytes);
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    sample.finetune = -17;
    sample.relNote = 5;
    sample.name = "seed sample";
    return sample;
}

std::vector<Bytes> XiSeeds() {
    std::vector<Bytes> seeds;
    XiLayout none;
    seeds.push_back(BuildXi(none));

    XiLayout mixed;
    // Three cases in one file: 8-bit with a forward loop; 16-bit (0x10) with a ping-pong loop and
    // 33 bytes, which leaves half a point over; and a sample with no data.
    mixed.samples = {XiSample(0x01, 40, 4, 20), XiSample(0x12, 33, 2, 10), XiSample(0, 0, 0, 0)};
    seeds.push_back(BuildXi(mixed));

    XiLayout lying = mixed;
    // The stated length changes but the 40 bytes of data stay.
    lying.samples[0].length = 0xFFFFFFFFu;
    seeds.push_back(BuildXi(lying));

    XiLayout full;
    // 16 samples are the most that CheckLoad accepts. Their types run from 0 to 15, so the low
    // four bits come in every combination and the 16-bit flag 0x10 stays clear.
    for (int i = 0; i < 16; i++) {
        full.samples.push_back(XiSample(static_cast<uint8_t>(i), 3, 0, 1));
    }
    seeds.push_back(BuildXi(full));

    XiLayout tooMany = full;
    // The header counts one sample more than is stored.
    tooMany.sampleCount = 17;
    seeds.push_back(BuildXi(tooMany));

    Bytes truncated = BuildXi(mixed);
    // Takes 20 bytes off the end and leaves the sizes in the headers as they were.
    truncated.resize(truncated.size() - 20);
    seeds.push_back(truncated);
    return seeds;
}

AiffLayout AiffSound(uint16_t bits, uint16_t channels, const char *compression, size_t bytes) {
    AiffCommon common;
    common.bits = bits;
    common.channels = channels;
    // Points take whole bytes, so 12 bits count as 2: 96 bytes of 12-bit mono make 48 frames, and
    // of 24-bit stereo 96 / 6 = 16.
    common.frames = static_cast<uint32_t>(bytes / (channels * ((bits + 7u) / 8u)));
    AiffLayout layout;
    // With a compression the file is AIFF-C and FVER comes first. COMM is then chunk 1 and SSND
    // chunk 2, otherwise 0 and 1; callers that replace chunks by index rely on this.
    if (compression != nullptr) {
        common.compression = compression;
        common.compressionName = "seed";
        layout.formType = "AIFC";
        layout.chunks.push_back(MakeChunk("FVER", {0xA2, 0x80, 0x51, 0x40}));
    }
    layout.chunks.push_back(MakeCommChunk(common));
    layout.chunks.push_back(MakeSsndChunk(Ramp(bytes)));
    return layout;
}

std::vector<Bytes> AiffSeeds() {
    std::vector<Bytes> seeds;
    struct Format {
        uint16_t bits;
        uint16_t channels;
        const char *compression;
    };
    const Format formats[] = {{8, 1, nullptr},  {16, 1, nullptr}, {24, 2, nullptr},
                              {32, 6, nullptr}, {12, 1, nullptr}, {16, 2, "NONE"},
                              {16, 1, "sowt"},  {24, 8, "sowt"},  {32, 1, "fl32"},
                              {64, 2, "fl64"},  {8, 1, "ulaw"},   {16, 1, "ima4"}};
    for (const Format &format : formats) {
        // The frame count is worked out as for plain points, also for ima4, which gets 48 although
        // 96 bytes hold just two of its 34-byte packets.
        seeds.push_back(BuildAiff(AiffSound(format.bits, format.channels, format.compression, 96)));
    }

    // Chunks in another order, odd ones with their pad bytes, an SSND offset.
    AiffLayout odd = AiffSound(16, 1, nullptr, 40);
    odd.chunks[1] = MakeSsndChunk(Ramp(40), 3, 4);
    odd.chunks.insert(odd.chunks.begin(), MakeChunk("NAME", {'a', 'b', 'c'}));
    // After the insertion the order is NAME, COMM, SSND; the swap puts the points before the chunk
    // that describes them.
    std::swap(odd.chunks[1], odd.chunks[2]);
    seeds.push_back(BuildAiff(odd));

    // A sustain loop and base note, and one whose marker count lies.
    AiffInstrument instrument;
    instrument.baseNote = 69;
    instrument.detune = -12;
    instrument.sustainMode = 2;
    // These are marker ids, not positions: marker 1 lies at frame 4 and marker 2 at 40, within the
    // 48 frames.
    instrument.sustainBegin = 1;
    instrument.sustainEnd = 2;
    AiffLayout looped = AiffSound(16, 1, nullptr, 96);
    looped.chunks.push_back(MakeInstChunk(instrument));
    looped.chunks.push_back(MakeMarkChunk({{1, 4, "begin"}, {2, 40, "end"}}));
    seeds.push_back(BuildAiff(looped));
    // Stores the markers in reverse order, so they have to be found by id, and says 9 where 2
    // follow.
    looped.chunks.back() = MakeMarkChunk({{2, 40, ""}, {1, 4, "x"}}, 9);
    seeds.push_back(BuildAiff(looped));

    // Lying sizes and frame counts, and rates that are no rates.
    AiffLayout lying = AiffSound(24, 1, nullptr, 30);
    // Chunk 1 is SSND, as there is no compression. The form size of 4 covers just the form type.
    lying.chunks[1].size = 0xFFFFFFF0u;
    lying.formSize = 4;
    seeds.push_back(BuildAiff(lying));
    AiffLayout counted = AiffSound(16, 2, "NONE", 32);
    // Chunk 1 is COMM here, since FVER comes before it. It claims 0xFFFFFFFF frames where 32 bytes
    // hold 8, and multiplying that count by the frame size overflows 32 bits.
    counted.chunks[1] = MakeCommChunk([] {
        AiffCommon common;
        common.channels = 2;
        common.frames = 0xFFFFFFFFu;
        common.compression = "NONE";
        return common;
    }());
    seeds.push_back(BuildAiff(counted));
    const Bytes rates[] = {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0},
                           {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0},
                           {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0},
                           {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const Bytes &rate : rates) {
        AiffCommon common;
        common.frames = 8;
        common.rateBytes = rate;
        AiffLayout layout = AiffSound(16, 1, nullptr, 16);
        // Replaces COMM, which is chunk 0 without a compression, and leaves the 16 bytes of points
        // alone.
        layout.chunks[0] = MakeCommChunk(common);
        seeds.push_back(BuildAiff(layout));
    }
    AiffLayout empty = AiffSound(16, 1, nullptr, 0);
    // Takes SSND away, leaving a COMM chunk that says 0 frames.
    empty.chunks.pop_back();
    seeds.push_back(BuildAiff(empty));
    return seeds;
}

// Modules of every signature, Soundtracker's, and the odd layouts: small samples, loops.
std::vector<Bytes> ModSeeds() {
    std::vector<Bytes> seeds;
    ModSample sample;
    sample.name = "tone";
    sample.points = ModPoints8(ModTone(440, 8287, 48));
    // A MOD finetune is a signed 4-bit value, so 0x0D is -3.
    sample.finetune = 0x0D;
    sample.loopStart = 4;
    sample.loopLength = 8;
    for (const char *tag : {"M.K.", "M!K!", "FLT4", "FLT8", "6CHN", "12CH", ""}) {
        ModLayout layout;
        layout.tag = tag;
        std::string name = tag;
        // Tags without a case of their own, the empty one included, get 4 channels.
        layout.channels = name == "6CHN" ? 6 : name == "12CH" ? 12 : name == "FLT8" ? 8 : 4;
        // The empty middle slot checks that the third sample's points are looked for right after
        // the first's.
        layout.samples = {sample, ModSample{}, sample};
        // With no tag the file is a Soundtracker module, from before finetune, so the field stays
        // 0.
        if (name.empty()) {
            layout.samples[0].finetune = 0;
            layout.samples[2].finetune = 0;
        }
        seeds.push_back(BuildMod(layout));
    }
    ModLayout lying;
    lying.samples = {sample};
    // 60000 words claim 120000 bytes, far more than the short tone stored.
    lying.samples[0].lengthWords = 60000;
    seeds.push_back(BuildMod(lying));
    return seeds;
}

// Modules with every kind of slot: 8- and 16-bit, stereo, signed and unsigned, AdLib, empty.
std::vector<Bytes> S3mSeeds() {
    std::vector<Bytes> seeds;
    for (uint16_t format : {1, 2}) {
        S3mLayout layout;
        layout.format = format;
        S3mSample narrow;
        narrow.name = "narrow";
        narrow.points = S3mPoints(ModTone(440, 8363, 40), true);
        narrow.loop = true;
        narrow.loopStart = 5;
        narrow.loopEnd = 30;
        // Copies the loop from 5 to 30 as well, which lies within its own 40 points.
        S3mSample wide = narrow;
        wide.wide = true;
        wide.points = S3mPoints(ModTone(440, 8363, 40), false);
        wide.c2spd = 0x12345678;
        S3mSample stereo = narrow;
        // Both channels have the same points, so their lengths agree.
        stereo.right = narrow.points;
        S3mSample adlib;
        adlib.type = 2;
        S3mSample empty;
        empty.type = 0;
        // The empty and AdLib slots stand between sampled ones, so a reader that skips them must
        // still number the rest rightly.
        layout.samples = {narrow, empty, wide, adlib, stereo};
        seeds.push_back(BuildS3m(layout));
        // Builds the same module again with just the order of the headers changed.
        layout.headersBackwards = true;
        seeds.push_back(BuildS3m(layout));
    }
    return seeds;
}

// Short FLAC files of many small frames: depths, channel counts, the smpl and inst chunks that
// "riff" blocks keep, padding a root key fits, a tag before the signature, frames cut short.
std::vector<Bytes> FlacSeeds() {
    auto points = [](int bits, int channels, int frames) {
        std::vector<int32_t> out;
        // A third of full scale: 10922 for 16 bits and 2 for 4 bits. The factor below runs from
        // -50 to 50, so points stay within the peak, and even at 24 bits the product, about 140
        // million, fits an int32_t.
        int32_t peak = int32_t((1u << (bits - 1)) / 3);
        for (int i = 0; i < frames * channels; i++) {
            out.push_back((i * 37 % 101 - 50) * peak / 50);
        }
        return out;
    };
    std::vector<Bytes> seeds;
    WavSampler sampler;
    sampler.loops = {WavLoop{0, 0, 10, 90, 0, 0}};
    // 200 points in blocks of 64 make three full frames and a last one of 8, so the short final
    // frame is covered too.
    FlacLayout kept = EncodeFlac(points(16, 1, 200), 1, 16, 22050, 64);
    kept.blocks.push_back(MakeFlacRiff(MakeSmplChunk(sampler)));
    kept.blocks.push_back(MakeFlacRiff(MakeChunk("inst", {60, 0, 0, 0, 127, 1, 127})));
    kept.blocks.push_back(MakeFlacPadding(60));
    seeds.push_back(BuildFlac(kept));
    FlacLayout whole = EncodeFlac(points(24, 2, 100), 2, 24, 44100, 32);
    whole.blocks.push_back(MakeFlacPadding(48));
    seeds.push_back(BuildFlac(whole));
    seeds.push_back(BuildFlac(EncodeFlac(points(8, 3, 50), 3, 8, 8000, 16)));
    seeds.push_back(BuildFlac(EncodeFlac(points(4, 1, 50), 1, 4, 8000, 16)));
    seeds.push_back(BuildFlac(EncodeFlac(points(12, 8, 20), 8, 12, 96000, 16)));
    FlacLayout tagged = EncodeFlac(points(16, 2, 60), 2, 16, 22050, 16);
    tagged.head = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 'f', 'L', 'a', 'C'};
    seeds.push_back(BuildFlac(tagged));
    FlacLayout cut = EncodeFlac(points(16, 1, 200), 1, 16, 22050, 64);
    // Halves the frame bytes alone; the metadata blocks stay as encoded, and the cut may fall
    // inside a frame.
    cut.frames.resize(cut.frames.size() / 2);
    seeds.push_back(BuildFlac(cut));
    return seeds;
}

// Small banks: mono with a loop and overriding zones, a stereo pair, 24-bit, SF3 with a Vorbis
// sample, a global zone, a ROM sample.
std::vector<Bytes> Sf2Seeds() {
    std::vector<Bytes> seeds;
    Sf2Bank plain;
    Sf2Sample tone;
    tone.points = Sf2Tone(440, 22050, 300);
    tone.loopStart = 50;
    tone.loopEnd = 250;
    plain.samples.push_back(tone);
    Sf2Instrument inst;
    // A first zone that names no sample is a global zone: its values hold for the zones after it
    // unless they set their own. The first sample zone thus keeps the fine tune of 3, while the
    // second replaces it with -8.
    inst.zones.push_back({{Sf2_CoarseTune, 1}, {Sf2_FineTune, 3}});
    // The key range packs the low key in the low byte and the high key in the next, so this is
    // keys 0 to 60.
    inst.zones.push_back(
        Sf2SampleZone(0, {{Sf2_KeyRange, 0 | 60 << 8}, {Sf2_RootKey, 57}, {Sf2_SampleModes, 1}}));
    inst.zones.push_back(Sf2SampleZone(0, {{Sf2_ScaleTuning, 0}, {Sf2_FineTune, -8}}));
    plain.instruments.push_back(inst);
    seeds.push_back(BuildSf2(plain));

    Sf2Bank stereo = plain;
    // Type 4 is a left and 2 a right channel. Each links to the other by index, so samples 0 and 1
    // make a pair.
    stereo.samples[0].type = 4;
    stereo.samples[0].link = 1;
    stereo.samples.push_back(stereo.samples[0]);
    stereo.samples[1].type = 2;
    stereo.samples[1].link = 0;
    Sf2Sample rom = tone;
    // The ROM flag 0x8000 with the mono type 1; the points of such a sample are not in the file.
    rom.type = 0x8001;
    stereo.samples.push_back(rom);
    seeds.push_back(BuildSf2(stereo));

    Sf2Bank wide = plain;
    wide.sm24 = true;
    // One low byte for each of the tone's 300 points, which extends them to 24 bits.
    wide.samples[0].low.assign(300, 0x81);
    seeds.push_back(BuildSf2(wide));

    Sf2Bank vorbis = plain;
    vorbis.major = 3;
    vorbis.samples[0].vorbis = Sf2Vorbis(Sf2Tone(440, 22050, 2000), 22050);
    // The flag 0x10 marks compressed data, with the mono type 1. The plain tone added next puts
    // both storage forms in one bank.
    vorbis.samples[0].type = 0x11;
    vorbis.samples.push_back(tone);
    seeds.push_back(BuildSf2(vorbis));
    return seeds;
}

// Stops at the first file it cannot write, leaving the earlier ones in place; an empty list
// succeeds. The files get no ending, unlike those of WriteBanks.
bool WriteAll(const std::filesystem::path &dir, const std::vector<Bytes> &seeds) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (size_t i = 0; i < seeds.size(); i++) {
        std::string path = (dir / ("seed-" + std::to_string(i))).string();
        if (!WriteFile(path, seeds[i])) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

// XM modules: the plain layout, odd ones, and sizes that lie. Named .xm, which the bank
// readers go by.
std::vector<Bytes> XmSeeds() {
    std::vector<Bytes> seeds;
    // The plain module has two equal instruments around one without samples, so instruments[2]
    // below is the last one.
    XmInstrumentLayout pair;
    XmSampleLayout eight;
    eight.data = Ramp(40);
    eight.loopLength = 20;
    eight.type = 1;
    eight.relNote = 5;
    XmSampleLayout sixteen = eight;
    sixteen.data = Ramp(64);
    // 0x10 marks 16-bit points and 2 a ping-pong loop, where the 8-bit sample's 1 is a forward
    // loop.
    sixteen.type = 0x12;
    sixteen.finetune = -40;
    pair.samples = {eight, sixteen};
    XmInstrumentLayout none;
    XmLayout plain;
    XmPatternLayout pattern;
    // In a packed pattern 0x80 is a note with no fields after it, so these are 8 empty notes of
    // one byte each.
    pattern.packed = Bytes(8, 0x80);
    plain.patterns = {pattern};
    plain.instruments = {pair, none, pair};
    seeds.push_back(BuildXm(plain));
    XmLayout odd = plain;
    // These header sizes differ from the usual 276, 40 and 263 bytes, so a reader must step by the
    // size a header states and not by a fixed one.
    odd.headerSize = 290;
    odd.patterns[0].headerLength = 12;
    odd.instruments[0].sampleHeaderSize = 48;
    odd.instruments[2].size = 280;
    seeds.push_back(BuildXm(odd));
    XmLayout adpcm = plain;
    // 0xAD in the reserved byte marks 4-bit ADPCM. Its 48 points take a table of 16 bytes and 48 /
    // 2 = 24 bytes of nibbles, which are the 40 bytes stored.
    adpcm.instruments[0].samples[0].reserved = 0xAD;
    adpcm.instruments[0].samples[0].length = 48;
    seeds.push_back(BuildXm(adpcm));
    XmLayout lying = plain;
    // The last sample of the module claims almost 2 GiB, and the header counts 3 patterns where 1
    // is stored.
    lying.instruments[2].samples[1].length = 0x7FFFFFF0u;
    lying.patternCount = 3;
    seeds.push_back(BuildXm(lying));
    return seeds;
}

// Short samples of every kind, so that the fuzzer reaches the unpacking with few bytes.
ItSample ItSeedSample(bool sixteen, bool stereo, ItPacking packing, bool fixedWidth) {
    ItSample sample;
    sample.sixteen = sixteen;
    sample.stereo = stereo;
    sample.packing = packing;
    sample.fixedWidth = fixedWidth;
    // 0x10 turns the loop on and 0x40 makes it ping-pong.
    sample.loopFlags = 0x10 | 0x40;
    sample.loopBegin = 2;
    sample.loopEnd = 20;
    // Stereo has 24 points a channel, so the loop's end at 20 lies within both.
    for (int i = 0; i < (stereo ? 48 : 24); i++) {
        // Values run from -14 to 14, and each seventh is multiplied by 9, so at most 126 in size:
        // the same points fit 8 bits and still mix small steps with jumps.
        sample.points.push_back(int16_t((i * 37 % 29 - 14) * (i % 7 == 0 ? 9 : 1)));
    }
    return sample;
}

// Impulse Tracker seeds, each with the ending of its kind.
bool WriteIt(const std::filesystem::path &dir) {
    std::vector<std::pair<std::string, Bytes>> seeds;
    // Order matters, as the seeds below pick by index: 0 and 1 are plain, 2 and 3 packed as 2.14,
    // 4 and 5 as 2.15, each 8-bit and then 16-bit; 6 and 7 are stereo.
    std::vector<ItSample> kinds;
    for (ItPacking packing : {ItPlain, ItPack214, ItPack215}) {
        for (bool sixteen : {false, true}) {
            kinds.push_back(ItSeedSample(sixteen, false, packing, false));
        }
    }
    kinds.push_back(ItSeedSample(false, true, ItPlain, false));
    kinds.push_back(ItSeedSample(true, true, ItPack215, true));
    for (const ItSample &sample : kinds) {
        seeds.push_back({".its", BuildIts(sample)});
    }
    ItModule module;
    module.samples = {kinds[0], kinds[3], kinds[4]};
    // The middle slot is left out, and the instrument below names samples 1 and 3, counted from 1,
    // which are the two present.
    module.samples[1].present = false;
    module.headerOrder = {2, 0, 1};
    module.instruments.push_back({"seed", {1, 3}});
    module.rowsPerNote = 2;
    seeds.push_back({".it", BuildIt(module)});
    seeds.push_back({".iti", BuildIti({"seed", {}}, {kinds[1], kinds[5]})});
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (size_t i = 0; i < seeds.size(); i++) {
        // One count runs across the endings: seed-0.its to seed-7.its, then seed-8.it and
        // seed-9.iti.
        std::string name = "seed-" + std::to_string(i) + seeds[i].first;
        if (!WriteFile((dir / name).string(), seeds[i].second)) {
            return false;
        }
    }
    return true;
}

// A bank reader's seeds, named with its ending (".xm"), which the replay goes by.
bool WriteBanks(const std::filesystem::path &dir, const std::vector<Bytes> &seeds,
                const char *ending) {
    // Passing an error code keeps create_directories from throwing.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (size_t i = 0; i < seeds.size(); i++) {
        if (!WriteFile((dir / ("seed-" + std::to_string(i) + ending)).string(), seeds[i])) {
            return false;
        }
    }
    return true;
}

// Exits with 0 when every seed is written, 1 when a write fails and 2 on wrong usage. The && chain
// stops at the first failure, so the directories after it are not written.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    return WriteAll(dir / "wav", WavSeeds()) && WriteAll(dir / "xi", XiSeeds()) &&
                   WriteAll(dir / "aiff", AiffSeeds()) && WriteAll(dir / "flac", FlacSeeds()) &&
                   WriteBanks(dir / "xm", XmSeeds(), ".xm") && WriteAll(dir / "mod", ModSeeds()) &&
                   WriteAll(dir / "s3m", S3mSeeds()) &&
                   WriteBanks(dir / "sf2", Sf2Seeds(), ".sf2") && WriteIt(dir / "it")
               ? 0
               : 1;
}
