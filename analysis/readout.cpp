// The tuning panel of the sample screen: analysis rate, current and corrected tuning with notes.
#include "analysis/readout.h"

#include <cmath>

#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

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

// Draws the note row of v at y.
static void Readout_NoteRow(int y, double v) {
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

double Readout_XiRate(int relNote, int finetune) {
    int p = 64 * (relNote + 48) + finetune / 2 - 3072;
    return 8363.0 * std::pow(2.0, p / 768.0);
}

Readout_Result Readout_Derive(const SampleInfo *sample, double rate, double targetHz) {
    Readout_Result r = {};
    r.Rate = rate;
    if (sample->Kind == Kind_XI8 || sample->Kind == Kind_XI16) {
        r.BaseRate = Readout_XiRate(sample->RelNote, sample->Finetune);
    } else {
        r.BaseRate = rate;
    }
    r.ExpectedFreq = Readout_MiddleC / r.BaseRate * rate;
    r.Tuned = sample->Tuned == Tuned_Done;
    if (r.Tuned) {
        r.MeasuredFreq = sample->MeasuredFreq;
        r.TunedRate = targetHz / sample->MeasuredFreq * rate;
        int n, c;
        Readout_Split(12 * std::log2(r.TunedRate / rate) + 48, &n, &c);
        r.NewRelNote = int8_t(n - 48);
        r.NewFinetune = int8_t(c);
    }
    return r;
}

void Readout_Store(SampleInfo *sample, const Readout_Result *result) {
    sample->BaseRate = result->BaseRate;
    sample->ExpectedFreq = result->ExpectedFreq;
    if (result->Tuned) {
        sample->TunedRate = result->TunedRate;
        sample->NewRelNote = result->NewRelNote;
        sample->NewFinetune = result->NewFinetune;
    }
}

void Readout_Draw(const Readout_Result *r) {
    MouseSetPointer(0);
    for (int y : Readout_NoteRows) {
        Vesa2_BoxClip(Layout_NoteNameLeft, y, Layout_NoteNameRight, y + Layout_FieldHeight - 1,
                      Colour_Background, Vesa2_LFB);
        Vesa2_BoxClip(Layout_DeviationX, y, Layout_DeviationRight, y + Layout_FieldHeight - 1,
                      Colour_Background, Vesa2_LFB);
    }
    Readout_Number(Layout_RateRow, r->Rate, 7, 0);
    Readout_Number(Layout_ExpectedRow, r->ExpectedFreq, 5, 2);
    Readout_Number(Layout_BaseRateRow, r->BaseRate, 7, 0);
    Readout_NoteRow(Layout_ExpectedNoteRow, 12 * std::log2(r->ExpectedFreq / 440.0) + 57);
    Readout_NoteRow(Layout_BaseNoteRow, 12 * std::log2(r->BaseRate / r->Rate) + 48);
    if (r->Tuned) {
        Readout_Number(Layout_MeasuredRow, r->MeasuredFreq, 5, 2);
        Readout_Number(Layout_TunedRateRow, r->TunedRate, 7, 0);
        Readout_NoteRow(Layout_MeasuredNoteRow, 12 * std::log2(r->MeasuredFreq / 440.0) + 57);
        Readout_NoteRow(Layout_TunedNoteRow, 12 * std::log2(r->TunedRate / r->Rate) + 48);
    } else {
        Readout_Blank(Layout_MeasuredRow, "00000.00");
        Readout_Blank(Layout_TunedRateRow, "0000000");
    }
    MouseSetPointer(1);
}

void Readout_Update(SampleInfo *sample, double targetHz, bool draw) {
    Readout_Result result = Readout_Derive(sample, SampleFreq, targetHz);
    Readout_Store(sample, &result);
    if (draw) {
        Readout_Draw(&result);
    }
}

void ShowTuning(SampleInfo *sample) { Readout_Update(sample, Readout_MiddleC, true); }
