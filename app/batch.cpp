// harmola-tune's work on one file: load it, analyse every available sample as the sample screen
// does, report each sample, and patch the file as the sample screen's Save would.
#include "app/batch.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "analysis/readout.h"
#include "analysis/refine.h"
#include "analysis/tune.h"
#include "app/program.h"
#include "app/sample_screen.h"
#include "app/tune_report.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "platform/screenshot.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"

// One row being made: each column's text, and room for the numbers among them.
struct Batch_Row {
    const char *fields[Column_Count];
    char numbers[Column_Count][32];
};

int Batch_Start(const char *programPath) {
    InstrumentWide = true;
    Program_NearPointers(true);
    int started = Program_StartQuiet(programPath);
    if (started != 0) {
        return started;
    }
    // The pointer is never shown in a batch run; keep it where no plot looks.
    xMouse = 639;
    yMouse = 479;
    // Sample after sample: the analysis keeps its buffers.
    TuneKeepsBuffers = true;
    return 0;
}

static void Batch_Clear(Batch_Row *row) {
    for (const char *&f : row->fields) {
        f = "";
    }
}

static void Batch_Number(Batch_Row *row, Report_Column column, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

static void Batch_Number(Batch_Row *row, Report_Column column, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(row->numbers[column], sizeof row->numbers[column], format, args);
    va_end(args);
    row->fields[column] = row->numbers[column];
}

// A frequency as the shortest text that reads back to the very same double.
static void Batch_Hertz(Batch_Row *row, Report_Column column, double hz) {
    for (int digits = 1; digits <= 17; digits++) {
        Batch_Number(row, column, "%.*g", digits, hz);
        if (strtod(row->numbers[column], nullptr) == hz) {
            return;
        }
    }
}

// A note value as its note name and deviation (in 1/128 semitone); off the scale, "<C-0" or
// ">B-9" and no deviation.
static void Batch_Note(Batch_Row *row, Report_Column note, Report_Column deviation, double v) {
    int n, c;
    Readout_Split(v, &n, &c);
    if (n < 0) {
        row->fields[note] = "<C-0";
    } else if (n > 119) {
        row->fields[note] = ">B-9";
    } else {
        Batch_Number(row, note, "%s%d", Notes[n % 12], n / 12);
        Batch_Number(row, deviation, "%+04d", c);
    }
}

// Writes the row: each field as it is, ended by a NUL, which no field holds.
static void Batch_Put(FILE *rows, const Batch_Row *row) {
    for (const char *field : row->fields) {
        fputs(field, rows);
        fputc(0, rows);
    }
}

static void Batch_FileFailure(FILE *rows, const char *path, const char *message) {
    Batch_Row row;
    Batch_Clear(&row);
    row.fields[Column_File] = path;
    row.fields[Column_Verdict] = message;
    row.fields[Column_Written] = "no";
    Batch_Put(rows, &row);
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

// The report's word for a verdict; the memory failures keep the status area's first line.
static const char *Batch_Verdict(int verdict) {
    switch (verdict) {
    case Verdict_Tuned:
        return "tuned";
    case Verdict_NoFundamental:
        return "no fundamental";
    case Verdict_OutOfRange:
        return "out of range";
    default: {
        const char *first, *second;
        Tune_VerdictLines(verdict, &first, &second);
        return first;
    }
    }
}

// The file's name without its folders, as the sample screen shows a chosen file.
static const char *Batch_BaseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The sample screen as a picture; false (reported on stderr) when it could not be written.
// The picture of a sample: DIR/RELATIVE.NN.png, its folders made as needed, where RELATIVE is
// the name the list gives the file's pictures. Nothing inside DIR is followed: a link planted
// there is reported, and what it leads to is left alone.
static bool Batch_Plot(const Batch_Options *options, const char *relative, int index) {
    const char *dir = options->plotDir;
    char name[4096];
    int length = snprintf(name, sizeof name, "%s.%02d.png", relative, index);
    if (length < 0 || size_t(length) >= sizeof name) {
        fprintf(stderr, "harmola-tune: %s/%s.%02d.png: %s\n", dir, relative, index,
                strerror(ENAMETOOLONG));
        return false;
    }
    MouseSetPointer(0);
    size_t link;
    if (Host_WriteScreenPngInside(dir, name, &link) == 0) {
        return true;
    }
    int reason = errno;
    if (reason == ELOOP && link > 0) {
        fprintf(stderr,
                "harmola-tune: %s/%s: cannot write: %s/%.*s is a symbolic link, which is "
                "not followed\n",
                dir, name, dir, int(link), name);
    } else {
        fprintf(stderr, "harmola-tune: %s/%s: cannot write: %s\n", dir, name,
                reason != 0 ? strerror(reason) : "the picture could not be made");
    }
    return false;
}

static const char *const Batch_LoopTypes[] = {"forward", "alternating", "backward"};

// The loop an XI sample header or the file's loop chunk gives, and the root key a WAV or AIFF
// file names, as MIDI counts notes (60 is C-4).
static void Batch_LoopAndRoot(Batch_Row *row, const SampleInfo *s) {
    bool xiLoop =
        (s->Kind == Kind_XI8 || s->Kind == Kind_XI16) && s->LoopType != 0 && s->LoopLength != 0;
    if (xiLoop) {
        Batch_Number(row, Column_LoopStart, "%u", s->LoopStart);
        Batch_Number(row, Column_LoopEnd, "%llu",
                     static_cast<unsigned long long>(s->LoopStart) + s->LoopLength - 1);
        row->fields[Column_LoopType] = s->LoopType == 2 ? "alternating" : "forward";
    } else if (SoundInfo.HasLoop) {
        Batch_Number(row, Column_LoopStart, "%u", SoundInfo.LoopStart);
        Batch_Number(row, Column_LoopEnd, "%u", SoundInfo.LoopEnd);
        int type = SoundInfo.LoopType >= 0 && SoundInfo.LoopType <= 2 ? SoundInfo.LoopType : 0;
        row->fields[Column_LoopType] = Batch_LoopTypes[type];
    }
    if (SoundInfo.HasRootKey && SoundInfo.RootKey >= 0 && SoundInfo.RootKey <= 127) {
        int key = SoundInfo.RootKey;
        Batch_Number(row, Column_RootKey, "%s%d", Notes[key % 12], key / 12 - 1);
        Batch_Number(row, Column_RootCents, "%.1f", SoundInfo.RootCents);
    }
}

// What the analyses of one sample found.
struct Batch_Sample {
    Tune_Result Exact;      // the exact analysis's record
    double ExactHz;         // its fundamental, before the precise estimate takes over
    bool Estimated;         // the precise estimate ran (--precise)
    bool Refined;           // and the sample follows it
    Precise_Result Precise; // its answer
    bool Retargeted;        // the correction aims at another note or reference than C-4 at 440
    int TargetNote;         // the note it aims at, C-0 = 0
    double TargetHz;        // and its frequency
};

// The frequency of A-4 for the note names and deviations of the rows.
static double Batch_Reference = 440.0;

// A fundamental's deviation from its nearest note, in cents.
static double Batch_Cents(double hz) {
    double cents = 1200 * log2(hz / Batch_Reference);
    return cents - 100 * std::round(cents / 100);
}

// Whether the correction is the sample screen's: the fundamental played as C-4 at A = 440 Hz.
static bool Batch_AimsAtMiddleC(const Batch_Options *options) {
    return options->reference == 440.0 && options->target == 48 && !options->nearest;
}

// The frequency of a note (C-0 = 0) at the reference; middle C at 440 Hz is the analysis's own
// constant, so that the default correction stays the sample screen's to the bit.
static double Batch_NoteHz(const Batch_Options *options, int note) {
    if (options->reference == 440.0 && note == 48) {
        return Readout_MiddleC;
    }
    return options->reference * std::pow(2.0, (note - 57) / 12.0);
}

// Aims the correction of a sample whose fundamental was found at the target note: the verdict
// of the range check and the tuning panel (which derives the correction) follow the new target.
static void Batch_Retarget(SampleInfo *s, const Batch_Options *options, Batch_Sample *found) {
    double f = s->MeasuredFreq;
    int note = options->target;
    if (options->nearest) {
        double n = std::round(12 * log2(f / options->reference) + 57);
        note = n < 0 ? 0 : (n > 119 ? 119 : int(n));
    }
    double target = Batch_NoteHz(options, note);
    double v = 12 * log2(target / f) + 48;
    s->Tuned = v >= 0 && v < 120 ? Tuned_Done : Tuned_Rejected;
    Readout_TargetHz = target;
    ShowTuning(s);
    Readout_TargetHz = Readout_MiddleC;
    found->Retargeted = true;
    found->TargetNote = note;
    found->TargetHz = target;
}

static void Batch_PreciseFields(Batch_Row *row, const Batch_Sample *found) {
    const Precise_Result *p = &found->Precise;
    if (!found->Estimated || !(p->Freq > 0) || !std::isfinite(p->Freq)) {
        return;
    }
    Batch_Hertz(row, Column_PreciseHz, p->Freq);
    Batch_Number(row, Column_PreciseCents, "%.1f", Batch_Cents(p->Freq));
    if (std::isfinite(p->UncertaintyCents)) {
        Batch_Number(row, Column_Uncertainty, "%.1f", p->UncertaintyCents);
    }
    row->fields[Column_Unsure] = p->Unsure || !p->Accepted ? "true" : "false";
    row->fields[Column_OctaveChanged] = p->OctaveChanged ? "true" : "false";
}

static void Batch_SampleRow(FILE *rows, const char *path, int index, const Batch_Sample *sample) {
    const Tune_Result *found = &sample->Exact;
    const SampleInfo *s = &Instrument.Samples[index];
    Batch_Row row;
    Batch_Clear(&row);
    row.fields[Column_File] = path;
    Batch_Number(&row, Column_Sample, "%d", index);
    row.fields[Column_Name] = s->Name;
    row.fields[Column_Kind] = SoundInfo.Kind[0] != 0 ? SoundInfo.Kind : Batch_KindText(s->Kind);
    Batch_Number(&row, Column_Length, "%u", s->Length);
    Batch_Number(&row, Column_Rate, "%.0f", SampleFreq);
    Batch_Note(&row, Column_CurrentNote, Column_CurrentDev,
               12 * log2(s->BaseRate / SampleFreq) + 48);
    bool peak = found->Harmonics > 0;
    if (peak) {
        // The exact analysis's fundamental to the last digit, as the correction is reckoned.
        Batch_Hertz(&row, Column_MeasuredHz, sample->ExactHz);
        Batch_Note(&row, Column_MeasuredNote, Column_MeasuredDev,
                   12 * log2(sample->ExactHz / Batch_Reference) + 57);
        int note = sample->Retargeted ? sample->TargetNote : 48;
        double target = sample->Retargeted ? sample->TargetHz : Readout_MiddleC;
        Batch_Number(&row, Column_Target, "%s%d", Notes[note % 12], note / 12);
        Batch_Number(&row, Column_CorrectionCents, "%.1f", 1200 * log2(target / s->MeasuredFreq));
        Batch_Number(&row, Column_MeasuredCents, "%.1f", Batch_Cents(sample->ExactHz));
        Batch_Number(&row, Column_Harmonics, "%d", found->Harmonics);
        Batch_Number(&row, Column_MarginDb, "%.1f", found->MarginDb);
    }
    Batch_PreciseFields(&row, sample);
    int verdict = found->Verdict;
    if (Batch_Reference != 440.0) {
        Batch_Number(&row, Column_Reference, "%.10g", Batch_Reference);
    }
    if (sample->Refined || sample->Retargeted) {
        verdict = s->Tuned == Tuned_Done ? Verdict_Tuned : Verdict_OutOfRange;
    }
    row.fields[Column_Verdict] = Batch_Verdict(verdict);
    bool wav = s->Kind == Kind_WAV8 || s->Kind == Kind_WAV16;
    if (s->Tuned == Tuned_Done && wav) {
        // The rate as the WAV write-back stores it: truncated, at most 32 bits.
        double rate = s->TunedRate < 4294967295.0 ? std::trunc(s->TunedRate) : 4294967295.0;
        Batch_Number(&row, Column_NewRate, "%.0f", rate);
    } else if (s->Tuned == Tuned_Done) {
        Batch_Number(&row, Column_NewRelNote, "%d", s->NewRelNote);
        Batch_Number(&row, Column_NewFinetune, "%d", s->NewFinetune);
    }
    row.fields[Column_Written] = "no";
    Batch_LoopAndRoot(&row, s);
    Batch_Put(rows, &row);
}

const char Batch_NotRegular[] = "not a regular file";

// --root-key: the patch that writes the measured root (as a MIDI note and its fraction at the
// reference) into the WAV or AIFF file's own chunk. A rejected sample writes nothing.
static void Batch_RootKey(const Batch_Options *options, Batch_Result *result) {
    const SampleInfo *s = &Instrument.Samples[0];
    result->Patched = true;
    result->RootKey = true;
    if (s->Kind == Kind_XI8 || s->Kind == Kind_XI16) {
        result->PatchResult = Batch_NoRootKey;
        return;
    }
    if (s->Tuned != Tuned_Done) {
        memset(&result->Patch, 0, sizeof result->Patch);
        result->Patch.File = PatchSource.File;
        result->PatchResult = Patch_Done;
        return;
    }
    double midi = 69 + 12 * log2(s->MeasuredFreq / options->reference);
    result->PatchResult = Patch_MakeRootKey(&result->Patch, midi);
    if (result->PatchResult == Patch_NoChunk) {
        result->PatchResult = Patch_MakeRootKeyChunk(&result->Patch, midi);
    }
}

// Whether the graphics mode is up from the last file: without pictures it stays from one file
// to the next, since nothing of the screen is seen and setting it is much of a short file's time.
static bool Batch_ModeUp;

// Leaves the graphics mode after a file, unless it stays up for the next.
static void Batch_LeaveMode(const Batch_Options *options) {
    if (options->plotDir != nullptr) {
        Batch_Finish();
    }
}

void Batch_Finish() {
    if (Batch_ModeUp) {
        Vesa2_Done();
        Batch_ModeUp = false;
    }
}

void Batch_SameFile(const char *path, const char *first, FILE *rows, Batch_Result *result) {
    memset(result, 0, sizeof *result);
    static const char same[] = "same file as ";
    char *verdict = static_cast<char *>(malloc(sizeof same + strlen(first)));
    if (verdict != nullptr) {
        strcpy(verdict, same);
        strcat(verdict, first);
    }
    Batch_FileFailure(rows, path, verdict != nullptr ? verdict : "same file as another");
    free(verdict);
}

int Batch_File(const char *path, const char *relative, const Batch_Options *options, FILE *rows,
               Batch_Result *result) {
    memset(result, 0, sizeof *result);
    result->Status = 1;
    const char *message;
    int opened = Batch_ModeUp && options->plotDir == nullptr
                     ? Program_OpenInMode(path, Batch_BaseName(path), &message)
                     : Program_Open(path, Batch_BaseName(path), &message);
    Batch_ModeUp = opened != Open_NoVesa;
    switch (opened) {
    case Open_Done:
        break;
    case Open_NoVesa:
        Batch_FileFailure(rows, path, "This program requires VESA 2.0");
        return 1;
    case Open_NoSamples:
        Batch_FileFailure(rows, path, message);
        Program_Release();
        Batch_LeaveMode(options);
        return 1;
    default:
        Batch_FileFailure(rows, path,
                          InstrumentCause == Cause_NotRegular ? Batch_NotRegular : message);
        result->Errno = InstrumentCause == Cause_System ? InstrumentErrno : 0;
        Batch_LeaveMode(options);
        return 1;
    }

    Batch_Sample found[16] = {};
    Batch_Reference = options->reference;
    int status = 0;
    bool complete = true;
    for (int i = 0; i < Instrument.SampleCount; i++) {
        SampleInfo *s = &Instrument.Samples[i];
        if (s->Length == 0) {
            continue;
        }
        CurrentSample = i;
        // The screen is drawn only for its pictures; no field of a row comes from it.
        TuneDrawing = options->plotDir != nullptr;
        if (TuneDrawing) {
            SampleScreen_ShowCurrent();
        }
        Tune(s, 0, s->Length - 1);
        found[i].Exact = TuneResult;
        found[i].ExactHz = s->MeasuredFreq;
        if (options->precise && s->Tuned != Tuned_Not) {
            found[i].Estimated = true;
            found[i].Refined = Refine_Sample(s, 0, s->Length - 1, &found[i].Precise);
        }
        if (!Batch_AimsAtMiddleC(options) && found[i].Exact.Bin > 0) {
            Batch_Retarget(s, options, &found[i]);
        }
        if (options->plotDir != nullptr && !Batch_Plot(options, relative, i)) {
            status = 1;
        }
        complete = complete && s->Tuned != Tuned_Not;
        status |= s->Tuned != Tuned_Done;
    }
    if (options->write && complete) {
        result->Patched = true;
        result->PatchResult = Patch_Make(&result->Patch);
    }
    if (options->rootKey && complete) {
        Batch_RootKey(options, result);
    }
    for (int i = 0; i < Instrument.SampleCount; i++) {
        if (Instrument.Samples[i].Length != 0) {
            Batch_SampleRow(rows, path, i, &found[i]);
        }
    }
    Program_Release();
    Batch_LeaveMode(options);
    result->Status = status;
    return status;
}
