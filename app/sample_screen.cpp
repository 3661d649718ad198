// The sample screen's commands: Next, Previous, the waveform selection, Save and Back, and the
// keys that play the sample and the reference tone.
#include "app/sample_screen.h"

#include "analysis/refine.h"
#include "analysis/tune.h"
#include "app/playback.h"
#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "instrument/load_save.h"
#include "platform/console.h"
#include "platform/sound.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "resources/zft.h"
#include "view/sample_view.h"

int CurrentSample;
bool SampleScreen_Precise;

// The stretch last dragged out and tuned; none while the whole sample is marked.
static struct {
    bool made;
    uint32_t first, last;
} Screen_Selection;

// Keys as INT 21h 07h gives them: an extended key is 0 followed by its scan code.
enum { Key_Extended = 0x00, Key_Esc = 0x1B, Key_Space = 0x20, Scan_Left = 0x4B, Scan_Right = 0x4D };

static SampleInfo *Screen_Current() { return &Instrument.Samples[CurrentSample]; }

static void Screen_Number(Layout_Point at, double value, int digits) {
    Vesa2_DrawNumberClip(at.x, at.y, value, 0, digits, 0, &Font, Colour_Text, Colour_Background);
}

static void Screen_WaveformMapping() {
    const Layout_Box &w = Layout_Waveform;
    Vesa2_SetViewPort(w.x1, w.y1, w.x2, w.y2);
    Vesa2_SetRelCoords(0, -32768, Screen_Current()->Length, 32767);
}

// A text of the heading, cut at its field's right edge.
static void Screen_Text(Layout_Box field, const char *text) {
    Vesa2_SetClipWindow(field.x1, field.y1, field.x2, field.y2);
    Vesa2_DrawStringClip(field.x1, field.y1, text, &Font, Colour_Text, Colour_Background,
                         Vesa2_LFB);
}

static void Screen_Message(const char *first, const char *second) {
    MouseSetPointer(0);
    MessageBox(first, second);
    MouseSetPointer(1);
}

// Marks the whole current sample as selected; the pointer must be off.
static void Screen_MarkWhole() {
    Screen_Selection.made = false;
    Vesa2_SepClip(Vesa2_xPhys(0), Layout_Waveform.y1, Vesa2_xPhys(Screen_Current()->Length),
                  Layout_Waveform.y2, Colour_Points, Colour_Marked, Vesa2_LFB);
}

void SampleScreen_ShowCurrent() {
    MouseSetPointer(0);
    Screen_Number(Layout_SampleIndex, CurrentSample, 2);
    MouseSetPointer(1);
    ShowSample(Screen_Current());
    MouseSetPointer(0);
    Screen_MarkWhole();
    MouseSetPointer(1);
}

// Analyses points first..last of the current sample, then, when asked, refines the answer.
static void Screen_Tune(uint32_t first, uint32_t last) {
    SampleInfo *s = Screen_Current();
    Tune(s, first, last, &Tune_ScreenOptions);
    if (SampleScreen_Precise && s->Tuned != Tuned_Not) {
        Precise_Result estimate;
        Refine_Sample(s, first, last, &Tune_ScreenOptions, &estimate);
    }
    Screen_WaveformMapping();
}

static void Screen_TuneWhole() { Screen_Tune(0, Screen_Current()->Length - 1); }

int SampleScreen_Enter(const char *fileName) {
    Screen_Text(Layout_InstrumentName, Instrument.Name);
    Screen_Text(Layout_FileName, fileName);
    Vesa2_SetClipWindow(0, 0, 639, 479);
    Screen_Number(Layout_SampleCount, Instrument.SampleCount, 2);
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
    const Layout_Box &w = Layout_Waveform;
    return x < w.x1 ? w.x1 : (x > w.x2 ? w.x2 : x);
}

static void Screen_SelectionNumbers(int lo, int hi) {
    Screen_Number(Layout_FirstPoint, Vesa2_xLog(lo), 10);
    Screen_Number(Layout_LastPoint, Vesa2_xLog(hi), 10);
}

// Marks columns x1..x2 of the waveform (kept points in the marked colour) or unmarks them.
static void Screen_Mark(int x1, int x2, bool marked) {
    int from = marked ? Colour_Points : Colour_Marked;
    int to = marked ? Colour_Marked : Colour_Points;
    Vesa2_SepClip(x1, Layout_Waveform.y1, x2, Layout_Waveform.y2, from, to, Vesa2_LFB);
}

// A click in the waveform area: drag out a stretch with the pointer hidden, then tune it.
static void Screen_Select() {
    int a = Screen_LimitColumn(xMouse);
    int b = a;
    MouseSetPointer(0);
    Screen_SelectionNumbers(a, b);
    Screen_Mark(Vesa2_xPhys(0), Vesa2_xPhys(Screen_Current()->Length), false);
    Screen_Mark(a, b, true);
    Screen_Selection.made = false;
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
            Screen_Mark(Layout_Waveform.x1, lo - 1, false);
            Screen_Mark(lo, hi, true);
            Screen_Mark(hi + 1, Layout_Waveform.x2, false);
            Screen_SelectionNumbers(lo, hi);
        }
    }
    MouseSetPointer(1);
    if (b != a) {
        Screen_Selection.made = true;
        Screen_Selection.first = uint32_t(Vesa2_xLog(lo));
        Screen_Selection.last = uint32_t(Vesa2_xLog(hi));
        Screen_Tune(Screen_Selection.first, Screen_Selection.last);
    } else {
        Screen_WaveformMapping();
    }
}

// 0: saved, leave the screen; 1: stay.
static int Screen_Save(const char *fileName) {
    for (int i = 0; i < Instrument.SampleCount; i++) {
        const SampleInfo *s = &Instrument.Samples[i];
        if (s->Length != 0 && s->Tuned == Tuned_Not) {
            MouseSetPointer(0);
            CurrentSample = i;
            Screen_Number(Layout_SampleIndex, CurrentSample, 2);
            MouseSetPointer(1);
            ShowSample(Screen_Current());
            MouseSetPointer(0);
            Screen_MarkWhole();
            MessageBox("This sample is still untuned.", "Please tune all samples before saving.");
            MouseSetPointer(1);
            return 1;
        }
    }
    if (SaveInstrument(fileName) != 0) {
        MouseSetPointer(0);
        MessageBox(InstrumentMessage, InstrumentSecondLine);
        MouseSetPointer(1);
        return 1;
    }
    return 0;
}

static bool Screen_Hit(Layout_Box box) { return Layout_Inside(box, xMouse, yMouse); }

// A click in the waveform's rows starts a selection wherever the column is.
static bool Screen_HitWaveformRows() {
    int y = yMouse;
    return y >= Layout_Waveform.y1 && y <= Layout_Waveform.y2;
}

// A click: true when it leaves the screen.
static bool Screen_Click(const char *fileName) {
    bool leave = false;
    if (Screen_Hit(Layout_Next)) {
        Screen_Step(+1);
    }
    if (Screen_Hit(Layout_Previous)) {
        Screen_Step(-1);
    }
    if (Screen_HitWaveformRows()) {
        Screen_Select();
    }
    if (Screen_Hit(Layout_Save) && Screen_Save(fileName) == 0) {
        leave = true;
    }
    if (Screen_Hit(Layout_Back)) {
        leave = true;
    }
    return leave;
}

static void Screen_Play(int what) {
    const SampleInfo *s = Screen_Current();
    int result = Playback_Start(what, s, Screen_Selection.made, Screen_Selection.first,
                                Screen_Selection.last);
    if (result == Playback_NoMemory) {
        Screen_Message("Not enough memory to play the sample.", "");
    }
}

// A key: true when it leaves the screen.
static bool Screen_Key() {
    int key = Con_ReadKey();
    if (key == Key_Extended) {
        int scan = Con_ReadKey();
        if (scan == Scan_Left) {
            Screen_Step(-1);
        } else if (scan == Scan_Right) {
            Screen_Step(+1);
        }
        return false;
    }
    if (key == Key_Space) {
        Screen_Play(Playback_AsItIs);
    } else if (key == 't' || key == 'T') {
        Screen_Play(Playback_AsTuned);
    } else if (key == 'r' || key == 'R') {
        Screen_Play(Playback_Reference);
    }
    return key == Key_Esc; // Back
}

void SampleScreen_Run(const char *fileName) {
    Screen_Number(Layout_SampleIndex, CurrentSample, 2);
    ShowSample(Screen_Current());
    MouseSetPointer(0);
    Screen_MarkWhole();
    MouseSetPointer(1);
    if (Screen_Current()->Tuned == Tuned_Not) {
        Screen_TuneWhole();
    }
    for (;;) {
        // Each tick's state is tested once: a click is the left button alone going down; a key
        // waits for a tick without one.
        WaitForInterrupt();
        bool leave = MouseButtonOld == 0 && MouseButton == 1 ? Screen_Click(fileName)
                     : Con_KeyWaiting()                      ? Screen_Key()
                                                             : false;
        if (leave) {
            Sound_Stop(); // the screen's sounds end with it
            return;
        }
    }
}
