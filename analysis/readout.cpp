// The tuning panel of the sample screen: analysis rate, current and corrected tuning with notes.
#include "analysis/readout.h"

#include <cmath>

#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

double Readout_TargetHz = Readout_MiddleC;

const char Notes[12][3] = {"C-", "C#", "D-", "Eb", "E-", "F-", "F#", "G-", "G#", "A-", "Bb", "B-"};

static const int Readout_NoteRows[4] = {Layout_ExpectedNoteRow, Layout_BaseNoteRow,
                                        Layout_MeasuredNoteRow, Layout_TunedNoteRow};

// The note n and the deviation c (in 1/128 semitone) of the note value v, both truncated toward
// zero, a deviation above 64 going to the next note. A value beyond any note number (or one that
// is not a number, as the panel of a WAV file declaring rate 0 gives) counts as far above or far
// below the scale instead of meeting an integer conversion it does not fit.
void Readout_Split(double v, int *note, int *deviation) {
    if (!(v > -1.0e6 && v < 1.0e6)) {
        *note = v > 0.0 ? 1000000 : -1000000;
        *deviation = 0;
        return;
    }
    int n = int(v);
    int c = int((v - n) * 128);
    if (c > 64) {
        n = n + 1;
        c = c - 128;
    }
    *note = n;
    *deviation = c;
}

static void Readout_Text(int x, int y, const char *text) {
    Vesa2_DrawStringClip(x, y, text, &Font, Colour_Text, Colour_Background, Vesa2_LFB);
}

static void Readout_Number(int y, double value, int digits, int decimals) {
    Vesa2_DrawNumberClip(Layout_ValueX, y, value, 0, digits, decimals, &Font, Colour_Text,
                         Colour_Background);
}

// Draws the note row of v at y and gives its note and deviation.
static void Readout_NoteRow(int y, double v, int *note, int *deviation) {
    int n, c;
    Readout_Split(v, &n, &c);
    if (n < 0) {
        Readout_Text(Layout_ValueX, y, " <");
        Readout_Text(Layout_DeviationX, y, "C-0");
    } else if (n > 119) {
        Readout_Text(Layout_ValueX, y, " >");
        Readout_Text(Layout_DeviationX, y, "B-9");
    } else {
        const char name[4] = {Notes[n % 12][0], Notes[n % 12][1], char('0' + n / 12), 0};
        Readout_Text(Layout_ValueX, y, name);
        Vesa2_DrawNumberClip(Layout_DeviationX, y, c, 3, 3, 0, &Font, Colour_Text,
                             Colour_Background);
    }
    *note = n;
    *deviation = c;
}

// Clears a number field as wide as the widest number it holds, so that an untuned panel shows
// no measurement left from the sample shown before.
static void Readout_Blank(int y, const char *widest) {
    int width = 0;
    for (const char *p = widest; *p != 0; p++) {
        width += Font.Chars[uint8_t(*p)].Width;
    }
    if (width > 0) {
        Vesa2_BoxClip(Layout_ValueX, y, Layout_ValueX + width - 1, y + Layout_FieldHeight - 1,
                      Colour_Background, Vesa2_LFB);
    }
}

void ShowTuning(SampleInfo *sample) {
    MouseSetPointer(0);
    if (sample->Kind == Kind_XI8 || sample->Kind == Kind_XI16) {
        int p = 64 * (sample->RelNote + 48) + sample->Finetune / 2 - 3072;
        sample->BaseRate = 8363.0 * std::pow(2.0, p / 768.0);
    } else {
        sample->BaseRate = SampleFreq;
    }
    sample->ExpectedFreq = Readout_MiddleC / sample->BaseRate * SampleFreq;

    for (int y : Readout_NoteRows) {
        Vesa2_BoxClip(Layout_NoteNameLeft, y, Layout_NoteNameRight, y + Layout_FieldHeight - 1,
                      Colour_Background, Vesa2_LFB);
        Vesa2_BoxClip(Layout_DeviationX, y, Layout_DeviationRight, y + Layout_FieldHeight - 1,
                      Colour_Background, Vesa2_LFB);
    }
    Readout_Number(Layout_RateRow, SampleFreq, 7, 0);
    Readout_Number(Layout_ExpectedRow, sample->ExpectedFreq, 5, 2);
    Readout_Number(Layout_BaseRateRow, sample->BaseRate, 7, 0);
    int n, c;
    Readout_NoteRow(Layout_ExpectedNoteRow, 12 * std::log2(sample->ExpectedFreq / 440.0) + 57, &n,
                    &c);
    Readout_NoteRow(Layout_BaseNoteRow, 12 * std::log2(sample->BaseRate / SampleFreq) + 48, &n, &c);

    if (sample->Tuned == Tuned_Done) {
        sample->TunedRate = Readout_TargetHz / sample->MeasuredFreq * SampleFreq;
        Readout_Number(Layout_MeasuredRow, sample->MeasuredFreq, 5, 2);
        Readout_Number(Layout_TunedRateRow, sample->TunedRate, 7, 0);
        Readout_NoteRow(Layout_MeasuredNoteRow, 12 * std::log2(sample->MeasuredFreq / 440.0) + 57,
                        &n, &c);
        Readout_NoteRow(Layout_TunedNoteRow, 12 * std::log2(sample->TunedRate / SampleFreq) + 48,
                        &n, &c);
        sample->NewRelNote = int8_t(n - 48);
        sample->NewFinetune = int8_t(c);
    } else {
        Readout_Blank(Layout_MeasuredRow, "00000.00");
        Readout_Blank(Layout_TunedRateRow, "0000000");
    }
    MouseSetPointer(1);
}
