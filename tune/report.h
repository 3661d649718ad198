// harmola-tune's report: its columns, the rows gathered from the workers, and the table, CSV and
// JSON that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The report's columns, in their order.
enum Report_Column {
    Column_File,
    Column_Sample,
    Column_Name,
    Column_Kind,
    Column_Length,
    Column_Rate,
    Column_CurrentNote,
    Column_CurrentDev,
    Column_PlaysHz,    // the pitch the sample sounds at now, played at its base note (a WAV or
    Column_PlaysNote,  // AIFF at its rate, an XI sample at C-4 with its relative note and
    Column_PlaysCents, // finetune): its frequency, nearest note and cents off it
    Column_Answer,     // the answer the correction follows: "precise" or "exact"
    Column_MeasuredHz,
    Column_MeasuredNote,
    Column_MeasuredDev,
    Column_MeasuredCents, // the exact fundamental's deviation from the nearest note, in cents
    Column_PreciseHz,     // with --precise: the precise estimate, its deviation in cents, its
    Column_PreciseCents,  // uncertainty, whether it is unsure and whether its octave (or
    Column_Uncertainty,   // harmonic) differs from the exact analysis's
    Column_Unsure,
    Column_OctaveChanged,
    Column_Inharmonicity,   // the B of stretched partials the estimate fitted, 0 when harmonic
    Column_Target,          // the note the correction makes the fundamental play as
    Column_CorrectionCents, // from the fundamental to the target, in cents (the analysis's frame)
    Column_ChangeCents,     // what the correction changes of the pitch played now, in cents
    Column_Reference,       // the frequency of A-4, shown when it is not 440 Hz
    Column_Verdict,
    Column_NewRate,
    Column_NewRelNote,
    Column_NewFinetune,
    Column_PlayedResidual, // XI: the cents left off the target once the player rounds the new
                           // finetune down to a step of 8
    Column_NewRootKey,     // with --root-key: the root key written and its cents above, in place of
    Column_NewRootCents,   // the new rate, relative note and finetune
    Column_Harmonics,
    Column_MarginDb,
    Column_LevelDb,      // how clear the pitch is: the loudest 10 ms in dBFS, and the least
    Column_Aperiodicity, // normalised difference at 1 to 5 periods (0 repeats, 1 is noise)
    Column_Written,
    Column_LoopStart, // the sample's loop: its first point, its last point played, its type
    Column_LoopEnd,
    Column_LoopType,
    Column_RootKey, // the root key the file names (WAV smpl, AIFF INST), and its cents above;
                    // once --root-key has written it, the key written
    Column_RootCents,
    Column_LoopHz,           // the loop measured alone: its pitch, its cents from the body's, and
    Column_LoopCents,        // whether they differ by more than 10 c
    Column_LoopDiffers,      //
    Column_LoopPeriods,      // how many periods of the body's fundamental the loop holds, and the
    Column_SuggestedLoopEnd, // last point that would make them whole (never written)
    Column_NameNote,         // the note the sample's or file's name spells, and whether the
    Column_NameDisagrees,    // sound's pitch lies more than 50 c from it
    Column_Instrument,       // a bank's: the instrument the sample belongs to (empty for none),
    Column_Detail,           // and what the bank says of it (the zones that play it, why not)
    Column_Count
};

struct Report_ColumnInfo {
    const char *Name; // the heading of the table and CSV, the key of JSON
    bool Numeric;     // right-aligned in the table, unquoted in JSON (true and false too)
    bool Precise;     // shown only with --precise
    bool Reference;   // shown only with a reference other than 440 Hz
};

extern const Report_ColumnInfo Report_Columns[Column_Count];

enum Report_Format { Format_Table, Format_Csv, Format_Json };

// harmola-tune's verdicts beyond the analysis's Tune_Verdict: a sample that holds no pitch worth
// writing, one whose precise estimate is unsure or could not run, one of a file whose data ends
// before it says it does, and a file that failed as a whole (its Message says why); and a bank's
// entries that are no sample to tune: an empty slot, one that holds no points (an AdLib
// instrument), a sample marked unpitched, one that no field of the file tunes, and one not read
// at all (the last two say why with their Detail).
enum {
    Report_NoClearPitch = 100,
    Report_Unsure,
    Report_CutShort,
    Report_NoMemory,
    Report_Failed,
    Report_NoSample,
    Report_NotSample,
    Report_Unpitched,
    Report_NoTuning,
    Report_Skipped
};

// What a row's "written" says: not written, written, the root key set or added, or the patch
// failed (its Reason says why).
enum Report_Written {
    Written_No,
    Written_Yes,
    Written_RootKeySet,
    Written_RootKeyAdded,
    Written_Failed
};

enum Report_Answer { Answer_Exact, Answer_Precise };

// Notes count from C-0 = 0; below 0 is "<C-0" and above 119 ">B-9", which have no deviation.
// Root keys count as MIDI does (60 is C-4). Frequencies in Hz, deviations in 1/128 semitone,
// everything else in cents or dB. A field applies when its column's bit of Has is set; otherwise
// the report shows it empty (null in JSON).
struct Report_Row {
    uint64_t Has;
    const char *File;    // the path, byte for byte
    const char *Message; // Report_Failed: the file's (or a bank entry's) failure in words; a bank
                         // entry's Verdict_OutOfRange: its own words for it, or empty
    const char *Reason;  // Written_Failed: why the patch was not written
    int Sample;
    bool Bank;      // an entry of a bank: its instrument and detail columns are shown
    int Instrument; // a bank's: counted from 1, 0 where samples stand alone
    bool Patched;   // the file's patch writes this row's sample
    char Name[32];  // code page 437
    char Kind[48];
    bool Xi; // a sample of an XI file
    uint32_t Length;
    double Rate;
    int CurrentNote, CurrentDev;
    double PlaysHz;
    int PlaysNote;
    double PlaysCents;
    Report_Answer Answer;
    double MeasuredHz;
    int MeasuredNote, MeasuredDev;
    double MeasuredCents;
    double PreciseHz, PreciseCents, Uncertainty, Inharmonicity;
    bool Unsure, OctaveChanged;
    int Target;
    double CorrectionCents, ChangeCents;
    double Reference;
    int Verdict;                        // a Tune_Verdict or one of harmola-tune's above
    uint32_t PointsHeld, PointsClaimed; // Report_CutShort
    double NewRate;
    int NewRelNote, NewFinetune;
    double PlayedResidual;
    int NewRootKey;
    double NewRootCents;
    int Harmonics;
    double MarginDb, LevelDb, Aperiodicity;
    Report_Written Written;
    uint64_t LoopStart, LoopEnd;
    int LoopType; // 0 forward, 1 alternating, 2 backward
    int RootKey;
    double RootCents;
    double LoopHz, LoopCents;
    bool LoopDiffers;
    double LoopPeriods;
    uint64_t SuggestedLoopEnd;
    int NameNote; // C-0 = 0
    bool NameDisagrees;
    char Detail[256]; // a bank's own words on the entry, or empty
};

// Marks a field of the row as one that applies.
inline void Report_Set(Report_Row *row, Report_Column column) { row->Has |= uint64_t(1) << column; }
inline bool Report_Has(const Report_Row *row, Report_Column column) {
    return (row->Has >> column & 1u) != 0;
}

// Writes the row as the worker sends it: the record itself, then its texts, each as a length,
// its bytes and a NUL, so that no name can forge or hide a row. False when it could not be
// written.
bool Report_PutRow(FILE *out, const Report_Row *row);

// Reads a row that Report_PutRow wrote, from *at up to `end`, and moves *at past it; its texts
// point into the bytes, which must outlive the row. False when the bytes do not hold a whole row.
bool Report_TakeRow(char **at, const char *end, Report_Row *row);

// Adds a copy of the row; false when out of memory.
bool Report_AddRow(const Report_Row *row);

// The rows added so far, and one of them, which may be changed until the report is printed.
int Report_RowCount();
Report_Row *Report_RowAt(int row);

// The verdict of a row in words, in `buffer` when it is not a constant text.
const char *Report_VerdictText(const Report_Row *row, char *buffer, size_t size);

// How the report is printed.
struct Report_Layout {
    Report_Format Format;
    bool Precise;   // the precise estimate's columns
    bool Reference; // the reference's column
    bool Wide;      // the table with every column, not only the main ones
    bool Header;    // the CSV's and the table's heading line
    bool Writes;    // the run writes: the table shows the "written" column too
    int Width;      // the terminal's columns, which the table fits
    bool Terminal;  // the output is a terminal: control bytes of CSV fields are shown as \xHH
    bool Target;    // --target or --nearest: the table shows each sample's target
};

// Prints every row in the layout. The table shows the main columns (file, sample, the note it
// plays now and its cents, the answer's frequency, the target with --target or --nearest, the
// change in cents, the verdict, and "written" when the run writes) fitted to the width in display
// columns (a wide East Asian character takes two), file names cut in the middle with "…" keeping
// their last folder and file name, and long verdicts and "written"s numbered below it; --wide
// shows all. CSV is quoted as RFC 4180 has it. JSON values are typed: numbers, booleans, null
// where a field does not apply, and in a string each byte that is not part of valid UTF-8 as the
// text \xHH.
void Report_Print(const Report_Layout *layout, FILE *out);

// Forgets the rows.
void Report_Release();
