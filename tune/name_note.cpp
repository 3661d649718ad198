// harmola-tune: the note a sample's or file's name carries.
#include "tune/name_note.h"

#include <cstring>

static bool NameNote_Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool NameNote_Digit(char c) { return c >= '0' && c <= '9'; }
static bool NameNote_Word(char c) { return NameNote_Letter(c) || NameNote_Digit(c); }
static char NameNote_Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether the bytes at p, up to end, begin with the word (in either case).
static bool NameNote_Starts(const char *p, const char *end, const char *word) {
    for (; *word != 0; word++, p++) {
        if (p >= end || NameNote_Lower(*p) != *word) {
            return false;
        }
    }
    return true;
}

// A letter note that starts at p, a word of its own: its value, or -1.
static int NameNote_Letters(const char *p, const char *end) {
    static const int steps[7] = {9, 11, 0, 2, 4, 5, 7}; // a to g
    char letter = NameNote_Lower(*p);
    if (letter < 'a' || letter > 'g') {
        return -1;
    }
    int step = steps[letter - 'a'];
    const char *q = p + 1;
    if (q < end && (*q == '#' || *q == 'b' || *q == '-')) {
        step += *q == '#' ? 1 : (*q == 'b' ? -1 : 0);
        q++;
    }
    if (q >= end || !NameNote_Digit(*q) || (q + 1 < end && NameNote_Word(q[1]))) {
        return -1;
    }
    int note = 12 * (*q - '0') + step;
    return note >= 0 && note <= 119 ? note : -1;
}

// A MIDI number of one to three digits at p, a word of its own (one letter word may touch it:
// "60key", "key60"); its digits' end in *after. -1 when there is none.
static int NameNote_Number(const char *p, const char *end, const char **after) {
    int value = 0, digits = 0;
    while (p < end && NameNote_Digit(*p) && digits < 4) {
        value = 10 * value + (*p++ - '0');
        digits++;
    }
    if (digits == 0 || digits > 3 || (p < end && NameNote_Digit(*p))) {
        return -1;
    }
    *after = p;
    return value;
}

// A MIDI number and its key word at p: its note (MIDI 60 is C-4), or -1.
static int NameNote_Midi(const char *p, const char *end) {
    const char *after = p;
    int midi = -1;
    if (NameNote_Digit(*p)) {
        midi = NameNote_Number(p, end, &after);
        const char *q = after < end && (*after == ' ' || *after == '_') ? after + 1 : after;
        if (midi < 0 || !NameNote_Starts(q, end, "key") || (q + 3 < end && NameNote_Word(q[3]))) {
            return -1;
        }
    } else {
        int skip = NameNote_Starts(p, end, "key") ? 3 : 0;
        skip = skip == 0 && (NameNote_Starts(p, end, "midi") || NameNote_Starts(p, end, "note"))
                   ? 4
                   : skip;
        const char *q = p + skip;
        q = q < end && (*q == ' ' || *q == '_') ? q + 1 : q;
        if (skip == 0 || q >= end || !NameNote_Digit(*q)) {
            return -1;
        }
        midi = NameNote_Number(q, end, &after);
        if (midi < 0 || (after < end && NameNote_Letter(*after))) {
            return -1;
        }
    }
    return midi >= 12 && midi <= 127 ? midi - 12 : -1;
}

bool NameNote_Parse(const char *name, int length, int *note) {
    const char *end = name;
    while (end - name < length && *end != 0) {
        end++;
    }
    for (const char *p = name; p < end; p++) {
        if (p > name && NameNote_Word(p[-1])) {
            continue;
        }
        int found = NameNote_Letters(p, end);
        found = found < 0 ? NameNote_Midi(p, end) : found;
        if (found >= 0) {
            *note = found;
            return true;
        }
    }
    return false;
}
