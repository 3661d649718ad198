// Drawing on the graphics screen: pixels, texts, numbers, boxes, recolouring and sprites.
#include "graphics/draw.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/coords.h"
#include "graphics/vesa2.h"

enum { LinePitch = 640 };

// The part of a glyph placed at (x, y) that lies inside the clip window: rows r0 <= r < r1 and
// columns k0 <= k < k1. Worked out in 64 bits so that no placement can overflow.
namespace {
struct GlyphSpan {
    int r0, r1, k0, k1;
};
} // namespace

static GlyphSpan ClipGlyph(int x, int y, int width, int height) {
    const int64_t left = Vesa2_ClipWindow[0];
    const int64_t top = Vesa2_ClipWindow[1];
    const int64_t right = Vesa2_ClipWindow[2];
    const int64_t bottom = Vesa2_ClipWindow[3];
    int64_t r0 = top - y;
    int64_t r1 = bottom - y + 1;
    int64_t k0 = left - x;
    int64_t k1 = right - x + 1;
    if (r0 < 0) {
        r0 = 0;
    }
    if (k0 < 0) {
        k0 = 0;
    }
    if (r1 > height) {
        r1 = height;
    }
    if (k1 > width) {
        k1 = width;
    }
    if (r1 < r0) {
        r1 = r0;
    }
    if (k1 < k0) {
        k1 = k0;
    }
    return {static_cast<int>(r0), static_cast<int>(r1), static_cast<int>(k0), static_cast<int>(k1)};
}

static bool IsEmpty(GlyphSpan span) { return span.r0 == span.r1 || span.k0 == span.k1; }

// The screen byte of the span's first visible pixel, for a shape whose top-left is (x, y).
static uint8_t *FirstPixel(uint8_t *frameBuffer, int x, int y, GlyphSpan span) {
    const intptr_t offset = yOffsets[y] + static_cast<intptr_t>(span.r0) * LinePitch +
                            (static_cast<intptr_t>(x) + span.k0);
    return frameBuffer + offset;
}

// The text rule over the visible part of one glyph.
static void TextGlyph(int x, int y, const ZFT_Char &glyph, GlyphSpan span, uint8_t foreground,
                      uint8_t background, uint8_t *frameBuffer) {
    if (IsEmpty(span)) {
        return;
    }
    const int count = span.k1 - span.k0;
    uint8_t *line = FirstPixel(frameBuffer, x, y, span);
    const uint8_t *source = glyph.Pixels + span.r0 * glyph.Pitch + span.k0;
    for (int r = span.r0; r < span.r1; r++) {
        if (background == 255) {
            for (int k = 0; k < count; k++) {
                if (source[k] != 0) {
                    line[k] = foreground;
                }
            }
        } else {
            for (int k = 0; k < count; k++) {
                line[k] = source[k] != 0 ? foreground : background;
            }
        }
        line += LinePitch;
        source += glyph.Pitch;
    }
}

// The sprite rule over the visible part of one glyph: 0 is transparent.
static void SpriteGlyph(int x, int y, const ZFT_Char &glyph, GlyphSpan span, uint8_t *frameBuffer) {
    if (IsEmpty(span)) {
        return;
    }
    const int count = span.k1 - span.k0;
    uint8_t *line = FirstPixel(frameBuffer, x, y, span);
    const uint8_t *source = glyph.Pixels + span.r0 * glyph.Pitch + span.k0;
    for (int r = span.r0; r < span.r1; r++) {
        for (int k = 0; k < count; k++) {
            if (source[k] != 0) {
                line[k] = source[k];
            }
        }
        line += LinePitch;
        source += glyph.Pitch;
    }
}

void Vesa2_PutPixel(int x, int y, int colour, uint8_t *frameBuffer) {
    frameBuffer[yOffsets[y] + x] = static_cast<uint8_t>(colour);
}

void Vesa2_DrawString(int x, int y, const char *text, const ZFT_Font *font, int foreground,
                      int background, uint8_t *frameBuffer) {
    const uint8_t fore = static_cast<uint8_t>(foreground);
    const uint8_t back = static_cast<uint8_t>(background);
    int pen = x;
    for (const char *c = text; *c != 0; c++) {
        const ZFT_Char &glyph = font->Chars[static_cast<uint8_t>(*c)];
        TextGlyph(pen, y, glyph, {0, glyph.Height, 0, glyph.Width}, fore, back, frameBuffer);
        pen += glyph.Width;
    }
}

void Vesa2_DrawStringClip(int x, int y, const char *text, const ZFT_Font *font, int foreground,
                          int background, uint8_t *frameBuffer) {
    const uint8_t fore = static_cast<uint8_t>(foreground);
    const uint8_t back = static_cast<uint8_t>(background);
    int pen = x;
    for (const char *c = text; *c != 0 && pen <= Vesa2_ClipWindow[2]; c++) {
        const ZFT_Char &glyph = font->Chars[static_cast<uint8_t>(*c)];
        TextGlyph(pen, y, glyph, ClipGlyph(pen, y, glyph.Width, glyph.Height), fore, back,
                  frameBuffer);
        pen += glyph.Width;
    }
}

void Vesa2_SpriteStringClip(int x, int y, const char *text, const ZFT_Font *font,
                            uint8_t *frameBuffer) {
    int pen = x;
    for (const char *c = text; *c != 0 && pen <= Vesa2_ClipWindow[2]; c++) {
        const ZFT_Char &glyph = font->Chars[static_cast<uint8_t>(*c)];
        SpriteGlyph(pen, y, glyph, ClipGlyph(pen, y, glyph.Width, glyph.Height), frameBuffer);
        pen += glyph.Width;
    }
}

// The digit of weight 10^k (k >= 0) of a non-negative value, by truncation. A value that is not
// finite has no digits; it shows zeros rather than meet an undefined conversion.
static char DigitOf(long double magnitude, int k) {
    const long double scaled = std::trunc(magnitude / std::pow(10.0L, static_cast<long double>(k)));
    const long double digit = std::fmod(scaled, 10.0L);
    return static_cast<char>('0' + (digit >= 0 && digit < 10 ? static_cast<int>(digit) : 0));
}

// The first `count` decimals of a non-negative value, cut off (zeros when it is not finite). Its
// fraction is an integer over 2^s, s <= 1126 for a double, held exactly in 32-bit limbs: each
// decimal is what passes 2^s as the fraction is multiplied by ten. Dividing by 10^-j, which no
// binary fraction holds, read 2000 as 1999.99... at the second decimal.
static void Decimals(double magnitude, char *out, int count) {
    enum { Limbs = 37 };
    int exponent = 0;
    const double mantissa = std::isfinite(magnitude) ? std::frexp(magnitude, &exponent) : 0;
    const int s = 53 - exponent;
    if (mantissa == 0 || s <= 0) {
        for (int j = 0; j < count; j++) {
            out[j] = '0';
        }
        return;
    }
    uint64_t whole = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    if (s < 53) {
        whole &= (uint64_t{1} << s) - 1;
    }
    uint32_t fraction[Limbs] = {static_cast<uint32_t>(whole), static_cast<uint32_t>(whole >> 32)};
    const int limb = s / 32, bit = s % 32;
    for (int j = 0; j < count; j++) {
        uint64_t carry = 0;
        for (int i = 0; i <= limb + 1; i++) {
            const uint64_t product = uint64_t{fraction[i]} * 10 + carry;
            fraction[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        const uint64_t top = fraction[limb] | uint64_t{fraction[limb + 1]} << 32;
        out[j] = static_cast<char>('0' + (top >> bit));
        fraction[limb] &= (uint32_t{1} << bit) - 1;
        fraction[limb + 1] = 0;
    }
}

void Vesa2_DrawNumberClip(int x, int y, double value, int signMode, int digits, int decimals,
                          const ZFT_Font *font, int foreground, int background) {
    enum { BufferSize = 50, Longest = BufferSize - 1 };
    char text[BufferSize] = {};
    int length = 0;
    const bool negative = value < 0;
    if (signMode == 1 && negative) {
        text[length++] = '-';
    } else if (signMode == 2) {
        text[length++] = negative ? '-' : ' ';
    } else if (signMode == 3) {
        text[length++] = negative ? '-' : '+';
    }
    const long double magnitude = std::fabs(static_cast<long double>(value));
    // Below 2^64 the divided digits are those of the whole part, held exactly in 64 bits: the
    // quotient of a double by 10^k never lies closer below a whole number than its rounding.
    const bool small = magnitude < 18446744073709551616.0L;
    const uint64_t whole = small ? static_cast<uint64_t>(magnitude) : 0;
    for (int k = digits - 1; k >= 0 && length < Longest; k--) {
        if (!small) {
            text[length++] = DigitOf(magnitude, k);
        } else if (k >= 20) {
            text[length++] = '0';
        } else {
            uint64_t scaled = whole;
            for (int j = 0; j < k; j++) {
                scaled /= 10;
            }
            text[length++] = static_cast<char>('0' + scaled % 10);
        }
    }
    if (decimals > 0 && length < Longest) {
        text[length++] = '.';
        const int count = decimals < Longest - length ? decimals : Longest - length;
        Decimals(std::fabs(value), text + length, count);
        length += count;
    }
    Vesa2_DrawStringClip(x, y, text, font, foreground, background, Vesa2_LFB);
}

void Vesa2_DrawSpriteClip(int x, int y, int index, const ZFT_Font *font, uint8_t *frameBuffer) {
    if (x > Vesa2_ClipWindow[2]) {
        return;
    }
    const ZFT_Char &glyph = font->Chars[index];
    SpriteGlyph(x, y, glyph, ClipGlyph(x, y, glyph.Width, glyph.Height), frameBuffer);
}

void Vesa2_PutSpriteClip(int x, int y, int index, const ZFT_Font *font, uint8_t *frameBuffer) {
    if (x > Vesa2_ClipWindow[2]) {
        return;
    }
    const ZFT_Char &glyph = font->Chars[index];
    const GlyphSpan span = ClipGlyph(x, y, glyph.Width, glyph.Height);
    if (IsEmpty(span)) {
        return;
    }
    const int count = span.k1 - span.k0;
    uint8_t *line = FirstPixel(frameBuffer, x, y, span);
    const uint8_t *source = glyph.Pixels + span.r0 * glyph.Pitch + span.k0;
    for (int r = span.r0; r < span.r1; r++) {
        for (int k = 0; k < count; k++) {
            line[k] = source[k];
        }
        line += LinePitch;
        source += glyph.Pitch;
    }
}

void Vesa2_GetSpriteClip(int x, int y, int width, int height, int index, ZFT_Font *font,
                         uint8_t *frameBuffer) {
    if (x > Vesa2_ClipWindow[2]) {
        return;
    }
    ZFT_Char &glyph = font->Chars[index];
    glyph.Width = width;
    glyph.Height = height;
    const GlyphSpan span = ClipGlyph(x, y, width, height);
    if (IsEmpty(span)) {
        return;
    }
    const int count = span.k1 - span.k0;
    const uint8_t *line = FirstPixel(frameBuffer, x, y, span);
    uint8_t *target = glyph.Pixels + span.r0 * glyph.Pitch + span.k0;
    for (int r = span.r0; r < span.r1; r++) {
        for (int k = 0; k < count; k++) {
            target[k] = line[k];
        }
        line += LinePitch;
        target += glyph.Pitch;
    }
}

// The visible rows and columns of a rectangle, as a glyph of its size placed at (x1, y1).
static GlyphSpan ClipRectangle(int x1, int y1, int x2, int y2) {
    const int64_t width = static_cast<int64_t>(x2) - x1 + 1;
    const int64_t height = static_cast<int64_t>(y2) - y1 + 1;
    const int w = width < 0 ? 0 : (width > 1 << 30 ? 1 << 30 : static_cast<int>(width));
    const int h = height < 0 ? 0 : (height > 1 << 30 ? 1 << 30 : static_cast<int>(height));
    return ClipGlyph(x1, y1, w, h);
}

void Vesa2_SepClip(int x1, int y1, int x2, int y2, int oldColour, int newColour,
                   uint8_t *frameBuffer) {
    if (x1 > Vesa2_ClipWindow[2] || y1 > Vesa2_ClipWindow[3]) {
        return;
    }
    const uint8_t from = static_cast<uint8_t>(oldColour);
    const uint8_t to = static_cast<uint8_t>(newColour);
    const GlyphSpan span = ClipRectangle(x1, y1, x2, y2);
    if (IsEmpty(span)) {
        return;
    }
    const int count = span.k1 - span.k0;
    uint8_t *line = FirstPixel(frameBuffer, x1, y1, span);
    for (int r = span.r0; r < span.r1; r++) {
        int k = 0;
#if defined(__SSE2__)
        // Sixteen pixels at a time, each written back as it was unless it had the old colour.
        const __m128i old = _mm_set1_epi8(static_cast<char>(from));
        const __m128i fresh = _mm_set1_epi8(static_cast<char>(to));
        for (; k + 16 <= count; k += 16) {
            __m128i *at = reinterpret_cast<__m128i *>(line + k);
            __m128i pixels = _mm_loadu_si128(at);
            __m128i match = _mm_cmpeq_epi8(pixels, old);
            _mm_storeu_si128(
                at, _mm_or_si128(_mm_and_si128(match, fresh), _mm_andnot_si128(match, pixels)));
        }
#endif
        for (; k < count; k++) {
            if (line[k] == from) {
                line[k] = to;
            }
        }
        line += LinePitch;
    }
}

void Vesa2_BoxClip(int x1, int y1, int x2, int y2, int colour, uint8_t *frameBuffer) {
    if (x1 > Vesa2_ClipWindow[2] || y1 > Vesa2_ClipWindow[3]) {
        return;
    }
    const uint8_t fill = static_cast<uint8_t>(colour);
    const GlyphSpan span = ClipRectangle(x1, y1, x2, y2);
    if (IsEmpty(span)) {
        return;
    }
    const int count = span.k1 - span.k0;
    uint8_t *line = FirstPixel(frameBuffer, x1, y1, span);
    for (int r = span.r0; r < span.r1; r++) {
        std::memset(line, fill, size_t(count));
        line += LinePitch;
    }
}
