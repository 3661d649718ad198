// Code page 437 and the host's file names: a name shown in it and given back in UTF-8.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

// Checks the conversion between the host's UTF-8 names and code page 437 in both directions. A
// table of names goes through Cp437_FromUtf8 and back through Cp437_ToUtf8; then come the 128
// upper bytes one at a time, pseudo-random bytes, and buffers too small for the result. The rules
// they share: a character or byte without a place becomes '?', the result is false when something
// was replaced or cut, and a buffer with room is left ending in zero.
struct NameCase {
    const char *label;
    const char *host;  // as the host keeps it
    const char *shown; // in code page 437
    bool whole;        // every character had its place: the shown name gives the host's back
};

// clang-format off
const NameCase Names[] = {
    {"ASCII",                  "Piano C4.wav",                 "Piano C4.wav",          true},
    {"a literal question mark", "why?.wav",                    "why?.wav",              true},
    {"Latin-1 letters",        "Fl\u00fcgel \u00e9t\u00e9 Stra\u00dfe.wav",
                               "Fl\x81gel \x82t\x82 Stra\xe1" "e.wav",                    true},
    {"capitals and signs",     "\u00c4\u00d6\u00dc \u00a3\u00a5 \u00bd\u00b0.xi",
                               "\x8e\x99\x9a \x9c\x9d \xab\xf8.xi",                      true},
    {"box characters",         "\u2554\u2550\u2557\u2502\u2591.wav", "\xc9\xcd\xbb\xb3\xb0.wav", true},
    {"Greek of the code page", "\u03b1\u00df\u03a9\u03c0.wav",  "\xe0\xe1\xea\xe3.wav",  true},
    {"no-break space (FFh)",   "a\u00a0b.wav",                  "a\xff" "b.wav",         true},
    {"CJK",                    "\u65e5\u672c\u8a9e.wav",         "???.wav",               false},
    {"a letter not in it",     "\u0141\u00f3d\u017a.wav",        "?\xa2" "d?.wav",        false},
    {"beyond the BMP",         "\U0001F3B9 keys.wav",            "? keys.wav",            false},
    {"the control glyphs' characters",
                               "\u263a\u2302.wav",               "??.wav",                false},
    {"control codes",          "a\nb\x01\x7f.wav",               "a?b??.wav",             false},
    {"Latin-1 bytes",          "Cr\xe8me.wav",                   "Cr?me.wav",             false},
    {"a cut sequence",         "ab\xc3",                         "ab?",                   false},
    {"an overlong slash",      "a\xc0\xaf" "b",                  "a??b",                  false},
    {"a surrogate",            "\xed\xa0\x80.wav",               "???.wav",               false},
    {"a stray continuation",   "\x80\xbf.wav",                   "??.wav",                false},
    {"beyond U+10FFFF",        "\xf4\x90\x80\x80",               "????",                  false},
};
// clang-format on

TEST(Cp437Names, ShownAndGivenBack) {
    for (const NameCase &c : Names) {
        SCOPED_TRACE(c.label);
        char shown[256];
        EXPECT_EQ(c.whole, Cp437_FromUtf8(c.host, shown, sizeof shown));
        EXPECT_STREQ(c.shown, shown);
        char back[1024];
        // True for names with losses too, because '?' is a character of the code page like the
        // others. 255 shown characters of at most three bytes each fit in 1024.
        EXPECT_TRUE(Cp437_ToUtf8(shown, back, sizeof back));
        if (c.whole) {
            EXPECT_STREQ(c.host, back) << "the shown name gives the host's back";
        }
    }
}

TEST(Cp437Names, EveryUpperByteGoesThereAndBack) {
    for (int byte = 0x80; byte < 0x100; byte++) {
        SCOPED_TRACE(byte);
        const char one[2] = {char(byte), 0};
        char utf8[8], again[4];
        ASSERT_TRUE(Cp437_ToUtf8(one, utf8, sizeof utf8));
        // A character outside ASCII takes at least two bytes in UTF-8, so no upper byte may turn
        // into an ASCII one.
        EXPECT_GE(strlen(utf8), 2u);
        EXPECT_TRUE(Cp437_FromUtf8(utf8, again, sizeof again));
        EXPECT_STREQ(one, again);
    }
}

// Any bytes at all: the shown name holds no control code, gives back UTF-8 that shows as itself,
// and never runs past its buffer (the sanitized build checks the last).
TEST(Cp437Names, AnyBytesShowAsPrintableCharactersThatMapBack) {
    // A fixed start makes a failure come again with the same bytes.
    uint32_t state = 12345;
    for (int round = 0; round < 20000; round++) {
        state = state * 1103515245u + 12345u;
        size_t length = 1 + (state >> 16) % 12;
        std::string bytes;
        for (size_t i = 0; i < length; i++) {
            state = state * 1103515245u + 12345u;
            unsigned char b = (state >> 24) & 0xFF;
            // A zero would end the string early at c_str(), so it is replaced by a stray
            // continuation byte.
            bytes += char(b == 0 ? 0x80 : b);
        }
        // From 1 to 16 bytes for names of 1 to 12, so some are cut; a size of 1 has room for the
        // closing zero and nothing else.
        std::vector<char> shown(1 + (state >> 8) % 16);
        // The result is left unread, since a loss or a cut is as likely here as a whole name.
        Cp437_FromUtf8(bytes.c_str(), shown.data(), shown.size());
        ASSERT_LT(strlen(shown.data()), shown.size()) << bytes;
        for (const char *p = shown.data(); *p != 0; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            ASSERT_TRUE(c >= 0x20 && c != 0x7F) << bytes;
        }
        // At most 15 characters are shown, and 15 times 3 bytes and a zero are 46.
        char utf8[64], again[32];
        ASSERT_TRUE(Cp437_ToUtf8(shown.data(), utf8, sizeof utf8));
        // The conversion stands first in the condition, so it has filled the second buffer before
        // the comparison below, whichever side decides.
        EXPECT_TRUE(Cp437_FromUtf8(utf8, again, sizeof again) || strchr(shown.data(), '?'));
        EXPECT_STREQ(shown.data(), again) << bytes;
    }
}

TEST(Cp437Names, CutToFitAndNeverInsideACharacter) {
    char small[4];
    EXPECT_FALSE(Cp437_FromUtf8("abcdef", small, sizeof small));
    EXPECT_STREQ("abc", small);
    // The a takes one byte, the first ü two and the zero one, which fills the four; the second ü
    // is left out whole.
    EXPECT_FALSE(Cp437_ToUtf8("a\x81\x81", small, sizeof small)); // ü is two bytes
    EXPECT_STREQ("a\u00fc", small);
    char none[1] = {'x'};
    // With a size of 0 there is no room even for the closing zero, so the x has to survive.
    EXPECT_FALSE(Cp437_ToUtf8("a", none, 0));
    EXPECT_EQ('x', none[0]) << "no room, nothing written";
    EXPECT_FALSE(Cp437_FromUtf8("a", none, 0));
    EXPECT_EQ('x', none[0]);
}

} // namespace
