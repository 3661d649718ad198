// The sample screen's commands: Next, Previous, the waveform selection, Save and Back.
#include "app/sample_screen.h"

#include "analysis/tune.h"
#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "instrument/wav.h"
#include "instrument/xi.h"
#include "platform/dos.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "resources/zft.h"
#include "view/sample_view.h"

int CurrentSample;

enum { Wave_Left = 12, Wave_Top = 78, Wave_Right = 631, Wave_Bottom = 206 };

static SampleInfo *Screen_Current() { return &Instrument.Samples[CurrentSample]; }

static void Screen_Number(int x, int y, double value, int digits) {
    Vesa2_DrawNumberClip(x, y, value, 0, digits, 0, &Font, 21, 0);
}

static void Screen_WaveformMapping() {
    Vesa2_SetViewPort(Wave_Left, Wave_Top, Wave_Right, Wave_Bottom);
    Vesa2_SetRelCoords(0, -32768, Screen_Current()->Length, 32767);
}

static void Screen_Message(const char *first, const char *second) {
    MouseSetPointer(0);
    MessageBox(first, second);
    MouseSetPointer(1);
}

// Marks the whole current sample as selected; the pointer must be off.
static void Screen_MarkWhole() {
    Vesa2_SepClip(Vesa2_xPhys(0), Wave_Top, Vesa2_xPhys(Screen_Current()->Length), Wave_Bottom,
                  64, 69, Vesa2_LFB);
}

void SampleScreen_ShowCurrent() {
    MouseSetPointer(0);
    Screen_Number(569, 53, CurrentSample, 2);
    MouseSetPointer(1);
    ShowSample(Screen_Current());
    MouseSetPointer(0);
    Screen_MarkWhole();
    MouseSetPointer(1);
}

static void Screen_TuneWhole() {
    SampleInfo *s = Screen_Current();
    Tune(s, 0, s->Length - 1);
    Screen_WaveformMapping();
}

int SampleScreen_Enter(const char *fileName) {
    Vesa2_SetClipWindow(61, 33, 262, 61);
    Vesa2_DrawStringClip(61, 33, Instrument.Name, &Font, 21, 0, Vesa2_LFB);
    Vesa2_SetClipWindow(306, 33, 511, 50);
    Vesa2_DrawStringClip(306, 33, fileName, &Font, 21, 0, Vesa2_LFB);
    Vesa2_SetClipWindow(0, 0, 639, 479);
    Screen_Number(592, 53, Instrument.SampleCount, 2);
    for (int i = 0; i < Instrument.SampleCount; i++) {
        if (Instrument.Samples[i].Length != 0) {
            CurrentSample = i;
            return 0;
        }
    }
    return 1;
}

// Next (step +1) and Previous (step -1).
static void Screen_Step(int step) {
    int remembered = CurrentSample;
    int i = CurrentSample + step;
    while (i >= 0 && i < Instrument.SampleCount && Instrument.Samples[i].Length == 0) {
        i += step;
    }
    if (i < 0 || i >= Instrument.SampleCount) {
        Screen_Message(step > 0 ? "This is the last available sample."
                                : "This is the first available sample.",
                       "");
        CurrentSample = remembered;
        return;
    }
    CurrentSample = i;
    SampleScreen_ShowCurrent();
    if (Screen_Current()->Tuned == Tuned_Not) {
        Screen_TuneWhole();
    } else {
        Screen_Message("Sample already tuned.", "");
    }
}

static int Screen_LimitColumn(int x) {
    return x < Wave_Left ? Wave_Left : (x > Wave_Right ? Wave_Right : x);
}

static void Screen_SelectionNumbers(int lo, int hi) {
    Screen_Number(570, 239, Vesa2_xLog(lo), 10);
    Screen_Number(570, 253, Vesa2_xLog(hi), 10);
}

// A click in the waveform area: drag out a stretch with the pointer hidden, then tune it.
static void Screen_Select() {
    int a = Screen_LimitColumn(xMouse);
    int b = a;
    MouseSetPointer(0);
    Screen_SelectionNumbers(a, b);
    Vesa2_SepClip(Vesa2_xPhys(0), Wave_Top, Vesa2_xPhys(Screen_Current()->Length), Wave_Bottom,
                  69, 64, Vesa2_LFB);
    Vesa2_SepClip(a, Wave_Top, b, Wave_Bottom, 64, 69, Vesa2_LFB);
    int lo = a, hi = a;
    for (;;) {
        WaitForInterrupt();
        if (MouseButton != 1) {
            break;
        }
        if (xMouse != xMouseOld || yMouse != yMouseOld) {
            b = Screen_LimitColumn(xMouse);
            lo = a < b ? a : b;
            hi = a < b ? b : a;
            Vesa2_SepClip(Wave_Left, Wave_Top, lo - 1, Wave_Bottom, 69, 64, Vesa2_LFB);
            Vesa2_SepClip(lo, Wave_Top, hi, Wave_Bottom, 64, 69, Vesa2_LFB);
            Vesa2_SepClip(hi + 1, Wave_Top, Wave_Right, Wave_Bottom, 69, 64, Vesa2_LFB);
            Screen_SelectionNumbers(lo, hi);
        }
    }
    MouseSetPointer(1);
    if (b != a) {
        Tune(Screen_Current(), uint32_t(Vesa2_xLog(lo)), uint32_t(Vesa2_xLog(hi)));
    }
    Screen_WaveformMapping();
}

// 0: saved, leave the screen; 1: stay.
static int Screen_Save(const char *fileName) {
    for (int i = 0; i < Instrument.SampleCount; i++) {
        const SampleInfo *s = &Instrument.Samples[i];
        if (s->Length != 0 && s->Tuned == Tuned_Not) {
            MouseSetPointer(0);
            CurrentSample = i;
            Screen_Number(569, 53, CurrentSample, 2);
            MouseSetPointer(1);
            ShowSample(Screen_Current());
            MouseSetPointer(0);
            Screen_MarkWhole();
            MessageBox("This sample is still untuned.", "Please tune all samples before saving.");
            MouseSetPointer(1);
            return 1;
        }
    }
    uint8_t kind = Instrument.Samples[0].Kind;
    return kind == Kind_WAV8 || kind == Kind_WAV16 ? SaveWAV(fileName) : SaveXI(fileName);
}

static bool Screen_Hit(int x1, int y1, int x2, int y2) {
    int x = xMouse, y = yMouse;
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

void SampleScreen_Run(const char *fileName) {
    Screen_Number(569, 53, CurrentSample, 2);
    ShowSample(Screen_Current());
    MouseSetPointer(0);
    Screen_MarkWhole();
    MouseSetPointer(1);
    if (Screen_Current()->Tuned == Tuned_Not) {
        Screen_TuneWhole();
    }
    for (;;) {
        // Each tick's state is tested once: a click is the left button alone going down.
        do {
            WaitForInterrupt();
        } while (!(MouseButtonOld == 0 && MouseButton == 1));
        bool leave = false;
        if (Screen_Hit(608, 52, 620, 61)) {
            Screen_Step(+1);
        }
        if (Screen_Hit(551, 52, 563, 61)) {
            Screen_Step(-1);
        }
        if (Screen_Hit(0, Wave_Top, 0xFFFF, Wave_Bottom)) {
            Screen_Select();
        }
        if (Screen_Hit(533, 32, 570, 41) && Screen_Save(fileName) == 0) {
            leave = true;
        }
        if (Screen_Hit(583, 32, 619, 41)) {
            leave = true;
        }
        if (leave) {
            return;
        }
    }
}
