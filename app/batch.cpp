// harmola-tune's work on one file: load it, analyse every available sample as the sample screen
// does, report each sample, and patch the file as the sample screen's Save would.
#include "app/batch.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "analysis/clarity.h"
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
    char numbers[Column_Count][64];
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

// harmola-tune's verdicts beyond the analysis's: a sample that holds no pitch worth writing, one
// whose precise estimate is unsure, and a file whose data ends before it says it does. None is
// written unless --force.
enum {
    Batch_VerdictNoClearPitch = 100,
    Batch_VerdictUnsure,
    Batch_VerdictCutShort,
    Batch_VerdictNoMemory
};

// The verdict of a file cut short, "data cut short: 820 of 2,000,000 points".
static char Batch_CutText[80];

// The floors under which a sample has no clear pitch: the level of its loudest 10 ms, and how
// nearly its sustain repeats at its period (docs/accuracy.md, "No clear pitch", measures them).
static const double Batch_LevelFloorDb = -90.0;
static const double Batch_MostAperiodic = 0.5;

// The report's word for a verdict; the memory failures keep the status area's first line.
static const char *Batch_Verdict(int verdict) {
    switch (verdict) {
    case Verdict_Tuned:
        return "tuned";
    case Batch_VerdictNoClearPitch:
        return "no clear pitch";
    case Batch_VerdictUnsure:
        return "unsure";
    case Batch_VerdictNoMemory:
        return "not enough memory for the precise estimate";
    case Batch_VerdictCutShort:
        return Batch_CutText;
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
    int TargetNote;         // the note it aims at, C-0 = 0; -1 when no note is near
    double TargetHz;        // and its frequency
    Clarity_Result Clarity; // how clear its pitch is (when the analysis found a peak)
    int Verdict;            // harmola-tune's: a Tune_Verdict, or Batch_VerdictNoClearPitch or
                            // Batch_VerdictCutShort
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

// Cents to a tenth, a value that rounds to nothing as "0.0" rather than "-0.0".
static void Batch_Tenths(Batch_Row *row, Report_Column column, double cents) {
    Batch_Number(row, column, "%.1f", std::fabs(cents) < 0.05 ? 0.0 : cents);
}

// The pitch a sample sounds at now, as it is played at its base note: a WAV or AIFF file at its
// own rate, an XI sample at C-4 through its relative note and finetune.
static double Batch_PlaysHz(const SampleInfo *s) {
    if (s->Kind == Kind_XI8 || s->Kind == Kind_XI16) {
        return s->MeasuredFreq * std::pow(2.0, (s->RelNote + s->Finetune / 128.0) / 12);
    }
    return s->MeasuredFreq;
}

// Aims the correction of a sample whose fundamental was found at the target note: the verdict
// of the range check and the readout's correction (and its panel, when drawn) follow the new
// target.
static void Batch_Retarget(SampleInfo *s, const Batch_Options *options,
                           const Tune_Options *analysis, Batch_Sample *found) {
    double f = s->MeasuredFreq;
    int note = options->target;
    if (options->nearest) {
        // The note nearest the pitch it plays now (an XI sample's through its relative note and
        // finetune). Off the scale there is none: the range check holds the sample back.
        double n = std::round(12 * log2(Batch_PlaysHz(s) / options->reference) + 57);
        note = n >= 0 && n <= 119 ? int(n) : -1;
    }
    found->Retargeted = true;
    found->TargetNote = note;
    if (note < 0) {
        s->Tuned = Tuned_Rejected;
        Readout_Update(s, analysis->TargetHz, analysis->Drawing);
        return;
    }
    double target = Batch_NoteHz(options, note);
    double v = 12 * log2(target / f) + 48;
    s->Tuned = v >= 0 && v < 120 ? Tuned_Done : Tuned_Rejected;
    Readout_Update(s, target, analysis->Drawing);
    found->TargetHz = target;
}

// Whether harmola-tune takes the fundamental: within the analysis's own range (which the sample
// screen checks as the correction to C-4) and, at the reference, nearest a note from C-0 to B-9,
// whatever the target.
static bool Batch_InRange(double f, const Batch_Options *options) {
    double own = 12 * log2(Readout_MiddleC / f) + 48;
    double note = std::round(12 * log2(f / options->reference) + 57);
    return own >= 0 && own < 120 && note >= 0 && note <= 119;
}

// The "1,234,567" of a count.
static void Batch_Thousands(uint32_t n, char *text, size_t size) {
    char digits[16];
    int length = snprintf(digits, sizeof digits, "%u", n);
    size_t at = 0;
    for (int i = 0; i < length && at + 2 < size; i++) {
        if (i > 0 && (length - i) % 3 == 0) {
            text[at++] = ',';
        }
        text[at++] = digits[i];
    }
    text[at] = 0;
}

// harmola-tune's verdict on a sample after the analyses: the range check on the fundamental in
// every mode, then whether its pitch is clear and its data whole. What is held back is no longer
// Tuned_Done, so no patch writes it, unless --force takes a sample of no clear pitch or cut short.
static void Batch_Judge(SampleInfo *s, const Batch_Options *options, Batch_Sample *found) {
    int verdict = found->Exact.Verdict;
    if (found->Refined || found->Retargeted) {
        verdict = s->Tuned == Tuned_Done ? Verdict_Tuned : Verdict_OutOfRange;
    }
    Clarity_Result *c = &found->Clarity;
    if (found->Exact.Bin > 0) {
        Clarity_Measure(s, 0, s->Length - 1, SampleFreq, found->ExactHz, c);
        // The measure looks only near the analysis's period, which can be off by more than a
        // point at a low pitch: the precise estimate, which searches round it, has the last word.
        if (c->Measured && c->Aperiodicity > Batch_MostAperiodic) {
            Precise_Result estimate;
            const Precise_Result *p = &found->Precise;
            if (!found->Estimated) {
                Refine_Estimate(s, 0, s->Length - 1, &estimate);
                p = &estimate;
            }
            c->Aperiodicity = p->DPrime < c->Aperiodicity ? p->DPrime : c->Aperiodicity;
        }
        if (verdict == Verdict_Tuned && !Batch_InRange(s->MeasuredFreq, options)) {
            verdict = Verdict_OutOfRange;
        }
    }
    bool clear = c->LevelDb >= Batch_LevelFloorDb &&
                 (!c->Measured || c->Aperiodicity <= Batch_MostAperiodic);
    if (verdict == Verdict_Tuned && !clear) {
        verdict = Batch_VerdictNoClearPitch;
    }
    // An estimate that is unsure (or could not run) leaves the exact answer, which is what it
    // doubts: held back rather than written as if it were sure.
    if (verdict == Verdict_Tuned && found->Estimated && !found->Refined && found->Exact.Bin > 0) {
        verdict = found->Precise.NoMemory ? Batch_VerdictNoMemory : Batch_VerdictUnsure;
    }
    if (verdict == Verdict_Tuned && SoundInfo.DataCut) {
        char held[16], claimed[16];
        Batch_Thousands(SoundInfo.PointsHeld, held, sizeof held);
        Batch_Thousands(SoundInfo.PointsClaimed, claimed, sizeof claimed);
        snprintf(Batch_CutText, sizeof Batch_CutText, "data cut short: %s of %s points", held,
                 claimed);
        verdict = Batch_VerdictCutShort;
    }
    bool forced =
        options->force && (verdict == Batch_VerdictNoClearPitch || verdict == Batch_VerdictUnsure ||
                           verdict == Batch_VerdictCutShort);
    if (verdict != Verdict_Tuned && !forced && s->Tuned == Tuned_Done) {
        s->Tuned = Tuned_Rejected;
    }
    found->Verdict = verdict;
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

// The root key that --root-key writes for a fundamental, as a MIDI note and its fraction.
// A root a hair under a note, as the precise estimate of a true tone can land, names that note
// rather than the one below and 99.99 cents.
static double Batch_RootMidi(const Batch_Options *options, double hz) {
    double midi = 69 + 12 * log2(hz / options->reference);
    double note = std::round(midi);
    return midi < note && note - midi < 1e-4 ? note : midi;
}

// The root key and cents that the chunk holds once the root key is written: a WAV smpl chunk's
// unity note and its fraction of 2^32, an AIFF INST chunk's nearest note and whole cents of
// detune (as Patch_MakeRootKey stores them). False off MIDI's notes.
static bool Batch_RootWritten(double midi, int *key, double *cents) {
    double note = PatchSource.Kind == File_AIFF ? std::round(midi) : std::floor(midi);
    if (!(note >= 0 && note <= 127)) {
        return false;
    }
    *key = int(note);
    if (PatchSource.Kind == File_AIFF) {
        double detune = std::round((midi - note) * 100);
        *cents = detune < -50 ? -50 : (detune > 50 ? 50 : detune);
    } else {
        double fraction = std::round((midi - note) * 4294967296.0);
        fraction = fraction >= 4294967295.0 ? 4294967295.0 : fraction;
        *cents = fraction / 4294967296.0 * 100.0;
    }
    return true;
}

// The fields of what the run writes for the sample: the new rate (WAV, AIFF) or relative note
// and finetune (XI), or with --root-key the root key, the correction of the rate left empty.
static void Batch_NewFields(Batch_Row *row, const Batch_Options *options, const SampleInfo *s) {
    bool xi = s->Kind == Kind_XI8 || s->Kind == Kind_XI16;
    if (s->Tuned != Tuned_Done) {
        return;
    }
    if (options->rootKey) {
        int key;
        double cents;
        if (!xi && Batch_RootWritten(Batch_RootMidi(options, s->MeasuredFreq), &key, &cents)) {
            Batch_Number(row, Column_NewRootKey, "%s%d", Notes[key % 12], key / 12 - 1);
            Batch_Number(row, Column_NewRootCents, "%.1f", cents);
        }
    } else if (!xi) {
        // The rate as the WAV write-back stores it: truncated, at most 32 bits.
        double rate = s->TunedRate < 4294967295.0 ? std::trunc(s->TunedRate) : 4294967295.0;
        Batch_Number(row, Column_NewRate, "%.0f", rate);
    } else {
        Batch_Number(row, Column_NewRelNote, "%d", s->NewRelNote);
        Batch_Number(row, Column_NewFinetune, "%d", s->NewFinetune);
    }
}

// The nearest note of a pitch at the reference and its cents off it; off the scale, "<C-0" or
// ">B-9" and no cents.
static void Batch_PlaysNote(Batch_Row *row, double hz) {
    double cents = 1200 * log2(hz / Batch_Reference) + 5700;
    double n = std::round(cents / 100);
    if (!(n >= 0)) {
        row->fields[Column_PlaysNote] = "<C-0";
    } else if (!(n <= 119)) {
        row->fields[Column_PlaysNote] = ">B-9";
    } else {
        int note = int(n);
        Batch_Number(row, Column_PlaysNote, "%s%d", Notes[note % 12], note / 12);
        Batch_Tenths(row, Column_PlaysCents, cents - 100 * n);
    }
}

// An XI sample's new pitch as the player sounds it: its finetune taken down to a step of 8
// (1/16 semitone) when a note starts, whatever finer step was written. The cents it is then
// off the target.
static void Batch_Residual(Batch_Row *row, const SampleInfo *s, double target) {
    int fine = int(std::floor(s->NewFinetune / 8.0)) * 8;
    double played = s->MeasuredFreq * std::pow(2.0, (s->NewRelNote + fine / 128.0) / 12);
    Batch_Tenths(row, Column_PlayedResidual, 1200 * log2(played / target));
}

static void Batch_SampleRow(FILE *rows, const char *path, int index, const Batch_Options *options,
                            const Batch_Sample *sample) {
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
        double plays = Batch_PlaysHz(s);
        // A sample of no clear pitch plays no note: only the analysis's own fields tell of it,
        // unless --force writes it.
        bool pitched = sample->Verdict != Batch_VerdictNoClearPitch || options->force;
        if (pitched) {
            Batch_Number(&row, Column_PlaysHz, "%.3f", plays);
            Batch_PlaysNote(&row, plays);
            row.fields[Column_Answer] = sample->Refined ? "precise" : "exact";
        }
        if (pitched && note >= 0 && !options->rootKey) {
            Batch_Number(&row, Column_Target, "%s%d", Notes[note % 12], note / 12);
            Batch_Number(&row, Column_CorrectionCents, "%.1f",
                         1200 * log2(target / s->MeasuredFreq));
            Batch_Tenths(&row, Column_ChangeCents, 1200 * log2(target / plays));
            bool xi = s->Kind == Kind_XI8 || s->Kind == Kind_XI16;
            if (xi && s->Tuned == Tuned_Done) {
                Batch_Residual(&row, s, target);
            }
        }
        Batch_Number(&row, Column_MeasuredCents, "%.1f", Batch_Cents(sample->ExactHz));
        Batch_Number(&row, Column_Harmonics, "%d", found->Harmonics);
        Batch_Number(&row, Column_MarginDb, "%.1f", found->MarginDb);
        Batch_Number(&row, Column_LevelDb, "%.1f", sample->Clarity.LevelDb);
        if (sample->Clarity.Measured) {
            Batch_Number(&row, Column_Aperiodicity, "%.3f", sample->Clarity.Aperiodicity);
        }
    }
    Batch_PreciseFields(&row, sample);
    if (Batch_Reference != 440.0) {
        Batch_Number(&row, Column_Reference, "%.10g", Batch_Reference);
    }
    row.fields[Column_Verdict] = Batch_Verdict(sample->Verdict);
    Batch_NewFields(&row, options, s);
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
    double midi = Batch_RootMidi(options, s->MeasuredFreq);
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

// A reader's failure in harmola-tune's words where they are its own; the sample screen's
// message otherwise.
static const char *Batch_ReaderFailure(const char *message) {
    switch (InstrumentCause) {
    case Cause_NotRegular:
        return Batch_NotRegular;
    case Cause_Empty:
        return "empty file";
    case Cause_NotWav:
        return "not a WAV file";
    default:
        return message;
    }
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
        Batch_FileFailure(rows, path, Batch_ReaderFailure(message));
        result->Errno = InstrumentCause == Cause_System ? InstrumentErrno : 0;
        Batch_LeaveMode(options);
        return 1;
    }

    Batch_Sample found[16] = {};
    Batch_Reference = options->reference;
    int status = 0;
    bool complete = true;
    // Sample after sample: the analysis keeps its buffers. The screen is drawn only for its
    // pictures; no field of a row comes from it.
    const Tune_Options analysis = {options->plotDir != nullptr, true, Readout_MiddleC};
    for (int i = 0; i < Instrument.SampleCount; i++) {
        SampleInfo *s = &Instrument.Samples[i];
        if (s->Length == 0) {
            continue;
        }
        CurrentSample = i;
        if (analysis.Drawing) {
            SampleScreen_ShowCurrent();
        }
        Tune(s, 0, s->Length - 1, &analysis);
        found[i].Exact = TuneResult;
        found[i].ExactHz = s->MeasuredFreq;
        if (options->precise && s->Tuned != Tuned_Not) {
            found[i].Estimated = true;
            found[i].Refined = Refine_Sample(s, 0, s->Length - 1, &analysis, &found[i].Precise);
        }
        if (!Batch_AimsAtMiddleC(options) && found[i].Exact.Bin > 0) {
            Batch_Retarget(s, options, &analysis, &found[i]);
        }
        Batch_Judge(s, options, &found[i]);
        if (options->plotDir != nullptr && !Batch_Plot(options, relative, i)) {
            status = 1;
        }
        complete = complete && s->Tuned != Tuned_Not;
        status |= found[i].Verdict != Verdict_Tuned;
    }
    if (options->write && complete) {
        result->Patched = true;
        result->PatchResult = Patch_Make(&result->Patch);
    }
    if (options->rootKey && complete) {
        Batch_RootKey(options, result);
    }
    for (int i = 0, k = 0; i < Instrument.SampleCount; i++) {
        const SampleInfo *s = &Instrument.Samples[i];
        if (s->Length != 0) {
            Batch_SampleRow(rows, path, i, options, &found[i]);
            result->WrittenRows |= uint32_t(s->Tuned == Tuned_Done) << k++;
        }
    }
    Program_Release();
    Batch_LeaveMode(options);
    result->Status = status;
    return status;
}
