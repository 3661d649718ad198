// harmola-tune's report: its columns, the rows gathered from the workers, and the table, CSV and
// JSON that show them.
#pragma once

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

// Adds a row from its fields in column order, each ended by a NUL, from `fields` up to `end`;
// the row keeps pointers to them, which must outlive the report. Where the next row starts, or
// null when out of memory or when the fields do not end before `end`.
char *Report_AddRow(char *fields, const char *end);

// The rows added so far and one field of a row.
int Report_RowCount();
const char *Report_Field(int row, Report_Column column);

// Replaces one field of a row; the text must outlive the report.
void Report_SetField(int row, Report_Column column, const char *text);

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
