// harmola-tune's work on one file: load it, analyse every available sample as the sample screen
// does, report each sample, and patch the file as the sample screen's Save would.
#include "tune/batch.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/clarity.h"
#include "analysis/readout.h"
#include "analysis/refine.h"
#include "analysis/tune.h"
#include "app/program.h"
#include "app/sample_screen.h"
#include "graphics/vesa2.h"
#include "instrument/bank.h"
#include "instrument/instrument.h"
#include "platform/screenshot.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "tune/name_note.h"
#include "tune/report.h"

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

// A row with no field yet, of the file at `path`.
static void Batch_Clear(Report_Row *row, const char *path) {
    memset(row, 0, sizeof *row);
    row->File = path;
    row->Message = row->Reason = "";
    Report_Set(row, Column_File);
}

// A note value as its note (C-0 = 0) and deviation (in 1/128 semitone); off the scale, no
// deviation.
static void Batch_Note(Report_Row *row, Report_Column note, int *noteValue, int *deviation,
                       double v) {
    int n, c;
    Readout_Split(v, &n, &c);
    Report_Set(row, note);
    *noteValue = n < 0 ? -1 : (n > 119 ? 120 : n);
    if (n >= 0 && n <= 119) {
        *deviation = c;
        Report_Set(row, Report_Column(note + 1));
    }
}

static void Batch_FileFailure(FILE *rows, const char *path, const char *message) {
    Report_Row row;
    Batch_Clear(&row, path);
    row.Verdict = Report_Failed;
    row.Message = message;
    Report_Set(&row, Column_Verdict);
    Report_PutRow(rows, &row);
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

// The floors under which a sample has no clear pitch: the level of its loudest 10 ms, and how
// nearly its sustain repeats at its period (docs/accuracy.md, "No clear pitch", measures them).
static const double Batch_LevelFloorDb = -90.0;
static const double Batch_MostAperiodic = 0.5;

// The file's name without its folders, as the sample screen shows a chosen file.
static const char *Batch_BaseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The sample screen as a picture; false (reported on stderr) when it could not be written.
// The picture of a sample: DIR/RELATIVE.NN.png, its folders made as needed, where RELATIVE is
// the name the list gives the file's pictures and NN the sample's number (`entry`: a bank's
// instrument and sample, III.SS, or its sample alone, SSSS). Nothing inside DIR is followed: a
// link planted there is reported, and what it leads to is left alone.
static bool Batch_Plot(const Batch_Options *options, const char *relative, const char *entry) {
    const char *dir = options->plotDir;
    char name[4096];
    int length = snprintf(name, sizeof name, "%s.%s.png", relative, entry);
    if (length < 0 || size_t(length) >= sizeof name) {
        fprintf(stderr, "harmola-tune: %s/%s.%s.png: %s\n", dir, relative, entry,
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

// The loop an XI sample header or the file's loop chunk gives, and the root key a WAV or AIFF
// file names, as MIDI counts notes (60 is C-4).
static void Batch_LoopAndRoot(Report_Row *row, const SampleInfo *s) {
    bool xiLoop =
        (s->Kind == Kind_XI8 || s->Kind == Kind_XI16) && s->LoopType != 0 && s->LoopLength != 0;
    if (xiLoop) {
        row->LoopStart = s->LoopStart;
        row->LoopEnd = uint64_t(s->LoopStart) + s->LoopLength - 1;
        row->LoopType = s->LoopType == 2 ? 1 : 0;
    } else if (SoundInfo.HasLoop) {
        row->LoopStart = SoundInfo.LoopStart;
        row->LoopEnd = SoundInfo.LoopEnd;
        row->LoopType = SoundInfo.LoopType >= 0 && SoundInfo.LoopType <= 2 ? SoundInfo.LoopType : 0;
    }
    if (xiLoop || SoundInfo.HasLoop) {
        Report_Set(row, Column_LoopStart);
        Report_Set(row, Column_LoopEnd);
        Report_Set(row, Column_LoopType);
    }
    if (SoundInfo.HasRootKey && SoundInfo.RootKey >= 0 && SoundInfo.RootKey <= 127) {
        row->RootKey = SoundInfo.RootKey;
        row->RootCents = SoundInfo.RootCents;
        Report_Set(row, Column_RootKey);
        Report_Set(row, Column_RootCents);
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
    int Verdict;            // harmola-tune's: a Tune_Verdict, or Report_NoClearPitch,
                            // Report_Unsure, Report_NoMemory or Report_CutShort
    double LoopHz;          // the loop measured alone; 0 when it has no loop or no clear peak
    double BodyHz;          // the points before the loop alone; 0 when too few or no clear peak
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
        verdict = Report_NoClearPitch;
    }
    // An estimate that is unsure (or could not run) leaves the exact answer, which is what it
    // doubts: held back rather than written as if it were sure.
    if (verdict == Verdict_Tuned && found->Estimated && !found->Refined && found->Exact.Bin > 0) {
        verdict = found->Precise.NoMemory ? Report_NoMemory : Report_Unsure;
    }
    if (verdict == Verdict_Tuned && SoundInfo.DataCut) {
        verdict = Report_CutShort;
    }
    bool forced = options->force && (verdict == Report_NoClearPitch || verdict == Report_Unsure ||
                                     verdict == Report_CutShort);
    if (verdict != Verdict_Tuned && !forced && s->Tuned == Tuned_Done) {
        s->Tuned = Tuned_Rejected;
    }
    found->Verdict = verdict;
}

static void Batch_PreciseFields(Report_Row *row, const Batch_Sample *found) {
    const Precise_Result *p = &found->Precise;
    if (!found->Estimated || !(p->Freq > 0) || !std::isfinite(p->Freq)) {
        return;
    }
    row->PreciseHz = p->Freq;
    row->PreciseCents = Batch_Cents(p->Freq);
    row->Uncertainty = p->UncertaintyCents;
    row->Unsure = p->Unsure;
    row->OctaveChanged = p->OctaveChanged;
    row->Inharmonicity = p->Inharmonicity;
    Report_Set(row, Column_PreciseHz);
    Report_Set(row, Column_PreciseCents);
    if (std::isfinite(p->UncertaintyCents)) {
        Report_Set(row, Column_Uncertainty);
    }
    Report_Set(row, Column_Unsure);
    Report_Set(row, Column_OctaveChanged);
    Report_Set(row, Column_Inharmonicity);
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
static void Batch_NewFields(Report_Row *row, const Batch_Options *options, const SampleInfo *s) {
    bool xi = s->Kind == Kind_XI8 || s->Kind == Kind_XI16;
    if (s->Tuned != Tuned_Done) {
        return;
    }
    if (options->rootKey) {
        int key;
        double cents;
        if (!xi && Batch_RootWritten(Batch_RootMidi(options, s->MeasuredFreq), &key, &cents)) {
            row->NewRootKey = key;
            row->NewRootCents = cents;
            Report_Set(row, Column_NewRootKey);
            Report_Set(row, Column_NewRootCents);
        }
    } else if (!xi) {
        // The rate as the WAV write-back stores it: truncated, at most 32 bits.
        row->NewRate = s->TunedRate < 4294967295.0 ? std::trunc(s->TunedRate) : 4294967295.0;
        Report_Set(row, Column_NewRate);
    } else {
        row->NewRelNote = s->NewRelNote;
        row->NewFinetune = s->NewFinetune;
        Report_Set(row, Column_NewRelNote);
        Report_Set(row, Column_NewFinetune);
    }
}

// The nearest note of a pitch at the reference and its cents off it; off the scale, no cents.
static void Batch_PlaysNote(Report_Row *row, double hz) {
    double cents = 1200 * log2(hz / Batch_Reference) + 5700;
    double n = std::round(cents / 100);
    Report_Set(row, Column_PlaysNote);
    if (!(n >= 0)) {
        row->PlaysNote = -1;
    } else if (!(n <= 119)) {
        row->PlaysNote = 120;
    } else {
        row->PlaysNote = int(n);
        row->PlaysCents = cents - 100 * n;
        Report_Set(row, Column_PlaysCents);
    }
}

// An XI sample's new pitch as the player sounds it: its finetune taken down to a step of 8
// (1/16 semitone) when a note starts, whatever finer step was written. The cents it is then
// off the target.
static void Batch_Residual(Report_Row *row, const SampleInfo *s, double target) {
    int fine = int(std::floor(s->NewFinetune / 8.0)) * 8;
    double played = s->MeasuredFreq * std::pow(2.0, (s->NewRelNote + fine / 128.0) / 12);
    row->PlayedResidual = 1200 * log2(played / target);
    Report_Set(row, Column_PlayedResidual);
}

// The fields of the analysis of a sample whose fundamental was found.
static void Batch_PeakFields(Report_Row *row, const Batch_Options *options, const SampleInfo *s,
                             const Batch_Sample *sample) {
    // The exact analysis's fundamental to the last digit, as the correction is reckoned.
    row->MeasuredHz = sample->ExactHz;
    Report_Set(row, Column_MeasuredHz);
    Batch_Note(row, Column_MeasuredNote, &row->MeasuredNote, &row->MeasuredDev,
               12 * log2(sample->ExactHz / Batch_Reference) + 57);
    int note = sample->Retargeted ? sample->TargetNote : 48;
    double target = sample->Retargeted ? sample->TargetHz : Readout_MiddleC;
    double plays = Batch_PlaysHz(s);
    // A sample of no clear pitch plays no note: only the analysis's own fields tell of it,
    // unless --force writes it.
    bool pitched = sample->Verdict != Report_NoClearPitch || options->force;
    if (pitched) {
        row->PlaysHz = plays;
        Report_Set(row, Column_PlaysHz);
        Batch_PlaysNote(row, plays);
        row->Answer = sample->Refined ? Answer_Precise : Answer_Exact;
        Report_Set(row, Column_Answer);
    }
    if (pitched && note >= 0 && !options->rootKey) {
        row->Target = note;
        row->CorrectionCents = 1200 * log2(target / s->MeasuredFreq);
        row->ChangeCents = 1200 * log2(target / plays);
        Report_Set(row, Column_Target);
        Report_Set(row, Column_CorrectionCents);
        Report_Set(row, Column_ChangeCents);
        bool xi = s->Kind == Kind_XI8 || s->Kind == Kind_XI16;
        if (xi && s->Tuned == Tuned_Done) {
            Batch_Residual(row, s, target);
        }
    }
    row->MeasuredCents = Batch_Cents(sample->ExactHz);
    row->Harmonics = sample->Exact.Harmonics;
    row->MarginDb = sample->Exact.MarginDb;
    row->LevelDb = sample->Clarity.LevelDb;
    Report_Set(row, Column_MeasuredCents);
    Report_Set(row, Column_Harmonics);
    Report_Set(row, Column_MarginDb);
    Report_Set(row, Column_LevelDb);
    if (sample->Clarity.Measured) {
        row->Aperiodicity = sample->Clarity.Aperiodicity;
        Report_Set(row, Column_Aperiodicity);
    }
}

// The loop of a sample in its points, first to last played; false when it has none that lies
// within the sample.
static bool Batch_LoopSpan(const SampleInfo *s, uint32_t *first, uint32_t *last) {
    if (s->Kind == Kind_XI8 || s->Kind == Kind_XI16) {
        if (s->LoopType == 0 || s->LoopLength == 0) {
            return false;
        }
        *first = s->LoopStart;
        *last = uint32_t(uint64_t(s->LoopStart) + s->LoopLength - 1);
        return uint64_t(s->LoopStart) + s->LoopLength <= s->Length;
    }
    *first = SoundInfo.LoopStart;
    *last = SoundInfo.LoopEnd;
    return SoundInfo.HasLoop && *first <= *last && *last < s->Length;
}

// The pitch of points first..last alone, measured as the sample's own answer is (the precise
// estimate, with --precise, where it is sure); 0 when the analysis finds no peak. The sample and
// the analysis's record are left as the body's analysis left them.
static double Batch_MeasureSpan(SampleInfo *s, uint32_t first, uint32_t last,
                                const Tune_Options *analysis, bool precise) {
    SampleInfo body = *s;
    Tune_Result bodyResult = TuneResult;
    const Tune_Options quiet = {false, analysis->KeepsBuffers, analysis->TargetHz};
    Tune(s, first, last, &quiet);
    double hz = 0;
    if (TuneResult.Bin > 0 && s->MeasuredFreq > 0 && std::isfinite(s->MeasuredFreq)) {
        hz = s->MeasuredFreq;
        Precise_Result estimate;
        if (precise && Refine_Estimate(s, first, last, &estimate) == 0 && estimate.Accepted &&
            !estimate.Unsure && estimate.Freq > 0 && std::isfinite(estimate.Freq)) {
            hz = estimate.Freq;
        }
    }
    *s = body;
    TuneResult = bodyResult;
    return hz;
}

// The fewest points before a loop that are measured as the body it is compared with.
static const uint32_t Batch_LeastBody = 2048;

// Measures the loop alone, and the body before it: a loop's pitch is what the precise estimate
// hears of a looped sample, so the sample's own answer cannot stand for the body.
static void Batch_MeasureLoop(SampleInfo *s, const Batch_Options *options,
                              const Tune_Options *analysis, Batch_Sample *found) {
    uint32_t first, last;
    if (found->Exact.Bin <= 0 || !Batch_LoopSpan(s, &first, &last)) {
        return;
    }
    found->LoopHz = Batch_MeasureSpan(s, first, last, analysis, options->precise);
    if (first >= Batch_LeastBody) {
        found->BodyHz = Batch_MeasureSpan(s, 0, first - 1, analysis, options->precise);
    }
}

// Loops of more than this many cents from the body's pitch are flagged.
static const double Batch_LoopTolerance = 10.0;

// The loop's own pitch beside the body's, how many of the body's periods it holds, and the last
// point that would make them whole, when they are not.
static void Batch_LoopFields(Report_Row *row, const SampleInfo *s, const Batch_Sample *found) {
    uint32_t first, last;
    double body = found->BodyHz > 0 ? found->BodyHz : s->MeasuredFreq;
    if (found->Exact.Bin <= 0 || !Batch_LoopSpan(s, &first, &last) || !(body > 0) ||
        !std::isfinite(body)) {
        return;
    }
    if (found->LoopHz > 0) {
        row->LoopHz = found->LoopHz;
        Report_Set(row, Column_LoopHz);
    }
    if (found->LoopHz > 0 && found->BodyHz > 0) {
        row->LoopHz = found->LoopHz;
        row->LoopCents = 1200 * log2(found->LoopHz / body);
        row->LoopDiffers = std::fabs(row->LoopCents) > Batch_LoopTolerance;
        Report_Set(row, Column_LoopCents);
        Report_Set(row, Column_LoopDiffers);
    }
    double period = SampleFreq / body;
    row->LoopPeriods = (double(last) - first + 1) / period;
    Report_Set(row, Column_LoopPeriods);
    // The whole number of periods nearest the loop's, at least one, that ends within the sample.
    double whole = std::round(row->LoopPeriods);
    whole = whole < 1 ? 1 : whole;
    double end = first + std::round(whole * period) - 1;
    if (end >= s->Length && whole > 1) {
        end = first + std::round((whole - 1) * period) - 1;
    }
    if (end != last && end >= first && end < s->Length) {
        row->SuggestedLoopEnd = uint64_t(end);
        Report_Set(row, Column_SuggestedLoopEnd);
    }
}

// The note the name spells (the sample's, else an XI file's instrument, else the file's own),
// and whether the sound's pitch lies more than 50 c from it. The name never moves the estimate.
static void Batch_NameFields(Report_Row *row, const SampleInfo *s, const char *path) {
    int note;
    if (!NameNote_Parse(s->Name, int(sizeof s->Name), &note) &&
        !NameNote_Parse(Instrument.Name, int(sizeof Instrument.Name), &note) &&
        !NameNote_Parse(Batch_BaseName(path), int(strlen(Batch_BaseName(path))), &note)) {
        return;
    }
    row->NameNote = note;
    Report_Set(row, Column_NameNote);
    if (Report_Has(row, Column_PlaysHz) && s->MeasuredFreq > 0 && std::isfinite(s->MeasuredFreq)) {
        double cents = 1200 * log2(s->MeasuredFreq / Batch_Reference) + 5700;
        row->NameDisagrees = std::fabs(cents - 100.0 * note) > 50;
        Report_Set(row, Column_NameDisagrees);
    }
}

// The fields of a bank's entry that every row of it has: its number, instrument, name, kind and
// detail, from BankEntry as Bank_Load left it.
static void Batch_EntryFields(Report_Row *row, const Bank_Entry *entry) {
    row->Bank = true;
    row->Sample = entry->Number;
    row->Instrument = entry->Instrument;
    snprintf(row->Name, sizeof row->Name, "%.*s", int(sizeof entry->Name - 1), entry->Name);
    snprintf(row->Kind, sizeof row->Kind, "%.*s", int(sizeof entry->Kind - 1), entry->Kind);
    snprintf(row->Detail, sizeof row->Detail, "%.*s", int(sizeof entry->Detail - 1), entry->Detail);
    Report_Set(row, Column_Sample);
    Report_Set(row, Column_Name);
    Report_Set(row, Column_Kind);
    if (entry->Instrument != 0) {
        Report_Set(row, Column_Instrument);
    }
    if (row->Detail[0] != 0) {
        Report_Set(row, Column_Detail);
    }
}

// The row of a sample analysed: Instrument.Samples[index] of the file, or the one sample of the
// bank's entry (`entry` not null), with `patched` when the file's patch writes it.
static void Batch_SampleRow(FILE *rows, const char *path, int index, const Batch_Options *options,
                            const Batch_Sample *sample, const Bank_Entry *entry, bool patched) {
    const SampleInfo *s = &Instrument.Samples[index];
    Report_Row row;
    Batch_Clear(&row, path);
    row.Sample = index;
    snprintf(row.Name, sizeof row.Name, "%.*s", int(sizeof s->Name - 1), s->Name);
    snprintf(row.Kind, sizeof row.Kind, "%s",
             SoundInfo.Kind[0] != 0 ? SoundInfo.Kind : Batch_KindText(s->Kind));
    if (entry != nullptr) {
        Batch_EntryFields(&row, entry);
        // A tuning its field cannot hold says so in the bank's words.
        if (sample->Verdict == Verdict_OutOfRange && entry->OutOfRange != nullptr) {
            row.Message = entry->OutOfRange;
        }
    }
    row.Patched = patched;
    row.Xi = s->Kind == Kind_XI8 || s->Kind == Kind_XI16;
    row.Length = s->Length;
    row.Rate = SampleFreq;
    Report_Set(&row, Column_Sample);
    Report_Set(&row, Column_Name);
    Report_Set(&row, Column_Kind);
    Report_Set(&row, Column_Length);
    Report_Set(&row, Column_Rate);
    Batch_Note(&row, Column_CurrentNote, &row.CurrentNote, &row.CurrentDev,
               12 * log2(s->BaseRate / SampleFreq) + 48);
    if (sample->Exact.Harmonics > 0) {
        Batch_PeakFields(&row, options, s, sample);
    }
    Batch_PreciseFields(&row, sample);
    if (Batch_Reference != 440.0) {
        row.Reference = Batch_Reference;
        Report_Set(&row, Column_Reference);
    }
    row.Verdict = sample->Verdict;
    row.PointsHeld = SoundInfo.PointsHeld;
    row.PointsClaimed = SoundInfo.PointsClaimed;
    Report_Set(&row, Column_Verdict);
    Batch_NewFields(&row, options, s);
    Batch_LoopAndRoot(&row, s);
    Batch_LoopFields(&row, s, sample);
    Batch_NameFields(&row, s, path);
    Report_PutRow(rows, &row);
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
        memset(result->Patch, 0, sizeof *result->Patch);
        result->Patch->File = PatchSource.File;
        result->PatchResult = Patch_Done;
        return;
    }
    double midi = Batch_RootMidi(options, s->MeasuredFreq);
    result->PatchResult = Patch_MakeRootKey(result->Patch, midi);
    if (result->PatchResult == Patch_NoChunk) {
        result->PatchResult = Patch_MakeRootKeyChunk(result->Patch, midi);
    }
}

// The records of the file's patch and of one entry's, made once: large enough for a bank.
static Patch_Record *Batch_Patch;
static Patch_Record *Batch_EntryPatch;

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

// Analyses and judges sample `i` of the loaded instrument as the sample screen would, with the
// picture of it named `entry` (with --plot) and its loop measured. False when the picture could
// not be written (reported).
static bool Batch_Analyse(int i, const char *relative, const char *entry,
                          const Batch_Options *options, const Tune_Options *analysis,
                          Batch_Sample *found) {
    SampleInfo *s = &Instrument.Samples[i];
    CurrentSample = i;
    if (analysis->Drawing) {
        SampleScreen_ShowCurrent();
    }
    Tune(s, 0, s->Length - 1, analysis);
    found->Exact = TuneResult;
    found->ExactHz = s->MeasuredFreq;
    if (options->precise && s->Tuned != Tuned_Not) {
        found->Estimated = true;
        found->Refined = Refine_Sample(s, 0, s->Length - 1, analysis, &found->Precise);
    }
    if (!Batch_AimsAtMiddleC(options) && found->Exact.Bin > 0) {
        Batch_Retarget(s, options, analysis, found);
    }
    Batch_Judge(s, options, found);
    bool plotted = options->plotDir == nullptr || Batch_Plot(options, relative, entry);
    Batch_MeasureLoop(s, options, analysis, found);
    return plotted;
}

// The records of the patches, made on the first file. False when out of memory.
static bool Batch_HasRecords() {
    if (Batch_Patch == nullptr) {
        Batch_Patch = Patch_NewRecord();
    }
    if (Batch_EntryPatch == nullptr) {
        Batch_EntryPatch = Patch_NewRecord();
    }
    return Batch_Patch != nullptr && Batch_EntryPatch != nullptr;
}

// A file of up to 16 samples (WAV, AIFF, XI), loaded whole.
static int Batch_OneFile(const char *path, const char *relative, const Batch_Options *options,
                         FILE *rows, Batch_Result *result) {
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
        char entry[16];
        snprintf(entry, sizeof entry, "%02d", i);
        if (!Batch_Analyse(i, relative, entry, options, &analysis, &found[i])) {
            status = 1;
        }
        complete = complete && s->Tuned != Tuned_Not;
        status |= found[i].Verdict != Verdict_Tuned;
    }
    if (options->write && complete) {
        result->Patched = true;
        result->Patch = Batch_Patch;
        result->PatchResult = Patch_Make(Batch_Patch);
    }
    if (options->rootKey && complete) {
        result->Patch = Batch_Patch;
        Batch_RootKey(options, result);
    }
    for (int i = 0; i < Instrument.SampleCount; i++) {
        const SampleInfo *s = &Instrument.Samples[i];
        if (s->Length != 0) {
            Batch_SampleRow(rows, path, i, options, &found[i], nullptr, s->Tuned == Tuned_Done);
        }
    }
    Program_Release();
    Batch_LeaveMode(options);
    result->Status = status;
    return status;
}

// The row of a bank's entry that was not analysed: empty, not a sample, skipped, or one whose
// points could not be read (`message`).
static void Batch_EntryRow(FILE *rows, const char *path, const Bank_Entry *entry,
                           const char *message) {
    Report_Row row;
    Batch_Clear(&row, path);
    Batch_EntryFields(&row, entry);
    switch (message != nullptr ? -1 : entry->What) {
    case Bank_NotSample:
        row.Verdict = Report_NotSample;
        break;
    case Bank_Skipped:
        row.Verdict = Report_Skipped;
        break;
    case -1:
        row.Verdict = Report_Failed;
        row.Message = message;
        break;
    default:
        row.Verdict = Report_NoSample;
        break;
    }
    Report_Set(&row, Column_Verdict);
    Report_PutRow(rows, &row);
}

// What the bank says of an analysed entry beyond the analysis: a sample it marks unpitched, one
// that none of its fields tunes, and a rate that its field cannot hold are not written.
static void Batch_JudgeEntry(SampleInfo *s, const Bank_Entry *entry, Batch_Sample *found) {
    int verdict = found->Verdict;
    if (entry->What == Bank_Unpitched) {
        verdict = Report_Unpitched;
    } else if (entry->What == Bank_NoTuning) {
        verdict = Report_NoTuning;
    } else if (s->Tuned == Tuned_Done && (entry->RateMin != 0 || entry->RateMax != 0)) {
        double rate = std::trunc(s->TunedRate);
        if (!(rate >= entry->RateMin && rate <= entry->RateMax)) {
            verdict = Verdict_OutOfRange;
        }
    }
    if (verdict != found->Verdict && s->Tuned == Tuned_Done) {
        s->Tuned = Tuned_Rejected;
    }
    found->Verdict = verdict;
}

// The entry's part of the file's patch: its own patch over its fields, merged in. The first
// failure is the file's; false when the entry is not written.
static bool Batch_EntryPatched(const Batch_Options *options, Batch_Result *result) {
    const SampleInfo *s = &Instrument.Samples[0];
    int made = options->rootKey
                   ? Patch_MakeRootKey(Batch_EntryPatch, Batch_RootMidi(options, s->MeasuredFreq))
                   : Patch_Make(Batch_EntryPatch);
    if (made == Patch_Done) {
        made = Patch_Merge(Batch_Patch, Batch_EntryPatch);
    }
    if (made != Patch_Done && result->PatchResult == Patch_Done) {
        result->PatchResult = made;
    }
    return made == Patch_Done;
}

// The picture's name of a bank's entry: its instrument and sample, or its sample alone.
static void Batch_EntryName(const Bank_Entry *entry, char *name, size_t size) {
    if (entry->Instrument != 0) {
        snprintf(name, size, "%03d.%02d", entry->Instrument, entry->Number);
    } else {
        snprintf(name, size, "%04d", entry->Number);
    }
}

// A bank, read an entry at a time: each analysed as the sample of a one-sample file.
static int Batch_Bank(const char *path, const char *relative, const Batch_Options *options,
                      FILE *rows, Batch_Result *result) {
    if (!Batch_ModeUp || options->plotDir != nullptr) {
        Batch_ModeUp = Program_SetMode() == Open_Done;
        if (!Batch_ModeUp) {
            Batch_FileFailure(rows, path, "This program requires VESA 2.0");
            return 1;
        }
    }
    if (Bank_Open(path) != 0) {
        Batch_FileFailure(rows, path, Batch_ReaderFailure(InstrumentMessage));
        result->Errno = InstrumentCause == Cause_System ? InstrumentErrno : 0;
        Batch_LeaveMode(options);
        return 1;
    }
    bool module = Instrument_FileKind(path) != File_SF2;
    memset(Batch_Patch, 0, sizeof *Batch_Patch);
    Batch_Patch->File = PatchSource.File;
    if (options->write || options->rootKey) {
        result->Patched = true;
        result->Patch = Batch_Patch;
        result->RootKey = options->rootKey;
        result->PatchResult = options->rootKey && module ? int(Batch_ModuleRootKey) : Patch_Done;
    }
    bool writes = result->Patched && result->PatchResult == Patch_Done;
    if (Bank_Count() == 0) {
        // A bank of no slots at all says so, as a file of no available sample does.
        Batch_FileFailure(rows, path, "The instrument has no available samples!");
        Bank_Close();
        Batch_LeaveMode(options);
        result->Patched = false;
        return 1;
    }
    const Tune_Options analysis = {options->plotDir != nullptr, true, Readout_MiddleC};
    int status = 0;
    for (int k = 0, count = Bank_Count(); k < count; k++) {
        int loaded = Bank_Load(k);
        const Bank_Entry entry = BankEntry;
        SampleInfo *s = &Instrument.Samples[0];
        bool points = entry.What == Bank_Sample || entry.What == Bank_NoTuning ||
                      entry.What == Bank_Unpitched;
        if (loaded != 0 || !points || Instrument.SampleCount == 0 || s->Length == 0) {
            const char *failed = InstrumentMessage != nullptr ? InstrumentMessage : "not read";
            Batch_EntryRow(rows, path, &entry, loaded != 0 ? failed : nullptr);
            status |= loaded != 0 || entry.What == Bank_Skipped;
            continue;
        }
        if (analysis.Drawing) {
            SampleScreen_Enter(Batch_BaseName(path));
        }
        Batch_Sample found = {};
        char name[32];
        Batch_EntryName(&entry, name, sizeof name);
        if (!Batch_Analyse(0, relative, name, options, &analysis, &found)) {
            status = 1;
        }
        Batch_JudgeEntry(s, &entry, &found);
        // A file refused as a whole (--root-key on a module) says why on each row it would write.
        bool wanted = result->Patched && s->Tuned == Tuned_Done && entry.What == Bank_Sample;
        bool patched = wanted && (!writes || Batch_EntryPatched(options, result));
        status |= found.Verdict != Verdict_Tuned && found.Verdict != Report_Unpitched;
        Batch_SampleRow(rows, path, 0, options, &found, &entry, patched);
    }
    if (result->Patched && result->PatchResult != Patch_Done) {
        status = 1;
    }
    Bank_Close();
    Batch_LeaveMode(options);
    result->Status = status;
    return status;
}

int Batch_File(const char *path, const char *relative, const Batch_Options *options, FILE *rows,
               Batch_Result *result) {
    memset(result, 0, sizeof *result);
    result->Status = 1;
    if (!Batch_HasRecords()) {
        Batch_FileFailure(rows, path, "not enough memory for its patch");
        return 1;
    }
    Batch_Reference = options->reference;
    if (Bank_IsBank(Instrument_FileKind(path))) {
        return Batch_Bank(path, relative, options, rows, result);
    }
    return Batch_OneFile(path, relative, options, rows, result);
}
