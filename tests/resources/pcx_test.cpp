// Tests of the PCX picture loaders and the palette loader: runs, headers, short files, messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pc/pc.h"
#include "resources/pcx.h"
#include "tests/resources/files.h"

namespace {

// The characters of the 80 x 25 text screen, row after row.
std::string TextScreen() {
    // Each of the 2000 cells is two bytes, the character first and its attribute second, so only
    // the even bytes are text.
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    std::string text;
    for (int i = 0; i < 2000; i++) {
        // Rows are joined with no line break, so a message that wraps at column 80 is still found
        // as one string.
        text.push_back(static_cast<char>(cells[2 * i]));
    }
    return text;
}

// Every test starts from Pc_Reset, because the message checks search the whole screen and would
// also find text left by an earlier test.
class ResourcesPcx : public ::testing::Test {
  protected:
    void SetUp() override { Pc_Reset(); }
    void ExpectMessage(const std::string &message) {
        EXPECT_NE(TextScreen().find(message), std::string::npos)
            << "expected \"" << message << "\" on the text screen";
    }
    // Two words cover the loaders' messages: the open and allocation errors contain "Errore",
    // while the text for a rejected header contains only "PCX".
    void ExpectNoMessage() {
        const std::string screen = TextScreen();
        EXPECT_EQ(screen.find("Errore"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("PCX"), std::string::npos) << screen;
    }
};

// The screen holds code page 437, where 0x8A is an accented e. The space after the escape ends it,
// since a hex escape takes in every hex digit that follows.
const char NotPcx[] = "Il file non \x8A un PCX, o non ha la codifica adatta, o non ha 256 colori";

// One row of the run table: data is what follows the header, pixels the whole buffer expected from
// it. The name also becomes the name of the temporary file, so it must be valid as one.
struct RunCase {
    const char *name;
    int width, height;
    Bytes data;
    Bytes pixels;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const RunCase &c, std::ostream *out) { *out << c.name; }

class ResourcesPcxRuns : public ResourcesPcx, public ::testing::WithParamInterface<RunCase> {};

// Both loaders decode the same way; Load_Pcx finds the picture at its offset.
TEST_P(ResourcesPcxRuns, DecodeExactlyWidthTimesHeightBytes) {
    const RunCase &c = GetParam();
    Bytes file = PcxHeader(c.width, c.height);
    file.insert(file.end(), c.data.begin(), c.data.end());
    // The filler makes a wrong offset visible: a loader that started at 0 would find 0xC3 where
    // the header's first byte, 10, belongs.
    Bytes atOffset(77 + file.size(), 0xC3);
    std::copy(file.begin(), file.end(), atOffset.begin() + 77);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "Load_Pcx1" : "Load_Pcx");
        uint8_t *picture =
            whole ? Load_Pcx1(WriteTempFile(std::string(c.name) + ".pcx", file).c_str())
                  : Load_Pcx(WriteTempFile(std::string(c.name) + ".res", atOffset).c_str(), 77);
        ASSERT_NE(picture, nullptr);
        // The buffer is exactly width x height bytes: AddressSanitizer sees any write beyond.
        ASSERT_EQ(c.pixels.size(), static_cast<size_t>(c.width * c.height));
        for (size_t i = 0; i < c.pixels.size(); i++) {
            EXPECT_EQ(picture[i], c.pixels[i]) << "byte " << i;
        }
        // The loaders hand over a malloc'd buffer, which the caller must free.
        std::free(picture);
    }
    ExpectNoMessage();
}

// A byte from 0xC0 up is a run: its low six bits are the count and the next byte is the value.
// 0xC5 0x01 gives five 1s, passing from the first line of three into the second. 0xC8 0x03 asks
// for eight pixels but only four fit, so 0x09 is never used. 0xBF is below 0xC0 and stands for
// itself. Pixels for which the data runs out are 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourcesPcxRuns,
    ::testing::Values(RunCase{"c0_stores_nothing", 2, 1, {0xC0, 0xAA, 0x05, 0x06}, {0x05, 0x06}},
                      RunCase{"ff_stores_63", 63, 1, {0xFF, 0x07}, Bytes(63, 0x07)},
                      RunCase{"high_value_by_run_of_one", 2, 1, {0xC1, 0xD5, 0xBF}, {0xD5, 0xBF}},
                      RunCase{"runs_cross_lines", 3, 2, {0xC5, 0x01, 0x02}, {1, 1, 1, 1, 1, 2}},
                      RunCase{"last_run_cut_at_the_end", 4, 1, {0xC8, 0x03, 0x09}, {3, 3, 3, 3}},
                      RunCase{"data_ends_early", 4, 2, {0xC2, 0x07}, {7, 7, 0, 0, 0, 0, 0, 0}},
                      RunCase{"data_ends_inside_a_run", 3, 1, {0x04, 0xC3}, {4, 0, 0}},
                      RunCase{"no_data_at_all", 2, 2, {}, {0, 0, 0, 0}}));

TEST_F(ResourcesPcx, HeaderWithZeroPlanesIsOnePlane) {
    Bytes file = PcxHeader(2, 1);
    // Byte 65 is the plane count. 0 is accepted like 1, while 2 and 3 are rejected in the bad
    // header test.
    file[65] = 0;
    file.insert(file.end(), {0x11, 0x22});
    uint8_t *picture = Load_Pcx(WriteTempFile("planes0.pcx", file).c_str(), 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture[1], 0x22);
    std::free(picture);
}

TEST_F(ResourcesPcx, PictureWithOffsetOrigin) {
    // The bounds are 16-bit words, low byte first. Only the low bytes are changed below, as the
    // high bytes are 0 for a picture this small.
    Bytes file = PcxHeader(3, 1);
    file[4] = 10; // Xmin 10, Xmax 12: three wide
    file[8] = 12;
    file[6] = 5; // Ymin 5, Ymax 5: one high
    file[10] = 5;
    file.insert(file.end(), {1, 2, 3, 4});
    uint8_t *picture = Load_Pcx(WriteTempFile("origin.pcx", file).c_str(), 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture[2], 3);
    std::free(picture);
}

TEST_F(ResourcesPcx, BadHeadersAreRejectedWithTheirMessage) {
    struct Case {
        const char *name;
        int at;
        uint8_t value;
    };
    // Each case spoils one byte of a good header: byte 0 must be 10, byte 2 must be 1, and byte 65
    // must be 0 or 1.
    const Case cases[] = {
        {"manufacturer", 0, 11}, {"encoding", 2, 0}, {"planes", 65, 2}, {"planes", 65, 3}};
    for (const Case &c : cases) {
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(c.name);
            // Without a reset here, the message of the previous round would satisfy the check of
            // this one.
            Pc_Reset();
            Bytes file = PcxHeader(2, 2);
            file[c.at] = c.value;
            // All four pixels are present, so only the changed header byte can be the reason for
            // the rejection.
            file.insert(file.end(), 4, 0x01);
            const std::string path = WriteTempFile("bad.pcx", file);
            EXPECT_EQ(whole ? Load_Pcx1(path.c_str()) : Load_Pcx(path.c_str(), 0), nullptr);
            ExpectMessage(NotPcx);
        }
    }
}

TEST_F(ResourcesPcx, FileShorterThanAHeaderIsNotAPcx) {
    Bytes file = PcxHeader(2, 2);
    // The first 70 bytes still hold every field checked above, the plane count at 65 included, so
    // it is the length alone that fails.
    file.resize(70);
    EXPECT_EQ(Load_Pcx(WriteTempFile("short.pcx", file).c_str(), 0), nullptr);
    ExpectMessage(NotPcx);
    Pc_Reset();
    // Offset 5000 lies beyond the end of the 70 bytes, so no header byte can be read at all.
    EXPECT_EQ(Load_Pcx(WriteTempFile("short.res", file).c_str(), 5000), nullptr);
    ExpectMessage(NotPcx);
}

TEST_F(ResourcesPcx, CrossedBoundsCannotBeAllocated) {
    Bytes file = PcxHeader(1, 1);
    file[4] = 10; // Xmin 10 > Xmax 5
    file[8] = 5;
    EXPECT_EQ(Load_Pcx(WriteTempFile("crossed.pcx", file).c_str(), 0), nullptr);
    // The width is 5 - 10 + 1 = -4 and the height is 1, so the size asked for is -4 bytes.
    ExpectMessage("Errore in allocazione di -4 bytes");
}

TEST_F(ResourcesPcx, MissingFilesAreReportedWithTheirPath) {
    const std::string path = MissingFile();
    EXPECT_EQ(Load_Pcx(path.c_str(), 49988), nullptr);
    ExpectMessage("PCX (Load_Pcx) : Errore in apertura di " + path);
    Pc_Reset();
    EXPECT_EQ(Load_Pcx1(path.c_str()), nullptr);
    ExpectMessage("Errore in apertura del file " + path);
    Pc_Reset();
    uint8_t before[768], after[768];
    // The colour table is copied first to show that a failed load leaves all 256 x 3 bytes as they
    // were.
    Pc_ReadDac(before);
    LoadPcxPalette(path.c_str());
    ExpectMessage("PCX (LoadPcxPalette) : Errore in apertura di " + path);
    Pc_ReadDac(after);
    EXPECT_EQ(std::memcmp(before, after, 768), 0);
}

// Load_Pcx1 reads 5120 bytes at a time: a run byte at the end of one block takes its value from
// the start of the next, and the last, short block ends the data.
TEST_F(ResourcesPcx, BlockReaderJoinsRunsAcrossBlocks) {
    Bytes data;
    Bytes pixels;
    // These values stay below 0xC0, so each is one pixel. After 5119 of them the run byte 0xC5 is
    // the last of the first 5120, and its value 0x33 opens the next block.
    for (int i = 0; i < 5119; i++) {
        data.push_back(static_cast<uint8_t>(i % 0xC0));
        pixels.push_back(static_cast<uint8_t>(i % 0xC0));
    }
    data.insert(data.end(), {0xC5, 0x33});
    pixels.insert(pixels.end(), 5, 0x33);
    // With these the data is 5119 + 2 + 6000 = 11121 bytes: two full blocks and a last one of 881.
    for (int i = 0; i < 6000; i++) {
        data.push_back(static_cast<uint8_t>(i % 0x80));
        pixels.push_back(static_cast<uint8_t>(i % 0x80));
    }
    Bytes file = PcxHeader(static_cast<int>(pixels.size()), 1);
    file.insert(file.end(), data.begin(), data.end());
    uint8_t *picture = Load_Pcx1(WriteTempFile("blocks.pcx", file).c_str());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(std::memcmp(picture, pixels.data(), pixels.size()), 0);
    std::free(picture);
}

TEST_F(ResourcesPcx, PaletteIsShiftedAndWrittenIndexByIndex) {
    Bytes file(300, 0x77); // a picture before it is not looked at
    Bytes palette(768);
    for (int i = 0; i < 768; i++) {
        palette[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // These replace the last five palette bytes, 763 to 767. Shifted right by two, 252 to 255 all
    // become 63 and 3 becomes 0.
    const uint8_t special[] = {255, 254, 253, 252, 3};
    std::memcpy(palette.data() + 768 - 5, special, 5);
    file.insert(file.end(), palette.begin(), palette.end());
    Pc_PortLogClear();
    LoadPcxPalette(WriteTempFile("palette.res", file).c_str());
    uint8_t dac[768];
    Pc_ReadDac(dac);
    for (int i = 0; i < 768; i++) {
        ASSERT_EQ(dac[i], palette[i] >> 2) << "DAC byte " << i;
    }
    EXPECT_EQ(dac[763], 63);
    EXPECT_EQ(dac[764], 63);
    EXPECT_EQ(dac[765], 63);
    EXPECT_EQ(dac[766], 63);
    EXPECT_EQ(dac[767], 0);
    // The log keeps the last 256 writes: colours 192 to 255, each index written anew.
    ASSERT_EQ(Pc_PortLogCount(), 256);
    for (int n = 0; n < 256; n++) {
        const Pc_PortWrite write = Pc_PortLogEntry(n);
        // Four writes make one colour: its index to port 0x3C8, then red, green and blue to 0x3C9.
        // Entry 5, for example, is colour 193 and its red, palette byte 3 * 193 + 1 - 1 = 579.
        const int colour = 192 + n / 4;
        if (n % 4 == 0) {
            EXPECT_EQ(write.port, 0x3C8);
            EXPECT_EQ(write.value, colour);
        } else {
            EXPECT_EQ(write.port, 0x3C9);
            EXPECT_EQ(write.value, palette[3 * colour + n % 4 - 1] >> 2);
        }
    }
    ExpectNoMessage();
}

TEST_F(ResourcesPcx, FileShorterThanAPaletteLeavesTheColourTable) {
    uint8_t before[768], after[768];
    Pc_ReadDac(before);
    Pc_PortLogClear();
    LoadPcxPalette(WriteTempFile("tiny.res", Bytes(500, 0xFF)).c_str());
    Pc_ReadDac(after);
    EXPECT_EQ(std::memcmp(before, after, 768), 0);
    // An empty log is the stronger check: writing the old values back would pass the comparison
    // above but not this.
    EXPECT_EQ(Pc_PortLogCount(), 0);
}

} // namespace
