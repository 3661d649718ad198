// Builds the resource file harmola.res (text font, pointer font, background picture, palette)
// from the text art in assets/.
//
// usage: harmola_resfile ASSETS_DIR OUTPUT.res [DRAWN.bin]
// DRAWN.bin, for the tests, holds what was drawn before encoding: the 640 x 480 picture, then
// for each glyph of the text font and then of the pointer font its width, its height and its
// cell's pixels (8 x 10 and 10 x 18 bytes).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/vesa2.h"
#include "resources/pcx.h"
#include "resources/zft.h"

// Text art is parsed into glyph arrays and a table of named colours, then the text font, pointer
// font and PCX picture are appended in that order to one growing byte buffer. The palette comes
// first, because pointer art and drawing look colours up by name. The buffer is written once with
// the fonts alone, so that the text font can be loaded back into the global Font, which the
// drawing helpers use to measure and print labels into the global Picture. The encoded picture is
// then appended and the file written again in full. A failed check ends the program through Fail,
// so the functions return no error codes.
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;
constexpr int ScreenBytes = ScreenWidth * ScreenHeight;
// Both font sizes follow from the offsets that the resource headers declare, and main compares
// them with the bytes really produced, so a change of layout on one side alone stops the build.
constexpr int TextFontSize = int(ZFT_PointerFontOffset) - int(ZFT_TextFontOffset);
constexpr int PointerFontSize = int(Pcx_PictureOffset) - int(ZFT_PointerFontOffset);
constexpr int TextCellWidth = 8;
constexpr int TextCellHeight = 10;
// Text art fills 8 of the cell's 10 rows; the two rows below are stored blank.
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
    // Callers go on without an else branch after a failed check, using the very pointer or index
    // they tested, so this function must not return.
    std::exit(1);
}

// Owns its lines: each is a separate allocation, as is the array of pointers, and FreeLines
// releases both. The path is kept for error messages.
struct TextFile {
    char path[1100];
    char **lines;
    int count;
};

// Blank lines and comments are kept as entries, so that entry n is line n + 1 of the file in every
// error message.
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
        // Strips both kinds of line ending; a carriage return left behind would count as a pixel
        // of a glyph row or as part of a glyph code.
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
        // The line buffer is static and overwritten by the next read, so each line gets its own
        // copy, with its terminating zero.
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

// Empty lines count as comments. This test fits only between entries: a row of glyph art may
// itself begin with #.
static bool IsComment(const char *line) { return line[0] == 0 || line[0] == '#'; }

// "C" for a character itself, or "0xNN".
static int ParseCode(const char *token) {
    // A single character stands for itself even when it is a digit: "9" gives 57, while "0x09"
    // gives 9. The cast keeps characters above 127 from turning negative where char is signed.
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

// Indexed by colour number, three bytes an entry. Entries that palette.txt doesn't mention stay
// black with an empty name.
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
        // The name is limited to 31 characters to leave room for the zero in its 32 bytes. The
        // index is checked before it is used, since it addresses both arrays below.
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

// Searches from index 0 up, so when two entries share a name the lower one wins. An unknown name
// ends the program, which means callers can use the result unchecked.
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
// Glyphs of both fonts share this form, so the stride is the wider cell's 10: the pixel in row 2,
// column 3 is at 23 whichever font it belongs to. While `given` is false the other fields mean
// nothing.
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
        // Colour lines belong to the pointer's legend, which main has collected before this runs;
        // here they are only passed over.
        if (IsComment(line) || std::strncmp(line, "colour ", 7) == 0) {
            n++;
            continue;
        }
        if (std::strncmp(line, "glyph ", 6) != 0) {
            Fail("%s:%d: expected \"glyph C\"", text.path, n + 1);
        }
        const int code = numbered ? std::atoi(line + 6) : ParseCode(line + 6);
        // The range test stands before the lookup, so a code such as -1 from ParseCode never
        // indexes the array.
        if (code < 0 || code > 255 || glyphs[code].given) {
            Fail("%s:%d: bad or repeated glyph code", text.path, n + 1);
        }
        const int header = n++;
        ArtGlyph &glyph = glyphs[code];
        glyph.given = true;
        // A width of -1 means that no row has been read yet; the first row sets it and the later
        // ones must match.
        glyph.width = -1;
        glyph.height = 0;
        // A block ends at an empty line, at the next glyph header or at the end of the file. A row
        // like "##..##" begins with #, so comments can't be recognised here, and one that follows
        // a glyph needs an empty line before it.
        while (n < text.count && text.lines[n][0] != 0 &&
               std::strncmp(text.lines[n], "glyph ", 6)) {
            const char *row = text.lines[n];
            const int width = static_cast<int>(std::strlen(row));
            if (glyph.width >= 0 && width != glyph.width) {
                Fail("%s:%d: rows of one glyph must have one length", text.path, n + 1);
            }
            // Tested before anything is stored, so a row too wide or one too many can't write past
            // the pixel array.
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
        // An exact height of 0 accepts any number of rows from one up to the maximum. The error
        // names the header's line, because n has already moved past the rows.
        if (glyph.height == 0 || (exactHeight > 0 && glyph.height != exactHeight)) {
            Fail("%s:%d: glyph has the wrong number of rows", text.path, header + 1);
        }
    }
}

static int TextPixel(char c) { return c == '#' ? 1 : (c == '.' ? 0 : -1); }

// Colour names indexed by art character; an empty name marks a character that has no legend line.
static char PointerLegend[256][32];

static int PointerPixel(char c) {
    if (c == '.') {
        return 0;
    }
    const char *name = PointerLegend[static_cast<uint8_t>(c)];
    // The empty name is caught here, as it would otherwise match the first unnamed palette entry.
    // The palette and the legend must both be filled before pointer art is read.
    return name[0] == 0 ? -1 : Colour(name);
}

// ---------------------------------------------------------------------------------------------
// The two fonts in ZFT form
// ---------------------------------------------------------------------------------------------

struct Bytes {
    // A growing output buffer that starts out all zero. Its data can move whenever Put enlarges
    // it, so positions are held as offsets, and main or WriteDrawn frees it.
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

// Takes 34 bytes: a title field of 31, padded with zeros and cut to 30 characters at most, then
// three single bytes. The font sizes checked in main depend on this length.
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
static int TextAdvance(const ArtGlyph &art) { return art.given ? art.width + 1 : BlankAdvance; }

// Writes all 256 codes, given or not, at 13 bytes each: width, height and 11 bytes of bits. With
// the header that makes 34 + 256 * 13 = 3362 bytes, and a fixed record size lets a glyph be found
// by its code.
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
            // The leftmost pixel goes into bit 0. As a row is 8 pixels wide it fills exactly one
            // byte: the art row "#.#" becomes 1 + 4 = 5.
            bits |= static_cast<uint8_t>(set) << (k % 8);
            if (k % 8 == 7) {
                Put(out, bits);
                bits = 0;
            }
        }
        // The loop has just flushed pixel 79 and cleared the bits, so this adds a zero byte;
        // without it each record would be one byte short.
        Put(out, bits);
    }
}

// Each glyph takes 182 bytes, its two measures and 10 x 18 pixels of one byte, padded with 0 to
// the right and below. A code without art becomes a 1 x 1 glyph of value 0.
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
// Work area for BigText, of the same shape as the picture so that the same drawing call and row
// offsets serve both.
static uint8_t Scratch[ScreenBytes];

// Both corners are included, so equal coordinates give a line one pixel thick. The clip window
// must have been set before.
static void Fill(int x1, int y1, int x2, int y2, int colour) {
    Vesa2_BoxClip(x1, y1, x2, y2, colour, Picture);
}

// A 1-pixel bevel on the rectangle's own edges: `topLeft` along the top and left, `bottomRight`
// along the bottom and right.
static void Bevel(int x1, int y1, int x2, int y2, int topLeft, int bottomRight) {
    // The second pair of lines is drawn over the first, so the top right and bottom left corners
    // take the `bottomRight` colour.
    Fill(x1, y1, x2, y1, topLeft);
    Fill(x1, y1, x1, y2, topLeft);
    Fill(x1, y2, x2, y2, bottomRight);
    Fill(x2, y1, x2, y2, bottomRight);
}

// Adds up the widths held in the loaded Font, blank columns included, so it can be used only
// between ZFT_Load and ZFT_Unload.
static int TextWidth(const char *text) {
    int width = 0;
    for (const char *c = text; *c != 0; c++) {
        width += Font.Chars[static_cast<uint8_t>(*c)].Width;
    }
    return width;
}

// The ink of a text, without the blank column of its last glyph.
static int InkWidth(const char *text) { return text[0] == 0 ? 0 : TextWidth(text) - 1; }

static void Text(int x, int y, const char *text, int colour) {
    Vesa2_DrawStringClip(x, y, text, &Font, colour, 255, Picture);
}

static void TextRight(int right, int y, const char *text, int colour) {
    // The last inked column lands on `right` itself: with 20 columns of ink and `right` at 298 the
    // text starts at 279.
    Text(right - InkWidth(text) + 1, y, text, colour);
}

// A black field that the program writes into, from (x1, y1) to (x2, y2), sunk into the panel.
static void Well(int x1, int y1, int x2, int y2) {
    // The given corners bound the black field itself and the bevel lies one pixel outside it.
    // Since the whole field is filled, a text within it has to be drawn afterwards.
    Fill(x1, y1, x2, y2, Colour("black"));
    Bevel(x1 - 1, y1 - 1, x2 + 1, y2 + 1, Colour("face-dark"), Colour("face-light"));
}

static void Well(Layout_Box box) { Well(box.x1, box.y1, box.x2, box.y2); }

// A button over its hit rectangle, with a dark rim around it.
static void Button(Layout_Box box, const char *label) {
    const int x1 = box.x1, y1 = box.y1, x2 = box.x2, y2 = box.y2;
    Bevel(x1 - 1, y1 - 1, x2 + 1, y2 + 1, Colour("rim"), Colour("rim"));
    Fill(x1, y1, x2, y2, Colour("button"));
    Bevel(x1, y1, x2, y2, Colour("button-light"), Colour("button-dark"));
    // Centres the ink and gives an odd spare pixel to the left: in a button 40 wide, a label with
    // 21 columns of ink gets 10 pixels on its left and 9 on its right.
    const int x = x1 + (x2 - x1 + 1 - InkWidth(label) + 1) / 2;
    Text(x, y1 + 1, label, Colour("button-text"));
}

// A groove of two lines, dark above light, around a group of the panel.
static void Groove(int x1, int y1, int x2, int y2) {
    // Two outlines, the second shifted one pixel right and down. When y2 is y1 + 1, as in Section,
    // each outline collapses to a single row, leaving one dark line above one light line.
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
        // Leaves 5 empty columns between groove and hint, the same gap as after the caption; the
        // groove runs through rows 3 and 4, the middle of the 8-row letters.
        grooveEnd = x2 - InkWidth(hint) - 5;
    }
    Groove(x1 + InkWidth(caption) + 5, y + 3, grooveEnd, y + 4);
}

// A text drawn twice as large, with its shadow, for the title.
static void BigText(int x, int y, const char *text, int colour, int shadow) {
    // Clears what an earlier text left, because each nonzero pixel here is enlarged below.
    std::memset(Scratch, 0, sizeof Scratch);
    Vesa2_DrawStringClip(0, 0, text, &Font, 1, 0, Scratch);
    const int width = TextWidth(text);
    // The whole shadow is drawn before any of the face, so that the shadow of one pixel can't
    // cover the face of its neighbour. With x = 9 and y = 6, the pixel in column 3, row 2 covers
    // 15 to 16 across and 10 to 11 down, and its shadow lies one further each way.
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
    // The row offsets and the clip window are shared state of the drawing library, set here for
    // rows of 640 bytes before the first drawing call.
    for (int y = 0; y < ScreenHeight; y++) {
        yOffsets[y] = y * ScreenWidth;
    }
    Vesa2_SetClipWindow(0, 0, ScreenWidth - 1, ScreenHeight - 1);
    const int label = Colour("label");
    const int hint = Colour("hint");

    // The panel covers the full screen, so it has to come before everything else.
    Fill(0, 0, 639, 479, Colour("face"));
    Bevel(0, 0, 639, 479, Colour("rim"), Colour("rim"));
    Bevel(1, 1, 638, 478, Colour("face-light"), Colour("face-dark"));

    // Title and status area.
    BigText(9, 6, "Harmola", Colour("caption"), Colour("caption-shadow"));
    // The title is drawn at double size, so it takes twice its text width; 8 more pixels separate
    // the two texts.
    Text(9 + 2 * TextWidth("Harmola") + 8, 13, "sample tuner 1.0", hint);
    Well(Layout_Status);

    // Instrument, file and sample heading.
    Text(8, 33, "Instr.", label);
    Well(59, 31, 264, 42);
    TextRight(298, 33, "File", label);
    Well(304, 31, 513, 42);
    Button(Layout_Save, "Save");
    Button(Layout_Back, "Back");

    Text(8, 54, "Sample", label);
    Well(59, 52, 264, 63);
    TextRight(298, 53, "Kind", label);
    Well(304, 51, 513, 62);
    // The label is the single glyph with code 17, which font.txt can name as 0x11; the Next button
    // uses code 16.
    Button(Layout_Previous, "\x11");
    Well(567, 51, 604, 62);
    Text(584, 53, "/", Colour("label"));
    Button(Layout_Next, "\x10");
    TextRight(546, 53, "No.", label);

    // Waveform.
    Section(12, 631, 66, "Waveform", "drag across the waveform to tune a stretch");
    Well(Layout_Waveform);

    // Spectrum and its frequency scale.
    Section(8, 448, 214, "Spectrum", nullptr);
    const Layout_Box &plot = Layout_Spectrum, &scale = Layout_Scale;
    // One well encloses both plot and scale. It blackens the strip between them too, so that strip
    // is coloured afterwards.
    Well(plot.x1, plot.y1, scale.x2, scale.y2);
    // Between plot and scale, a black row and an inset one.
    Fill(plot.x1, plot.y2 + 1, plot.x2, scale.y1 - 1, Colour("face-inset"));
    Fill(plot.x1, plot.y2 + 1, plot.x2, plot.y2 + 1, Colour("black"));
    Text(scale.x2 + 5, Layout_ScaleLabels.y, "kHz", hint);

    // Selection and tuning panel, labels right-aligned to one column.
    const int labelRight = 560;
    Section(462, 632, 214, "Selection", nullptr);
    TextRight(labelRight, Layout_FirstPoint.y, "First point", label);
    TextRight(labelRight, Layout_LastPoint.y, "Last point", label);
    Well(567, 235, 632, 264);

    TextRight(labelRight, Layout_RateRow, "Sample rate", label);
    Well(567, 273, 632, 286);
    // The unit stands inside the black field, so it must follow the well that would otherwise
    // paint over it.
    Text(619, Layout_RateRow, "Hz", hint);

    Section(462, 632, 298, "Current tuning", nullptr);
    TextRight(labelRight, Layout_ExpectedRow, "Fundamental", label);
    TextRight(labelRight, Layout_ExpectedNoteRow, "Note", label);
    TextRight(labelRight, Layout_BaseRateRow, "C-4 rate", label);
    TextRight(labelRight, Layout_BaseNoteRow, "Relative note", label);
    Well(567, 310, 632, 369);
    Text(619, Layout_ExpectedRow, "Hz", hint);
    Text(619, Layout_BaseRateRow, "Hz", hint);

    Section(462, 632, 381, "Measured", nullptr);
    TextRight(labelRight, Layout_MeasuredRow, "Fundamental", label);
    TextRight(labelRight, Layout_MeasuredNoteRow, "Note", label);
    TextRight(labelRight, Layout_TunedRateRow, "Tuned rate", label);
    TextRight(labelRight, Layout_TunedNoteRow, "Relative note", label);
    Well(567, 393, 632, 452);
    Text(619, Layout_MeasuredRow, "Hz", hint);
    Text(619, Layout_TunedRateRow, "Hz", hint);
}

// ---------------------------------------------------------------------------------------------
// PCX encoding: one plane of bytes, runs of at most 63 within a line, palette at the end
// ---------------------------------------------------------------------------------------------

static void PutWord(Bytes *out, int value) {
    // Low byte first, as PCX stores its words: 639 is written as 0x7F, 0x02.
    Put(out, static_cast<uint8_t>(value));
    Put(out, static_cast<uint8_t>(value >> 8));
}

static void PutPcx(Bytes *out, const uint8_t *pixels) {
    // The picture is appended behind the fonts, so the header's length is counted from here and
    // not from the start of the buffer.
    const size_t start = out->size;
    Put(out, 10); // manufacturer
    Put(out, 5);  // version 3.0 with a 256-colour palette
    Put(out, 1);  // run-length encoding
    Put(out, 8);  // bits per pixel
    PutWord(out, 0);
    PutWord(out, 0);
    // The header holds the last column and row, both included, and not the width and height.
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
    // The fields above take 70 bytes; zeros fill the header up to its fixed 128.
    while (out->size < start + 128) {
        Put(out, 0);
    }
    for (int y = 0; y < ScreenHeight; y++) {
        const uint8_t *line = pixels + y * ScreenWidth;
        int x = 0;
        while (x < ScreenWidth) {
            int run = 1;
            // A run stops at the end of its line, and at 63 because the count has only six bits. A
            // stretch of 100 pixels of colour 5 becomes 0xFF, 5 for the first 63 and 0xE5, 5 for
            // the other 37.
            while (x + run < ScreenWidth && run < 63 && line[x + run] == line[x]) {
                run++;
            }
            // A byte with its two top bits set reads as a count, so a single pixel of such a
            // colour needs a count of one before it: colour 200 is stored as 0xC1, 0xC8.
            if (run > 1 || line[x] >= 0xC0) {
                Put(out, static_cast<uint8_t>(0xC0 | run));
            }
            Put(out, line[x]);
            x += run;
        }
    }
    // This marker and the 768 bytes after it must end the PCX data, since readers look for the
    // palette 769 bytes before the end.
    Put(out, 12);
    for (int i = 0; i < 768; i++) {
        Put(out, ThePalette.rgb[i]);
    }
}

static void WriteFile(const char *path, const Bytes &bytes) {
    FILE *file = std::fopen(path, "wb");
    // Closing is checked as well, because buffered bytes may reach the disk only then and a full
    // disk would show up there.
    if (file == nullptr || std::fwrite(bytes.data, 1, bytes.size, file) != bytes.size ||
        std::fclose(file) != 0) {
        Fail("cannot write %s", path);
    }
}

// Repeats the measures and padding rules of PutTextFont and PutPointerFont but leaves the text
// pixels unpacked, one byte each. A change to those rules has to be made here too.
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
    // The picture is stored raw, so the glyph records start at byte 307200; 256 text records of 82
    // bytes come before the pointer's.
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
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s ASSETS_DIR OUTPUT.res [DRAWN.bin]\n", argv[0]);
        return 2;
    }
    const char *assets = argv[1];
    const char *output = argv[2];
    ReadPalette(assets);

    // Static storage starts out zeroed, and ReadArt relies on that: a `given` that isn't false at
    // the start would be reported as a repeated code.
    static ArtGlyph textArt[256];
    TextFile fontText = ReadLines(assets, "font.txt");
    // Art may be 7 pixels wide, one less than the cell, because TextAdvance adds the blank column.
    // Exactly 8 rows are required.
    ReadArt(fontText, textArt, TextCellWidth - 1, TextGlyphRows, TextGlyphRows, false, TextPixel);
    FreeLines(&fontText);
    TextFile pointerText = ReadLines(assets, "pointer.txt");
    // The legend is gathered from the whole file first, so a colour line may stand anywhere
    // between the glyphs, even after those that use it.
    for (int n = 0; n < pointerText.count; n++) {
        char c;
        char name[32];
        if (std::sscanf(pointerText.lines[n], "colour %c %31s", &c, name) == 2) {
            std::snprintf(PointerLegend[static_cast<uint8_t>(c)], 32, "%s", name);
        }
    }
    static ArtGlyph pointerArt[256];
    // Pointer glyphs may have any height up to the cell's, and their codes are decimal: "glyph 1"
    // means code 1 here, but the character "1" in font.txt.
    ReadArt(pointerText, pointerArt, PointerCellWidth, PointerCellHeight, 0, true, PointerPixel);
    FreeLines(&pointerText);

    Bytes bytes = {};
    PutTextFont(&bytes, textArt);
    if (bytes.size != TextFontSize) {
        Fail("the text font takes %zu bytes", bytes.size);
    }
    PutPointerFont(&bytes, pointerArt);
    // The fonts must end exactly where the picture is expected. The second comparison also fails
    // if the text font's offset isn't 0, as the buffer starts with that font.
    if (bytes.size != TextFontSize + PointerFontSize || bytes.size != Pcx_PictureOffset) {
        Fail("the fonts take %zu bytes", bytes.size);
    }
    WriteFile(output, bytes);

    // The picture is drawn with the text font as the program loads it.
    if (ZFT_Load(output, &Font, ZFT_TextFontOffset) != 0) {
        Fail("cannot load the text font back from %s", output);
    }
    DrawPicture();
    // Palette entries 64 to 71 are kept for the plots. The finished pixels are checked, so a
    // colour name that leads there is caught wherever it was used. The reported index is y * 640 +
    // x: 1285 means column 5 of row 2.
    for (int i = 0; i < ScreenBytes; i++) {
        if (Picture[i] >= 64 && Picture[i] <= 71) {
            Fail("the picture uses a colour of the plots at pixel %d", i);
        }
    }
    // The buffer still holds both fonts, so the picture goes in behind them and the second write
    // replaces the file of fonts with the complete one.
    PutPcx(&bytes, Picture);
    WriteFile(output, bytes);
    ZFT_Unload(&Font);

    if (argc == 4) {
        // Needs only the picture and the art arrays, so it can run after the font has been
        // unloaded.
        WriteDrawn(argv[3], textArt, pointerArt);
    }
    std::free(bytes.data);
    return 0;
}
