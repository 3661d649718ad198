// The sample view of the sample screen: name, kind, waveform, loop markers, selection fields.
#include "view/sample_view.h"

#include <cmath>
#include <cstdint>

#include "analysis/readout.h"
#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

static const char *SampleView_KindText(uint8_t kind) {
    switch (kind) {
    case Kind_XI8:
        return "FtII XI, 8-bits mono";
    case Kind_XI16:
        return "FtII XI, 16-bits mono";
    case Kind_WAV8:
        return "WAV PCM, 8-bits mono";
    case Kind_WAV16:
        return "WAV PCM, 16-bits mono";
    default:
        return "";
    }
}

// A text in its own field: the field is cleared, the text cut at the field's right edge.
static void SampleView_Field(Layout_Box field, const char *text) {
    Vesa2_SetClipWindow(field.x1, field.y1, field.x2, field.y2);
    Vesa2_BoxClip(field.x1, field.y1, field.x2, field.y2, Colour_Background, Vesa2_LFB);
    Vesa2_DrawStringClip(field.x1, field.y1, text, &Font, Colour_Text, Colour_Background,
                         Vesa2_LFB);
}

// The waveform's row of every 16-bit value (index v + 32768) through the mapping's y axis, made
// once for a mapping and kept: the view's mapping is the same for every sample.
static struct {
    double key[4]; // the viewport's top and bottom, the logical y minimum and maximum
    bool made;
    int16_t row[65536];
} SampleView_Rows;

static const int16_t *SampleView_RowTable() {
    const double key[4] = {Vesa2_ViewPort[1], Vesa2_ViewPort[3], Vesa2_RelCoords[1],
                           Vesa2_RelCoords[3]};
    bool same = SampleView_Rows.made;
    for (int k = 0; k < 4; k++) {
        same = same && SampleView_Rows.key[k] == key[k];
    }
    if (!same) {
        for (int v = -32768; v <= 32767; v++) {
            SampleView_Rows.row[v + 32768] = int16_t(Vesa2_yPhys(v));
        }
        for (int k = 0; k < 4; k++) {
            SampleView_Rows.key[k] = key[k];
        }
        SampleView_Rows.made = true;
    }
    return SampleView_Rows.row;
}

// The first point after `start` (whose column is x) in another column, or `length`: where the
// column's width says, or else by doubling steps and halving, since the column of a point never
// decreases with the point.
static uint32_t SampleView_ColumnEnd(uint32_t start, int x, uint32_t length) {
    double columns = (Vesa2_ViewPort[2] - Vesa2_ViewPort[0]) + 1;
    double edge = std::ceil((x - Vesa2_ViewPort[0] + 1) * double(length) / columns);
    if (edge > double(start) && edge <= double(length)) {
        uint32_t next = uint32_t(edge);
        if (Vesa2_xPhys(next - 1) == x && (next == length || Vesa2_xPhys(next) != x)) {
            return next;
        }
    }
    uint64_t low = start;
    uint64_t high = length;
    for (uint64_t step = 1; low + step < length; step *= 2) {
        if (Vesa2_xPhys(double(low + step)) != x) {
            high = low + step;
            break;
        }
        low = low + step;
    }
    while (high - low > 1) {
        uint64_t middle = low + (high - low) / 2;
        if (Vesa2_xPhys(double(middle)) == x) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return uint32_t(high);
}

// Every point at (Vesa2_xPhys(i), Vesa2_yPhys(value)), one column at a time; the order of the
// pixels of one colour does not show.
static void SampleView_Waveform(const SampleInfo *sample) {
    bool eightBit = sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8;
    bool sixteenBit = sample->Kind == Kind_XI16 || sample->Kind == Kind_WAV16;
    if (!eightBit && !sixteenBit) {
        return;
    }
    const int16_t *rows = SampleView_RowTable() + 32768;
    const uint32_t length = sample->Length;
    const uint8_t colour = Colour_Points;
    for (uint32_t i = 0; i < length;) {
        int x = Vesa2_xPhys(i);
        uint32_t end = SampleView_ColumnEnd(i, x, length);
        uint8_t *column = Vesa2_LFB + x;
        if (eightBit) {
            for (; i < end; i++) {
                column[yOffsets[rows[sample->Data[i] * 256]]] = colour;
            }
        } else {
            for (; i < end; i++) {
                column[yOffsets[rows[sample->Data16[i]]]] = colour;
            }
        }
    }
}

void ShowSample(SampleInfo *sample) {
    MouseSetPointer(0);
    SampleView_Field(Layout_SampleName, sample->Name);
    SampleView_Field(Layout_SampleKind, SampleView_KindText(sample->Kind));
    Vesa2_SetClipWindow(0, 0, 639, 479);

    const Layout_Box &w = Layout_Waveform;
    Vesa2_SetViewPort(w.x1, w.y1, w.x2, w.y2);
    Vesa2_SetRelCoords(0, -32768, sample->Length, 32767);
    Vesa2_BoxClip(w.x1, w.y1, w.x2, w.y2, Colour_Background, Vesa2_LFB);
    SampleView_Waveform(sample);
    Vesa2_BoxClip(w.x1, Layout_ZeroLine, w.x2, Layout_ZeroLine, Colour_ZeroLine, Vesa2_LFB);
    if (sample->LoopType != 0) {
        uint32_t loopEnd = sample->LoopStart + sample->LoopLength; // unsigned 32-bit sum
        int start = Vesa2_xPhys(sample->LoopStart);
        int end = Vesa2_xPhys(loopEnd);
        Vesa2_BoxClip(start, w.y1, start, w.y2, Colour_Text, Vesa2_LFB);
        Vesa2_BoxClip(end, w.y1, end, w.y2, Colour_Text, Vesa2_LFB);
    }

    const Layout_Point &first = Layout_FirstPoint, &last = Layout_LastPoint;
    Vesa2_DrawNumberClip(first.x, first.y, 0, 0, 10, 0, &Font, Colour_Text, Colour_Background);
    Vesa2_DrawNumberClip(last.x, last.y, sample->Length, 0, 10, 0, &Font, Colour_Text,
                         Colour_Background);
    const Layout_Box &plot = Layout_Spectrum;
    Vesa2_BoxClip(plot.x1, plot.y1, plot.x2, plot.y2, Colour_Background, Vesa2_LFB);
    MouseSetPointer(1);
    ShowTuning(sample);
}
