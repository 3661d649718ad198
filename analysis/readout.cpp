// The tuning panel of the sample screen: current tuning, measured fundamental, correction.
#include "analysis/readout.h"

#include <cmath>

#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

const char Notes[12][3] = {"C-", "C#", "D-", "Eb", "E-", "F-", "F#", "G-", "G#", "A-", "Bb", "B-"};

static const double Readout_MiddleC = 261.6255653;
static const int Readout_Rows[4] = {329, 359, 412, 442};

static void Readout_Number(int y, double value, int digits, int decimals) {
    Vesa2_DrawNumberClip(570, y, value, 0, digits, decimals, &Font, 21, 0);
}

static void Readout_Text(int x, int y, const char *text) {
    Vesa2_DrawStringClip(x, y, text, &Font, 21, 0, Vesa2_LFB);
}

// Draws the note row for v at y; gives the note n and the deviation c in 1/128 semitone.
static void Readout_NoteRow(double v, int y, int *note, int *cents) {
    int n = int(v);
    int c = int((v - n) * 128);
    if (c > 64) {
        n = n + 1;
        c = c - 128;
    }
    if (n < 0) {
        Readout_Text(570, y, " <");
        Readout_Text(602, y, "C-0");
    } else if (n > 119) {
        Readout_Text(570, y, " >");
        Readout_Text(602, y, "B-9");
    } else {
        char name[4] = {Notes[n % 12][0], Notes[n % 12][1], char('0' + n / 12), 0};
        Readout_Text(570, y, name);
        Vesa2_DrawNumberClip(602, y, c, 3, 3, 0, &Font, 21, 0);
    }
    *note = n;
    *cents = c;
}

// Blanks a number field as wide as the number it would hold.
static void Readout_BlankNumber(int y, const char *widest) {
    int width = 0;
    for (const char *p = widest; *p != 0; p++) {
        width += Font.Chars[uint8_t(*p)].Width;
    }
    if (width > 0) {
        Vesa2_BoxClip(570, y, 570 + width - 1, y + 7, 0, Vesa2_LFB);
    }
}

void ShowTuning(SampleInfo *sample) {
    MouseSetPointer(0);
    if (sample->Kind == Kind_XI8 || sample->Kind == Kind_XI16) {
        int p = 64 * (sample->RelNote + 48) + sample->Finetune / 2 - 3072;
        sample->BaseRate = 8363.0 * pow(2.0, p / 768.0);
    } else {
        sample->BaseRate = SampleFreq;
    }
    sample->ExpectedFreq = Readout_MiddleC / sample->BaseRate * SampleFreq;

    for (int y : Readout_Rows) {
        Vesa2_BoxClip(568, y, 594, y + 7, 0, Vesa2_LFB);
        Vesa2_BoxClip(602, y, 626, y + 7, 0, Vesa2_LFB);
    }
    Readout_Number(276, SampleFreq, 7, 0);
    Readout_Number(314, sample->ExpectedFreq, 5, 2);
    Readout_Number(345, sample->BaseRate, 7, 0);
    int n, c;
    Readout_NoteRow(12 * log2(sample->ExpectedFreq / 440.0) + 57, 329, &n, &c);
    Readout_NoteRow(12 * log2(sample->BaseRate / SampleFreq) + 48, 359, &n, &c);

    if (sample->Tuned == Tuned_Done) {
        sample->TunedRate = Readout_MiddleC / sample->MeasuredFreq * SampleFreq;
        Readout_Number(397, sample->MeasuredFreq, 5, 2);
        Readout_Number(428, sample->TunedRate, 7, 0);
        Readout_NoteRow(12 * log2(sample->MeasuredFreq / 440.0) + 57, 412, &n, &c);
        Readout_NoteRow(12 * log2(sample->TunedRate / SampleFreq) + 48, 442, &n, &c);
        sample->NewRelNote = int8_t(n - 48);
        sample->NewFinetune = int8_t(c);
    } else {
        // No number of a sample shown before may stay standing in an untuned panel.
        Readout_BlankNumber(397, "00000.00");
        Readout_BlankNumber(428, "0000000");
    }
    MouseSetPointer(1);
}
