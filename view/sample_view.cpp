// The sample view of the sample screen: name, kind, waveform, loop markers, selection fields.
#include "view/sample_view.h"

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

static void SampleView_Waveform(const SampleInfo *sample) {
    uint32_t length = sample->Length;
    if (sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8) {
        for (uint32_t i = 0; i < length; i++) {
            Vesa2_PutPixel(Vesa2_xPhys(i), Vesa2_yPhys(sample->Data[i] * 256), Colour_Points,
                           Vesa2_LFB);
        }
    } else if (sample->Kind == Kind_XI16 || sample->Kind == Kind_WAV16) {
        for (uint32_t i = 0; i < length; i++) {
            Vesa2_PutPixel(Vesa2_xPhys(i), Vesa2_yPhys(sample->Data16[i]), Colour_Points,
                           Vesa2_LFB);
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
