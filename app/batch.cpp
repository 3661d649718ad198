// harmola-tune's work on one file: load it, analyse every available sample as the sample screen
// does, report each sample, and patch the file as the sample screen's Save would.
#include "app/batch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/readout.h"
#include "analysis/tune.h"
#include "app/sample_screen.h"
#include "graphics/coords.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "instrument/wav.h"
#include "instrument/xi.h"
#include "platform/dos.h"
#include "platform/headless/headless.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "resources/pcx.h"
#include "resources/zft.h"
#include "selector/scandir.h"

const char *const Batch_Fields[Batch_FieldCount] = {
    "file",          "sample",        "name",          "kind",         "length",
    "rate",          "current_note",  "current_dev",   "measured_hz",  "measured_note",
    "measured_dev",  "verdict",       "new_rate",      "new_relnote",  "new_finetune",
    "harmonics",     "margin_db",     "written"};

static char Batch_Resource[1100];
static uint8_t *Batch_Picture;

int Batch_Start(const char *programDirectory) {
    const uint16_t selectors[3] = {Dpmi_DataSelector(), Dpmi_DataAliasSelector(),
                                   Dpmi_CodeSelector()};
    for (uint16_t s : selectors) {
        Dpmi_SetSegmentLimit(s, 0xFFFFFFFFu);
    }
    snprintf(Batch_Resource, sizeof Batch_Resource, "%sharmola.res", programDirectory);
    Batch_Picture = Load_Pcx(Batch_Resource, 49988);
    if (Batch_Picture == nullptr || ZFT_Load(Batch_Resource, &Font, 0) != 0 ||
        ZFT_Load(Batch_Resource, &MouseCursor, 3362) != 0) {
        return 1;
    }
    // The pointer is never shown in a batch run; keep it where no plot looks.
    xMouse = 639;
    yMouse = 479;
    return 0;
}

// A field of a row: tabs and line breaks would split it, so they become blanks.
static void Batch_Put(FILE *rows, const char *text, bool last = false) {
    for (const char *p = text; *p != 0; p++) {
        fputc(*p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p, rows);
    }
    fputc(last ? '\n' : '\t', rows);
}

static void Batch_PutNote(FILE *rows, double v) {
    int n, c;
    Readout_Split(v, &n, &c);
    char note[8], deviation[8];
    if (n < 0) {
        snprintf(note, sizeof note, "<C-0");
        deviation[0] = 0;
    } else if (n > 119) {
        snprintf(note, sizeof note, ">B-9");
        deviation[0] = 0;
    } else {
        snprintf(note, sizeof note, "%s%d", Notes[n % 12], n / 12);
        snprintf(deviation, sizeof deviation, "%+04d", c);
    }
    Batch_Put(rows, note);
    Batch_Put(rows, deviation);
}

static const char *Batch_KindText(uint8_t kind) {
    switch (kind) {
    case Kind_XI8:
        return "xi 8-bit";
    case Kind_XI16:
        return "xi 16-bit";
    case Kind_WAV8:
        return "wav 8-bit";
    case Kind_WAV16:
        return "wav 16-bit";
    default:
        return "";
    }
}

static void Batch_FileFailure(FILE *rows, const char *path, const char *message) {
    Batch_Put(rows, path);
    for (int i = 1; i < Batch_FieldCount - 1; i++) {
        Batch_Put(rows, i == 11 ? message : "");
    }
    Batch_Put(rows, "no", true);
}

static const char *Batch_Verdict(const SampleInfo *s) {
    if (s->Tuned == Tuned_Done) {
        return "tuned";
    }
    if (s->Tuned == Tuned_Rejected) {
        return strcmp(MessageBox_Lines[0], "Cannot find a fundamental.") == 0 ? "no fundamental"
                                                                               : "out of range";
    }
    return MessageBox_Lines[0];  // the analysis stopped for lack of memory
}

// The file's name without its folders, as the sample screen shows a chosen file.
static const char *Batch_BaseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

static void Batch_Plot(const Batch_Options *options, const char *path, int index) {
    char name[1200];
    snprintf(name, sizeof name, "%s/%s.%02d.png", options->plotDir, Batch_BaseName(path), index);
    MouseSetPointer(0);
    if (Headless_WriteScreenPng(name) != 0) {
        fprintf(stderr, "harmola-tune: cannot write %s\n", name);
    }
}

static void Batch_Release() {
    for (SampleInfo &s : Instrument.Samples) {
        free(s.Data);
        s.Data = nullptr;
        s.Data16 = nullptr;
    }
}

int Batch_File(const char *path, const Batch_Options *options, FILE *rows) {
    if (Vesa2_ChangeMode(0x101) != 0) {
        Batch_FileFailure(rows, path, "This program requires VESA 2.0");
        return 1;
    }
    LoadPcxPalette(Batch_Resource);
    Vesa2_SetClipWindow(0, 0, 639, 479);
    for (int y = 0; y < 480; y++) {
        memcpy(Vesa2_LFB + yOffsets[y], Batch_Picture + y * 640, 640);
    }
    memset(&Instrument, 0, sizeof Instrument);
    MessageBox_Lines[0][0] = 0;
    int failed;
    if (FS_EndsWith(path, ".XI")) {
        failed = LoadXI(path);
    } else if (FS_EndsWith(path, ".WAV")) {
        failed = LoadWAV(path);
    } else {
        Batch_FileFailure(rows, path, "Harmola can load only XI or WAV files!");
        Vesa2_Done();
        return 1;
    }
    if (failed != 0) {
        Batch_FileFailure(rows, path, MessageBox_Lines[0]);
        Vesa2_Done();
        return 1;
    }
    if (SampleScreen_Enter(Batch_BaseName(path)) != 0) {
        Batch_FileFailure(rows, path, "The instrument has no available samples!");
        Batch_Release();
        Vesa2_Done();
        return 1;
    }

    struct {
        int harmonics;  // of the pass that accepted; 0 when no peak was found
        double marginDb;
        char verdict[128];
    } found[16] = {};
    int result = 0;
    bool complete = true;
    for (int i = 0; i < Instrument.SampleCount; i++) {
        SampleInfo *s = &Instrument.Samples[i];
        if (s->Length == 0) {
            continue;
        }
        CurrentSample = i;
        SampleScreen_ShowCurrent();
        Tune(s, 0, s->Length - 1);
        found[i].harmonics = Tune_Harmonics;
        found[i].marginDb = Tune_MarginDb;
        snprintf(found[i].verdict, sizeof found[i].verdict, "%s", Batch_Verdict(s));
        if (options->plotDir != nullptr) {
            Batch_Plot(options, path, i);
        }
        complete = complete && s->Tuned != Tuned_Not;
        result |= s->Tuned != Tuned_Done;
    }
    bool written = false;
    if (options->write && complete) {
        uint8_t kind = Instrument.Samples[0].Kind;
        int saved = kind == Kind_WAV8 || kind == Kind_WAV16 ? SaveWAV(path) : SaveXI(path);
        written = saved == 0;
        result |= saved;
    }

    for (int i = 0; i < Instrument.SampleCount; i++) {
        const SampleInfo *s = &Instrument.Samples[i];
        if (s->Length == 0) {
            continue;
        }
        char number[64];
        Batch_Put(rows, path);
        snprintf(number, sizeof number, "%d", i);
        Batch_Put(rows, number);
        Batch_Put(rows, s->Name);
        Batch_Put(rows, Batch_KindText(s->Kind));
        snprintf(number, sizeof number, "%u", s->Length);
        Batch_Put(rows, number);
        snprintf(number, sizeof number, "%.0f", SampleFreq);
        Batch_Put(rows, number);
        Batch_PutNote(rows, 12 * log2(s->BaseRate / SampleFreq) + 48);
        bool peak = found[i].harmonics > 0;
        if (peak) {
            snprintf(number, sizeof number, "%.4f", s->MeasuredFreq);
            Batch_Put(rows, number);
            Batch_PutNote(rows, 12 * log2(s->MeasuredFreq / 440.0) + 57);
        } else {
            Batch_Put(rows, "");
            Batch_Put(rows, "");
            Batch_Put(rows, "");
        }
        Batch_Put(rows, found[i].verdict);
        bool wav = s->Kind == Kind_WAV8 || s->Kind == Kind_WAV16;
        if (s->Tuned == Tuned_Done && wav) {
            double rate = s->TunedRate < 4294967295.0 ? std::trunc(s->TunedRate) : 4294967295.0;
            snprintf(number, sizeof number, "%.0f", rate);
            Batch_Put(rows, number);
            Batch_Put(rows, "");
            Batch_Put(rows, "");
        } else if (s->Tuned == Tuned_Done) {
            Batch_Put(rows, "");
            snprintf(number, sizeof number, "%d", s->NewRelNote);
            Batch_Put(rows, number);
            snprintf(number, sizeof number, "%d", s->NewFinetune);
            Batch_Put(rows, number);
        } else {
            Batch_Put(rows, "");
            Batch_Put(rows, "");
            Batch_Put(rows, "");
        }
        if (peak) {
            snprintf(number, sizeof number, "%d", found[i].harmonics);
            Batch_Put(rows, number);
            snprintf(number, sizeof number, "%.1f", found[i].marginDb);
            Batch_Put(rows, number);
        } else {
            Batch_Put(rows, "");
            Batch_Put(rows, "");
        }
        Batch_Put(rows, written && s->Tuned == Tuned_Done ? "yes" : "no", true);
    }
    Batch_Release();
    Vesa2_Done();
    return result;
}
