// The sample view of the sample screen: name, kind, waveform, loop markers, selection fields.
#include "view/sample_view.h"

#include "analysis/readout.h"
#include "graphics/coords.h"
#include "graphics/draw.h"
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
static void SampleView_Field(int x1, int y1, int x2, int y2, const char *text) {
    Vesa2_SetClipWindow(x1, y1, x2, y2);
    Vesa2_BoxClip(x1, y1, x2, y2, 0, Vesa2_LFB);
    Vesa2_DrawStringClip(x1, y1, text, &Font, 21, 0, Vesa2_LFB);
}

static void SampleView_Waveform(const SampleInfo *sample) {
    uint32_t length = sample->Length;
    if (sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8) {
        for (uint32_t i = 0; i < length; i++) {
            Vesa2_PutPixel(Vesa2_xPhys(i), Vesa2_yPhys(sample->Data[i] * 256), 64, Vesa2_LFB);
        }
    } else if (sample->Kind == Kind_XI16 || sample->Kind == Kind_WAV16) {
        for (uint32_t i = 0; i < length; i++) {
            Vesa2_PutPixel(Vesa2_xPhys(i), Vesa2_yPhys(sample->Data16[i]), 64, Vesa2_LFB);
        }
    }
}

void ShowSample(SampleInfo *sample) {
    MouseSetPointer(0);
    SampleView_Field(61, 54, 262, 61, sample->Name);
    SampleView_Field(306, 53, 511, 60, SampleView_KindText(sample->Kind));
    Vesa2_SetClipWindow(0, 0, 639, 479);

    Vesa2_SetViewPort(12, 78, 631, 206);
    Vesa2_SetRelCoords(0, -32768, sample->Length, 32767);
    Vesa2_BoxClip(12, 78, 631, 206, 0, Vesa2_LFB);
    SampleView_Waveform(sample);
    Vesa2_BoxClip(12, 142, 631, 142, 1, Vesa2_LFB);
    if (sample->LoopType != 0) {
        uint32_t loopEnd = sample->LoopStart + sample->LoopLength;  // unsigned 32-bit sum
        int start = Vesa2_xPhys(sample->LoopStart);
        int end = Vesa2_xPhys(loopEnd);
        Vesa2_BoxClip(start, 78, start, 206, 21, Vesa2_LFB);
        Vesa2_BoxClip(end, 78, end, 206, 21, Vesa2_LFB);
    }

    Vesa2_DrawNumberClip(570, 239, 0, 0, 10, 0, &Font, 21, 0);
    Vesa2_DrawNumberClip(570, 253, sample->Length, 0, 10, 0, &Font, 21, 0);
    Vesa2_BoxClip(8, 226, 448, 456, 0, Vesa2_LFB);
    MouseSetPointer(1);
    ShowTuning(sample);
}
