// Build-time tool: takes the 256 glyphs of code page 437 from GNU Unifont's unifont.hex and
// writes them as an 8 x 16 bitmap font in C++ for the window's text screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"

// Reads the hex font line by line, keeps the glyphs whose code point Cp437_ToUnicode gives for one
// of the 256 codes, and writes them as a C++ array of 16 row bytes per code. Wrong arguments
// return 2; a file that can't be opened or a missing glyph returns 1. Missing glyphs are reported
// after the output is written, so that file exists even then.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s unifont.hex OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "r");
    if (in == nullptr) {
        perror(argv[1]);
        return 1;
    }
    // Static storage starts at zero, so a code without a glyph comes out as 16 blank rows.
    static uint8_t glyphs[256][16];
    bool found[256] = {};
    char line[256];
    while (fgets(line, sizeof line, in) != nullptr) {
        unsigned codePoint;
        // Room for the 128 digits sscanf may store and the closing NUL.
        char bits[129];
        if (sscanf(line, "%x:%128s", &codePoint, bits) != 2) {
            continue;
        }
        size_t digits = strlen(bits);
        for (int code = 0; code < 256; code++) {
            // The first matching line wins. The search goes on after a match, so codes sharing a
            // code point would all get the glyph.
            if (found[code] || Cp437_ToUnicode(uint8_t(code)) != codePoint) {
                continue;
            }
            for (int row = 0; row < 16; row++) {
                // 32 digits are 16 rows of two (8 pixels), 64 are 16 rows of four (16 pixels).
                if (digits == 32) {
                    glyphs[code][row] =
                        uint8_t(strtoul(std::string(bits + 2 * row, 2).c_str(), nullptr, 16));
                } else if (digits == 64) {
                    // A wide glyph: every pair of columns becomes one.
                    unsigned wide =
                        unsigned(strtoul(std::string(bits + 4 * row, 4).c_str(), nullptr, 16));
                    uint8_t narrow = 0;
                    for (int c = 0; c < 8; c++) {
                        // Either pixel of a pair sets the narrow one: for c = 0 the mask is
                        // 0xC000, so 0x4000 gives 0x80.
                        if (wide & (3u << (14 - 2 * c))) {
                            narrow = uint8_t(narrow | (0x80 >> c));
                        }
                    }
                    glyphs[code][row] = narrow;
                }
            }
            found[code] = true;
        }
    }
    fclose(in);
    FILE *out = fopen(argv[2], "w");
    if (out == nullptr) {
        perror(argv[2]);
        return 1;
    }
    fprintf(out,
            "// Generated from GNU Unifont (GPL-2.0-or-later with the font embedding exception)\n"
            "// by tools/cp437_font.cpp: the 256 glyphs of code page 437, 8 x 16.\n"
            "#include \"platform/textfont.h\"\n\n"
            "const uint8_t TextFont_Glyphs[256][16] = {\n");
    int missing = 0;
    for (int code = 0; code < 256; code++) {
        // Code 0 may stay blank without counting as missing.
        missing += !found[code] && code != 0;
        fprintf(out, "    {");
        for (int row = 0; row < 16; row++) {
            fprintf(out, "0x%02X%s", glyphs[code][row], row < 15 ? ", " : "");
        }
        fprintf(out, "},\n");
    }
    fprintf(out, "};\n");
    fclose(out);
    if (missing > 0) {
        fprintf(stderr, "%d code page 437 glyphs not found in %s\n", missing, argv[1]);
        return 1;
    }
    return 0;
}
