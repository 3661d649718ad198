// Banks: files of many samples (tracker modules, Impulse Tracker instruments and samples,
// SoundFonts), read by harmola-tune a sample at a time, so that a bank of hundreds of megabytes
// is never held whole and a module of thousands of samples needs no more than one.
#pragma once

#include <cstdint>
#include <cstdio>

// What an entry of a bank is: a sample to analyse, or a row that says why it is not one.
enum {
    Bank_Sample = 0, // analysed, and tuned through this entry's fields of PatchSource
    Bank_Empty,      // an empty slot: "no sample"
    Bank_NotSample,  // an AdLib instrument or another slot that holds no points: "not a sample"
    Bank_NoTuning,   // analysed and reported, but the file has no field that tunes it (Detail
                     // says why, e.g. a 15-sample Soundtracker module): never written
    Bank_Unpitched,  // marked unpitched by the file: "unpitched", analysed, never written
    Bank_Skipped     // not read at all (a ROM sample): Detail says why
};

// The entry that Bank_Load last loaded, for its row.
struct Bank_Entry {
    int What;         // Bank_
    int Instrument;   // its instrument's number, counted from 1; 0 where samples stand alone
    int Number;       // the sample's number, counted from 1, within its instrument or the file
    char Name[32];    // its name as the file has it, printable, NUL-terminated
    char Kind[48];    // "XM 16-bit sample", "IT compressed 8-bit sample", "SF2 sample"
    uint32_t RateMin; // the rates its field can hold and its player plays (S3M: 1024 to
    uint32_t RateMax; // 65535); a tuned rate outside them is out of range; 0 and 0: any
    const char *OutOfRange; // the verdict of a tuning its fields cannot hold ("out of range for
                            // MOD finetune"); null: the analysis's own "out of range"
    char Detail[256];       // for the report: the zones that play it, why it is not tuned; or empty
};
extern Bank_Entry BankEntry;

// Whether the kind of file (Instrument_FileKind) is read as a bank.
bool Bank_IsBank(int kind);

// Opens the file and reads its headers (never its sample points). 0; or 1 with the message left
// as a failed load leaves it (InstrumentMessage, InstrumentCause), nothing left open or held.
int Bank_Open(const char *fileName);

// The bank's entries: one per sample slot the file has (empty ones included).
int Bank_Count();

// Loads entry `index` (0 to Bank_Count() - 1) as a load of a one-sample file leaves it:
// Instrument (SampleCount 1, the points in Samples[0], or Length 0 for an entry that is not a
// Bank_Sample, Bank_NoTuning or Bank_Unpitched), SampleFreq (the rate at which its middle C
// plays, or 8363 for a sample tuned by relative note and finetune), SoundInfo (its loop, its
// root key, DataCut when its points run past the end of the file), PatchSource (the bank's
// identity and kind, and this entry's fields only, each with Sample 0) and BankEntry. The
// last entry's points are released first. 0; 1 when the entry's points cannot be read or held
// (message left as a load leaves it): that entry's row says so, and the others go on.
int Bank_Load(int index);

// Releases the points of the last entry loaded and everything Bank_Open read, and closes the
// file.
void Bank_Close();

// Each format's reader, called only by bank.cpp: Open reads the headers from the open file of
// `size` bytes, never 0 (0, or 1 with the message left by SampleFile_FailLoad(nullptr, ...),
// nothing held, the file left open for bank.cpp to close); Count
// gives its entries; Load fills what Bank_Load says from the open file (Instrument cleared, the
// bank's identity and kind already in PatchSource); Close releases what Open read.
int XM_Open(FILE *file, long size);
int XM_Count();
int XM_Load(FILE *file, int index);
void XM_Close();

int IT_Open(FILE *file, long size); // IT modules, ITI instruments and ITS samples alike
int IT_Count();
int IT_Load(FILE *file, int index);
void IT_Close();

int S3M_Open(FILE *file, long size);
int S3M_Count();
int S3M_Load(FILE *file, int index);
void S3M_Close();

int MOD_Open(FILE *file, long size);
int MOD_Count();
int MOD_Load(FILE *file, int index);
void MOD_Close();

int SF2_Open(FILE *file, long size); // SF2 and SF3 alike
int SF2_Count();
int SF2_Load(FILE *file, int index);
void SF2_Close();
