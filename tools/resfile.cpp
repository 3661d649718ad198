// Builds the resource file harmola.res (text font, pointer font, background picture, palette)
// from the text art in assets/, and a picture of the sample screen for the documentation.
//
// usage: harmola_resfile ASSETS_DIR OUTPUT.res [SCREEN.png [DRAWN.bin]]
// DRAWN.bin, for the tests, holds what was drawn before encoding: the 640 x 480 picture, then
// for each glyph of the text font and then of the pointer font its width, its height and its
// cell's pixels (8 x 10 and 10 x 18 bytes).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "platform/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "resources/pcx.h"
#include "resources/zft.h"

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;
constexpr int ScreenBytes = ScreenWidth * ScreenHeight;
constexpr int TextFontOffset = 0;
constexpr int TextFontSize = 3362;
constexpr int PointerFontOffset = 3362;
constexpr int PointerFontSize = 46626;
constexpr int PictureOffset = 49988;
constexpr int TextCellWidth = 8;
constexpr int TextCellHeight = 10;
constexpr int TextGlyphRows = 8;
constexpr int BlankAdvance = 6;
constexpr int PointerCellWidth = 10;
constexpr int PointerCellHeight = 18;

// ---------------------------------------------------------------------------------------------
// Reading the assets
// ---------------------------------------------------------------------------------------------

__attribute__((format(printf, 1, 2), noreturn)) static void Fail(const char *format, ...) {
    std::fprintf(stderr, "harmola_resfile: ");
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

struct TextFile {
    char path[1100];
    char **lines;
    int count;
};

static TextFile ReadLines(const char *directory, const char *name) {
    TextFile text = {};
    std::snprintf(text.path, sizeof text.path, "%s/%s", directory, name);
    FILE *file = std::fopen(text.path, "rb");
    if (file == nullptr) {
        Fail("cannot open %s", text.path);
    }
    static char line[4096];
    int capacity = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        size_t length = std::strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
            line[--length] = 0;
        }
        if (text.count == capacity) {
            capacity = capacity == 0 ? 256 : capacity * 2;
            text.lines = static_cast<char **>(std::realloc(text.lines, capacity * sizeof(char *)));
            if (text.lines == nullptr) {
                Fail("out of memory reading %s", text.path);
            }
        }
        text.lines[text.count] = static_cast<char *>(std::malloc(length + 1));
        if (text.lines[text.count] == nullptr) {
            Fail("out of memory reading %s", text.path);
        }
        std::memcpy(text.lines[text.count], line, length + 1);
        text.count++;
    }
    std::fclose(file);
    return text;
}

static void FreeLines(TextFile *text) {
    for (int n = 0; n < text->count; n++) {
        std::free(text->lines[n]);
    }
    std::free(text->lines);
    *text = TextFile{};
}

static bool IsComment(const char *line) {
    return line[0] == 0 || line[0] == '#';
}

// "C" for a character itself, or "0xNN".
static int ParseCode(const char *token) {
    if (token[0] != 0 && token[1] == 0) {
        return static_cast<uint8_t>(token[0]);
    }
    if (token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        char *end = nullptr;
        const long code = std::strtol(token + 2, &end, 16);
        if (*end == 0 && code >= 0 && code <= 255) {
            return static_cast<int>(code);
        }
    }
    return -1;
}

struct Palette {
    uint8_t rgb[768];
    char names[256][32];
};

static Palette ThePalette;

static void ReadPalette(const char *assets) {
    TextFile text = ReadLines(assets, "palette.txt");
    for (int n = 0; n < text.count; n++) {
        if (IsComment(text.lines[n])) {
            continue;
        }
        int index, red, green, blue;
        char name[32];
        if (std::sscanf(text.lines[n], "%d %d %d %d %31s", &index, &red, &green, &blue, name) !=
                5 ||
            index < 0 || index > 255 || red < 0 || red > 255 || green < 0 || green > 255 ||
            blue < 0 || blue > 255) {
            Fail("%s:%d: expected \"index red green blue name\"", text.path, n + 1);
        }
        ThePalette.rgb[3 * index] = static_cast<uint8_t>(red);
        ThePalette.rgb[3 * index + 1] = static_cast<uint8_t>(green);
        ThePalette.rgb[3 * index + 2] = static_cast<uint8_t>(blue);
        std::snprintf(ThePalette.names[index], sizeof ThePalette.names[index], "%s", name);
    }
    FreeLines(&text);
}

static int Colour(const char *name) {
    for (int i = 0; i < 256; i++) {
        if (std::strcmp(ThePalette.names[i], name) == 0) {
            return i;
        }
    }
    Fail("palette.txt has no colour named %s", name);
}

// One glyph of text art: width x height pixels, row by row, ArtStride apart.
constexpr int ArtStride = PointerCellWidth;
struct ArtGlyph {
    bool given;
    int width;
    int height;
    uint8_t pixels[ArtStride * PointerCellHeight];
};

// Reads "glyph" blocks; `pixelOf` turns an art character into a pixel value, -1 if unknown.
// Glyph codes are characters or 0xNN when `numbered` is false, decimal numbers when true.
static void ReadArt(const TextFile &text, ArtGlyph glyphs[256], int maxWidth, int maxHeight,
                    int exactHeight, bool numbered, int (*pixelOf)(char)) {
    int n = 0;
    while (n < text.count) {
        const char *line = text.lines[n];
        if (IsComment(line) || std::strncmp(line, "colour ", 7) == 0) {
            n++;
            continue;
        }
        if (std::strncmp(line, "glyph ", 6) != 0) {
            Fail("%s:%d: expected \"glyph C\"", text.path, n + 1);
        }
        const int code = numbered ? std::atoi(line + 6) : ParseCode(line + 6);
        if (code < 0 || code > 255 || glyphs[code].given) {
            Fail("%s:%d: bad or repeated glyph code", text.path, n + 1);
        }
        const int header = n++;
        ArtGlyph &glyph = glyphs[code];
        glyph.given = true;
        glyph.width = -1;
        glyph.height = 0;
        while (n < text.count && text.lines[n][0] != 0 &&
               std::strncmp(text.lines[n], "glyph ", 6)) {
            const char *row = text.lines[n];
            const int width = static_cast<int>(std::strlen(row));
            if (glyph.width >= 0 && width != glyph.width) {
                Fail("%s:%d: rows of one glyph must have one length", text.path, n + 1);
            }
            if (width > maxWidth || glyph.height == maxHeight) {
                Fail("%s:%d: glyph larger than its cell", text.path, n + 1);
            }
            glyph.width = width;
            for (int k = 0; k < width; k++) {
                const int pixel = pixelOf(row[k]);
                if (pixel < 0) {
                    Fail("%s:%d: unknown pixel character", text.path, n + 1);
                }
                glyph.pixels[glyph.height * ArtStride + k] = static_cast<uint8_t>(pixel);
            }
            glyph.height++;
            n++;
        }
        if (glyph.height == 0 || (exactHeight > 0 && glyph.height != exactHeight)) {
            Fail("%s:%d: glyph has the wrong number of rows", text.path, header + 1);
        }
    }
}

static int TextPixel(char c) {
    return c == '#' ? 1 : (c == '.' ? 0 : -1);
}

static char PointerLegend[256][32];

static int PointerPixel(char c) {
    if (c == '.') {
        return 0;
    }
    const char *name = PointerLegend[static_cast<uint8_t>(c)];
    return name[0] == 0 ? -1 : Colour(name);
}

// ---------------------------------------------------------------------------------------------
// The two fonts in ZFT form
// ---------------------------------------------------------------------------------------------

struct Bytes {
    uint8_t *data;
    size_t size;
    size_t capacity;
};

static void Put(Bytes *out, uint8_t byte) {
    if (out->size == out->capacity) {
        out->capacity = out->capacity == 0 ? 65536 : out->capacity * 2;
        out->data = static_cast<uint8_t *>(std::realloc(out->data, out->capacity));
        if (out->data == nullptr) {
            Fail("out of memory");
        }
    }
    out->data[out->size++] = byte;
}

static void PutFontHeader(Bytes *out, const char *title, int form, int cellWidth, int cellHeight) {
    char signature[31] = {};
    std::snprintf(signature, sizeof signature, "%s", title);
    for (char c : signature) {
        Put(out, static_cast<uint8_t>(c));
    }
    Put(out, static_cast<uint8_t>(form));
    Put(out, static_cast<uint8_t>(cellWidth));
    Put(out, static_cast<uint8_t>(cellHeight));
}

// The art leaves out the blank column that ends every glyph.
static int TextAdvance(const ArtGlyph &art) {
    return art.given ? art.width + 1 : BlankAdvance;
}

static void PutTextFont(Bytes *out, const ArtGlyph glyphs[256]) {
    PutFontHeader(out, "Harmola text font 8x10", 1, TextCellWidth, TextCellHeight);
    for (int code = 0; code < 256; code++) {
        const ArtGlyph &art = glyphs[code];
        const int width = TextAdvance(art);
        if (width > TextCellWidth) {
            Fail("font.txt: glyph %d is wider than the cell", code);
        }
        Put(out, static_cast<uint8_t>(width));
        Put(out, TextGlyphRows);
        // Bits from the lowest up, and one more byte after every eighth pixel: 80 pixels give
        // 11 bytes, the last one unused.
        uint8_t bits = 0;
        for (int k = 0; k < TextCellWidth * TextCellHeight; k++) {
            const int row = k / TextCellWidth;
            const int column = k % TextCellWidth;
            const bool set = art.given && row < art.height && column < art.width &&
                             art.pixels[row * ArtStride + column] != 0;
            bits |= static_cast<uint8_t>(set) << (k % 8);
            if (k % 8 == 7) {
                Put(out, bits);
                bits = 0;
            }
        }
        Put(out, bits);
    }
}

static void PutPointerFont(Bytes *out, const ArtGlyph glyphs[256]) {
    PutFontHeader(out, "Harmola pointer 10x18", 8, PointerCellWidth, PointerCellHeight);
    for (int code = 0; code < 256; code++) {
        const ArtGlyph &art = glyphs[code];
        Put(out, static_cast<uint8_t>(art.given ? art.width : 1));
        Put(out, static_cast<uint8_t>(art.given ? art.height : 1));
        for (int row = 0; row < PointerCellHeight; row++) {
            for (int column = 0; column < PointerCellWidth; column++) {
                const bool inside = art.given && row < art.height && column < art.width;
                Put(out, inside ? art.pixels[row * ArtStride + column] : 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The background picture
// ---------------------------------------------------------------------------------------------

static uint8_t Picture[ScreenBytes];
static uint8_t Scratch[ScreenBytes];

static void Fill(int x1, int y1, int x2, int y2, int colour) {
    Vesa2_BoxClip(x1, y1, x2, y2, colour, Picture);
}

// A 1-pixel bevel on the rectangle's own edges: `topLeft` along the top and left, `bottomRight`
// along the bottom and right.
static void Bevel(int x1, int y1, int x2, int y2, int topLeft, int bottomRight) {
    Fill(x1, y1, x2, y1, topLeft);
    Fill(x1, y1, x1, y2, topLeft);
    Fill(x1, y2, x2, y2, bottomRight);
    Fill(x2, y1, x2, y2, bottomRight);
}

static int TextWidth(const char *text) {
    int width = 0;
    for (const char *c = text; *c != 0; c++) {
        width += Font.Chars[static_cast<uint8_t>(*c)].Width;
    }
    return width;
}

// The ink of a text, without the blank column of its last glyph.
static int InkWidth(const char *text) {
    return text[0] == 0 ? 0 : TextWidth(text) - 1;
}

static void Text(int x, int y, const char *text, int colour) {
    Vesa2_DrawStringClip(x, y, text, &Font, colour, 255, Picture);
}

static void TextRight(int right, int y, const char *text, int colour) {
    Text(right - InkWidth(text) + 1, y, text, colour);
}

// A black field that the program writes into, from (x1, y1) to (x2, y2), sunk into the panel.
static void Well(int x1, int y1, int x2, int y2) {
    Fill(x1, y1, x2, y2, Colour("black"));
    Bevel(x1 - 1, y1 - 1, x2 + 1, y2 + 1, Colour("face-dark"), Colour("face-light"));
}

// A button over its hit rectangle, with a dark rim around it.
static void Button(int x1, int y1, int x2, int y2, const char *label) {
    Bevel(x1 - 1, y1 - 1, x2 + 1, y2 + 1, Colour("rim"), Colour("rim"));
    Fill(x1, y1, x2, y2, Colour("button"));
    Bevel(x1, y1, x2, y2, Colour("button-light"), Colour("button-dark"));
    const int x = x1 + (x2 - x1 + 1 - InkWidth(label) + 1) / 2;
    Text(x, y1 + 1, label, Colour("button-text"));
}

// A groove of two lines, dark above light, around a group of the panel.
static void Groove(int x1, int y1, int x2, int y2) {
    Bevel(x1, y1, x2 - 1, y2 - 1, Colour("face-dark"), Colour("face-dark"));
    Bevel(x1 + 1, y1 + 1, x2, y2, Colour("face-light"), Colour("face-light"));
}

// A section heading from x1 to x2 at row y: the caption on the left, an optional hint on the
// right, and a groove between them.
static void Section(int x1, int x2, int y, const char *caption, const char *hint) {
    Text(x1, y, caption, Colour("caption"));
    int grooveEnd = x2;
    if (hint != nullptr) {
        TextRight(x2, y, hint, Colour("hint"));
        grooveEnd = x2 - InkWidth(hint) - 5;
    }
    Groove(x1 + InkWidth(caption) + 5, y + 3, grooveEnd, y + 4);
}

// A text drawn twice as large, with its shadow, for the title.
static void BigText(int x, int y, const char *text, int colour, int shadow) {
    std::memset(Scratch, 0, sizeof Scratch);
    Vesa2_DrawStringClip(0, 0, text, &Font, 1, 0, Scratch);
    const int width = TextWidth(text);
    for (int pass = 0; pass < 2; pass++) {
        const int offset = pass == 0 ? 1 : 0;
        for (int row = 0; row < TextCellHeight; row++) {
            for (int column = 0; column < width; column++) {
                if (Scratch[row * ScreenWidth + column] != 0) {
                    const int px = x + 2 * column + offset;
                    const int py = y + 2 * row + offset;
                    Fill(px, py, px + 1, py + 1, pass == 0 ? shadow : colour);
                }
            }
        }
    }
}

// Everything fixed on the sample screen, around the places the program draws into.
static void DrawPicture() {
    for (int y = 0; y < ScreenHeight; y++) {
        yOffsets[y] = y * ScreenWidth;
    }
    Vesa2_SetClipWindow(0, 0, ScreenWidth - 1, ScreenHeight - 1);
    const int label = Colour("label");
    const int hint = Colour("hint");

    Fill(0, 0, 639, 479, Colour("face"));
    Bevel(0, 0, 639, 479, Colour("rim"), Colour("rim"));
    Bevel(1, 1, 638, 478, Colour("face-light"), Colour("face-dark"));

    // Title and status area.
    BigText(9, 6, "Harmola", Colour("caption"), Colour("caption-shadow"));
    Text(9 + 2 * TextWidth("Harmola") + 8, 13, "sample tuner 1.0", hint);
    Well(304, 3, 619, 24);

    // Instrument, file and sample heading.
    Text(8, 33, "Instr.", label);
    Well(59, 31, 264, 42);
    TextRight(298, 33, "File", label);
    Well(304, 31, 513, 42);
    Button(533, 32, 570, 41, "Save");
    Button(583, 32, 619, 41, "Back");

    Text(8, 54, "Sample", label);
    Well(59, 52, 264, 63);
    TextRight(298, 53, "Kind", label);
    Well(304, 51, 513, 62);
    Button(551, 52, 563, 61, "\x11");
    Well(567, 51, 604, 62);
    Text(584, 53, "/", Colour("label"));
    Button(608, 52, 620, 61, "\x10");
    TextRight(546, 53, "No.", label);

    // Waveform.
    Section(12, 631, 66, "Waveform", "drag across the waveform to tune a stretch");
    Well(12, 78, 631, 206);

    // Spectrum and its frequency scale.
    Section(8, 448, 214, "Spectrum", nullptr);
    Well(8, 226, 448, 467);
    Fill(8, 457, 448, 458, Colour("face-inset"));
    Fill(8, 457, 448, 457, Colour("black"));
    Text(453, 460, "kHz", hint);

    // Selection and tuning panel, labels right-aligned to one column.
    const int labelRight = 560;
    Section(462, 632, 214, "Selection", nullptr);
    TextRight(labelRight, 239, "First point", label);
    TextRight(labelRight, 253, "Last point", label);
    Well(567, 235, 632, 264);

    TextRight(labelRight, 276, "Sample rate", label);
    Well(567, 273, 632, 286);
    Text(619, 276, "Hz", hint);

    Section(462, 632, 298, "Current tuning", nullptr);
    TextRight(labelRight, 314, "Fundamental", label);
    TextRight(labelRight, 329, "Note", label);
    TextRight(labelRight, 345, "C-4 rate", label);
    TextRight(labelRight, 359, "Relative note", label);
    Well(567, 310, 632, 369);
    Text(619, 314, "Hz", hint);
    Text(619, 345, "Hz", hint);

    Section(462, 632, 381, "Measured", nullptr);
    TextRight(labelRight, 397, "Fundamental", label);
    TextRight(labelRight, 412, "Note", label);
    TextRight(labelRight, 428, "Tuned rate", label);
    TextRight(labelRight, 442, "Relative note", label);
    Well(567, 393, 632, 452);
    Text(619, 397, "Hz", hint);
    Text(619, 428, "Hz", hint);
}

// ---------------------------------------------------------------------------------------------
// PCX encoding: one plane of bytes, runs of at most 63 within a line, palette at the end
// ---------------------------------------------------------------------------------------------

static void PutWord(Bytes *out, int value) {
    Put(out, static_cast<uint8_t>(value));
    Put(out, static_cast<uint8_t>(value >> 8));
}

static void PutPcx(Bytes *out, const uint8_t *pixels) {
    const size_t start = out->size;
    Put(out, 10); // manufacturer
    Put(out, 5);  // version 3.0 with a 256-colour palette
    Put(out, 1);  // run-length encoding
    Put(out, 8);  // bits per pixel
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, ScreenWidth - 1);
    PutWord(out, ScreenHeight - 1);
    PutWord(out, 72);
    PutWord(out, 72);
    for (int i = 0; i < 48; i++) {
        Put(out, 0);
    }
    Put(out, 0);               // reserved
    Put(out, 1);               // colour planes
    PutWord(out, ScreenWidth); // bytes per line
    PutWord(out, 1);           // palette of colours
    while (out->size < start + 128) {
        Put(out, 0);
    }
    for (int y = 0; y < ScreenHeight; y++) {
        const uint8_t *line = pixels + y * ScreenWidth;
        int x = 0;
        while (x < ScreenWidth) {
            int run = 1;
            while (x + run < ScreenWidth && run < 63 && line[x + run] == line[x]) {
                run++;
            }
            if (run > 1 || line[x] >= 0xC0) {
                Put(out, static_cast<uint8_t>(0xC0 | run));
            }
            Put(out, line[x]);
            x += run;
        }
    }
    Put(out, 12);
    for (int i = 0; i < 768; i++) {
        Put(out, ThePalette.rgb[i]);
    }
}

static void WriteFile(const char *path, const Bytes &bytes) {
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr || std::fwrite(bytes.data, 1, bytes.size, file) != bytes.size ||
        std::fclose(file) != 0) {
        Fail("cannot write %s", path);
    }
}

// ---------------------------------------------------------------------------------------------
// The sample screen as the program shows it, for the documentation
// ---------------------------------------------------------------------------------------------

constexpr int ExampleLength = 2048;
constexpr int ExampleLoopStart = 1024;
constexpr int FundamentalBin = 50;
constexpr double ExampleRate = 8363.0;
constexpr double MiddleC = 261.6255653;

static int16_t ExampleData[ExampleLength];

// A brassy tone: a fundamental on bin 200 of the whole sample with falling partials, a quick
// attack, a decay to a sustain level and a little noise.
static void MakeExampleSample() {
    uint32_t noise = 12345;
    for (int i = 0; i < ExampleLength; i++) {
        const double phase = 2.0 * std::numbers::pi * FundamentalBin * i / ExampleLength;
        double value = 0;
        const double partials[] = {1.0, 0.55, 0.42, 0.30, 0.22, 0.12, 0.08, 0.05};
        for (int h = 0; h < 8; h++) {
            value += partials[h] * std::sin((h + 1) * phase + 0.3 * h);
        }
        const double t = static_cast<double>(i) / ExampleLength;
        const double envelope = t < 0.03 ? t / 0.03 : 0.5 + 0.5 * std::exp(-(t - 0.03) * 6.0);
        noise = noise * 1103515245u + 12345u;
        const double hiss = ((noise >> 16) & 0xFF) / 255.0 - 0.5;
        const double v = (value / 2.0 * envelope + hiss * 0.0005) * 32767.0;
        ExampleData[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
}

// Magnitudes of the first half of the sample's spectrum, DC removed, by a plain DFT.
static double ExampleSpectrum[ExampleLength / 2];

static void MakeExampleSpectrum() {
    double mean = 0;
    for (int i = 0; i < ExampleLength; i++) {
        mean += ExampleData[i];
    }
    mean /= ExampleLength;
    static double cosines[ExampleLength];
    for (int i = 0; i < ExampleLength; i++) {
        cosines[i] = std::cos(2.0 * std::numbers::pi * i / ExampleLength);
    }
    for (int bin = 0; bin < ExampleLength / 2; bin++) {
        double re = 0;
        double im = 0;
        for (int i = 0; i < ExampleLength; i++) {
            const int k = static_cast<int>((static_cast<int64_t>(bin) * i) % ExampleLength);
            const double v = ExampleData[i] - mean;
            re += v * cosines[k];
            im -= v * cosines[(k + ExampleLength * 3 / 4) % ExampleLength];
        }
        ExampleSpectrum[bin] = std::sqrt(re * re + im * im);
    }
}

static const char ExampleNotes[12][3] = {"C-", "C#", "D-", "Eb", "E-", "F-",
                                         "F#", "G-", "G#", "A-", "Bb", "B-"};

static void NoteRow(double v, int y) {
    int n = static_cast<int>(v);
    int c = static_cast<int>((v - n) * 128);
    if (c > 64) {
        n++;
        c -= 128;
    }
    char name[4] = {ExampleNotes[n % 12][0], ExampleNotes[n % 12][1],
                    static_cast<char>('0' + n / 12), 0};
    Vesa2_DrawStringClip(570, y, name, &Font, 21, 0, Vesa2_LFB);
    Vesa2_DrawNumberClip(602, y, c, 3, 3, 0, &Font, 21, 0);
}

static void DrawExample(const ZFT_Font *pointer) {
    MakeExampleSample();
    MakeExampleSpectrum();
    uint8_t *screen = Vesa2_LFB;

    // The heading of an XI file with three samples, on its first.
    Vesa2_SetClipWindow(61, 33, 262, 61);
    Vesa2_DrawStringClip(61, 33, "Brass section", &Font, 21, 0, screen);
    Vesa2_SetClipWindow(306, 33, 511, 50);
    Vesa2_DrawStringClip(306, 33, "BRASS.XI", &Font, 21, 0, screen);
    Vesa2_SetClipWindow(0, 0, 639, 479);
    Vesa2_DrawNumberClip(592, 53, 3, 0, 2, 0, &Font, 21, 0);
    Vesa2_DrawNumberClip(569, 53, 0, 0, 2, 0, &Font, 21, 0);

    // The sample: name, kind, waveform with zero line and loop, selection fields.
    Vesa2_SetClipWindow(61, 54, 262, 61);
    Vesa2_BoxClip(61, 54, 262, 61, 0, screen);
    Vesa2_DrawStringClip(61, 54, "Stab C-4 (looped)", &Font, 21, 0, screen);
    Vesa2_SetClipWindow(306, 53, 511, 60);
    Vesa2_BoxClip(306, 53, 511, 60, 0, screen);
    Vesa2_DrawStringClip(306, 53, "FtII XI, 16-bits mono", &Font, 21, 0, screen);
    Vesa2_SetClipWindow(0, 0, 639, 479);
    Vesa2_SetViewPort(12, 78, 631, 206);
    Vesa2_SetRelCoords(0, -32768, ExampleLength, 32767);
    Vesa2_BoxClip(12, 78, 631, 206, 0, screen);
    for (int i = 0; i < ExampleLength; i++) {
        Vesa2_PutPixel(Vesa2_xPhys(i), Vesa2_yPhys(ExampleData[i]), 64, screen);
    }
    Vesa2_BoxClip(12, 142, 631, 142, 1, screen);
    const int loopStart = Vesa2_xPhys(ExampleLoopStart);
    const int loopEnd = Vesa2_xPhys(ExampleLength);
    Vesa2_BoxClip(loopStart, 78, loopStart, 206, 21, screen);
    Vesa2_BoxClip(loopEnd, 78, loopEnd, 206, 21, screen);
    Vesa2_DrawNumberClip(570, 239, 0, 0, 10, 0, &Font, 21, 0);
    Vesa2_DrawNumberClip(570, 253, ExampleLength, 0, 10, 0, &Font, 21, 0);
    Vesa2_BoxClip(8, 226, 448, 456, 0, screen);
    Vesa2_SepClip(Vesa2_xPhys(0), 78, Vesa2_xPhys(ExampleLength), 206, 64, 69, screen);

    // The analysis: frequency scale, spectrum in decibels, the fundamental's marker.
    Vesa2_SetClipWindow(8, 459, 448, 467);
    Vesa2_BoxClip(8, 459, 448, 467, 0, screen);
    const int labels = static_cast<int>(ExampleRate / 2000.0);
    const int rounded = static_cast<int>(std::floor(ExampleRate / 2000.0 + 0.5));
    for (int k = 1; k <= labels; k++) {
        Vesa2_DrawNumberClip(10 + (440 * (k - 1)) / rounded, 460, k, 0, 2, 0, &Font, 21, 0);
    }
    Vesa2_SetClipWindow(0, 0, 639, 479);
    double maxMag = 0;
    for (double magnitude : ExampleSpectrum) {
        maxMag = magnitude > maxMag ? magnitude : maxMag;
    }
    Vesa2_SetViewPort(8, 226, 448, 456);
    Vesa2_SetRelCoords(0, -96, ExampleRate / 2, 0);
    for (int i = 0; i < ExampleLength / 2; i++) {
        Vesa2_PutPixel(Vesa2_xPhys(i * ExampleRate / ExampleLength),
                       Vesa2_yPhys(20 * std::log10(ExampleSpectrum[i] / maxMag)), 64, screen);
    }
    const double measured = FundamentalBin * ExampleRate / ExampleLength;
    const int marker = Vesa2_xPhys(measured);
    Vesa2_BoxClip(marker, 226, marker, 456, 67, screen);

    // The tuning panel of a sample with relative note 0 and finetune 0, tuned.
    const double baseRate = 8363.0;
    const double expected = MiddleC / baseRate * ExampleRate;
    const double tunedRate = MiddleC / measured * ExampleRate;
    Vesa2_DrawNumberClip(570, 276, ExampleRate, 0, 7, 0, &Font, 21, 0);
    Vesa2_DrawNumberClip(570, 314, expected, 0, 5, 2, &Font, 21, 0);
    Vesa2_DrawNumberClip(570, 345, baseRate, 0, 7, 0, &Font, 21, 0);
    NoteRow(12 * std::log2(expected / 440.0) + 57, 329);
    NoteRow(12 * std::log2(baseRate / ExampleRate) + 48, 359);
    Vesa2_DrawNumberClip(570, 397, measured, 0, 5, 2, &Font, 21, 0);
    Vesa2_DrawNumberClip(570, 428, tunedRate, 0, 7, 0, &Font, 21, 0);
    NoteRow(12 * std::log2(measured / 440.0) + 57, 412);
    NoteRow(12 * std::log2(tunedRate / ExampleRate) + 48, 442);

    MessageBox("Sample succesfully tuned.", "");
    Vesa2_DrawSpriteClip(405, 168, 0, pointer, screen);
}

static void WriteScreenPicture(const char *resource, const char *png) {
    Pc_Reset();
    Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFF);
    Dpmi_SetSegmentLimit(Dpmi_DataAliasSelector(), 0xFFFFFFFF);
    Dpmi_SetSegmentLimit(Dpmi_CodeSelector(), 0xFFFFFFFF);
    uint8_t *picture = Load_Pcx(resource, PictureOffset);
    static ZFT_Font pointer;
    if (picture == nullptr || ZFT_Load(resource, &Font, TextFontOffset) != 0 ||
        ZFT_Load(resource, &pointer, PointerFontOffset) != 0 || Vesa2_ChangeMode(0x101) != 0) {
        Fail("cannot show %s on the emulated screen", resource);
    }
    LoadPcxPalette(resource);
    Vesa2_SetClipWindow(0, 0, 639, 479);
    std::memcpy(Vesa2_LFB, picture, ScreenBytes);
    DrawExample(&pointer);
    if (Headless_WriteScreenPng(png) != 0) {
        Fail("cannot write %s", png);
    }
    Vesa2_Done();
    std::free(picture);
    ZFT_Unload(&pointer);
}

static void PutDrawnGlyphs(Bytes *out, const ArtGlyph glyphs[256], bool text) {
    const int cellWidth = text ? TextCellWidth : PointerCellWidth;
    const int cellHeight = text ? TextCellHeight : PointerCellHeight;
    for (int code = 0; code < 256; code++) {
        const ArtGlyph &art = glyphs[code];
        const int width = text ? TextAdvance(art) : (art.given ? art.width : 1);
        const int height = text ? TextGlyphRows : (art.given ? art.height : 1);
        Put(out, static_cast<uint8_t>(width));
        Put(out, static_cast<uint8_t>(height));
        for (int row = 0; row < cellHeight; row++) {
            for (int column = 0; column < cellWidth; column++) {
                const bool inside = art.given && row < art.height && column < art.width;
                Put(out, inside ? art.pixels[row * ArtStride + column] : 0);
            }
        }
    }
}

static void WriteDrawn(const char *path, const ArtGlyph textArt[256],
                       const ArtGlyph pointerArt[256]) {
    Bytes drawn = {};
    for (uint8_t pixel : Picture) {
        Put(&drawn, pixel);
    }
    PutDrawnGlyphs(&drawn, textArt, true);
    PutDrawnGlyphs(&drawn, pointerArt, false);
    WriteFile(path, drawn);
    std::free(drawn.data);
}

// ---------------------------------------------------------------------------------------------

int main(int argc, char **argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s ASSETS_DIR OUTPUT.res [SCREEN.png [DRAWN.bin]]\n", argv[0]);
        return 2;
    }
    const char *assets = argv[1];
    const char *output = argv[2];
    ReadPalette(assets);

    static ArtGlyph textArt[256];
    TextFile fontText = ReadLines(assets, "font.txt");
    ReadArt(fontText, textArt, TextCellWidth - 1, TextGlyphRows, TextGlyphRows, false, TextPixel);
    FreeLines(&fontText);
    TextFile pointerText = ReadLines(assets, "pointer.txt");
    for (int n = 0; n < pointerText.count; n++) {
        char c;
        char name[32];
        if (std::sscanf(pointerText.lines[n], "colour %c %31s", &c, name) == 2) {
            std::snprintf(PointerLegend[static_cast<uint8_t>(c)], 32, "%s", name);
        }
    }
    static ArtGlyph pointerArt[256];
    ReadArt(pointerText, pointerArt, PointerCellWidth, PointerCellHeight, 0, true, PointerPixel);
    FreeLines(&pointerText);

    Bytes bytes = {};
    PutTextFont(&bytes, textArt);
    if (bytes.size != TextFontSize) {
        Fail("the text font takes %zu bytes", bytes.size);
    }
    PutPointerFont(&bytes, pointerArt);
    if (bytes.size != TextFontSize + PointerFontSize || bytes.size != PictureOffset) {
        Fail("the fonts take %zu bytes", bytes.size);
    }
    WriteFile(output, bytes);

    // The picture is drawn with the text font as the program loads it.
    if (ZFT_Load(output, &Font, TextFontOffset) != 0) {
        Fail("cannot load the text font back from %s", output);
    }
    DrawPicture();
    for (int i = 0; i < ScreenBytes; i++) {
        if (Picture[i] >= 64 && Picture[i] <= 71) {
            Fail("the picture uses a colour of the plots at pixel %d", i);
        }
    }
    PutPcx(&bytes, Picture);
    WriteFile(output, bytes);
    ZFT_Unload(&Font);

    if (argc >= 4) {
        WriteScreenPicture(output, argv[3]);
    }
    if (argc == 5) {
        WriteDrawn(argv[4], textArt, pointerArt);
    }
    std::free(bytes.data);
    return 0;
}
