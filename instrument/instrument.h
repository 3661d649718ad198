// The loaded instrument: one XI, WAV or AIFF file held as up to 16 sample records.
#pragma once

#include <cstddef>
#include <cstdint>

// Values of SampleInfo::Kind: how the sample's points are held and played, as the sample screen
// names them. XI samples play at their relative note and finetune, the others at a rate. The
// wider readers' sound (any WAV, any AIFF) is held as Kind_WAV16; which file it came from, and
// what a save may change in it, is PatchSource's (instrument/patch.h).
enum {
    Kind_XI8 = 0,   // XI sample, 8-bit, read through Data
    Kind_XI16 = 2,  // XI sample, 16-bit, read through Data16
    Kind_WAV8 = 10, // sound played at a rate, 8 bits per point, read through Data
    Kind_WAV16 = 11 // sound played at a rate, 16 bits per point, read through Data16
};

// Values of SampleInfo::Tuned.
enum {
    Tuned_Not = 0,     // not tuned
    Tuned_Done = 1,    // MeasuredFreq, TunedRate, NewRelNote and NewFinetune hold the result
    Tuned_Rejected = 2 // no fundamental found or correction out of range; not written back
};

struct SampleInfo {
    int8_t *Data;        // the sample's buffer, 8-bit view
    int16_t *Data16;     // the same buffer, 16-bit view; always equal to Data
    uint32_t Length;     // sample points; 0 marks a sample that is not available
    uint32_t LoopStart;  // XI loop start in points; 0 for WAV and AIFF (see Sound_Info)
    uint32_t LoopLength; // XI loop length in points; 0 for WAV and AIFF
    uint8_t Kind;        // Kind_XI8, Kind_XI16, Kind_WAV8 or Kind_WAV16
    uint8_t LoopType;    // XI: 0 none, 1 forward, 2 ping-pong; 0 when LoopLength is 0
    int8_t RelNote;      // XI relative note in semitones
    int8_t NewRelNote;   // relative note computed by the tuning
    int8_t Finetune;     // XI finetune in 1/128 semitone
    int8_t NewFinetune;  // finetune computed by the tuning (-63 to 64)
    double ExpectedFreq; // fundamental that the current tuning plays as C-4, at SampleFreq
    double BaseRate;     // playback rate at which the current tuning plays C-4
    double MeasuredFreq; // fundamental found by the analysis, at SampleFreq
    double TunedRate;    // playback rate at which the measured fundamental sounds as C-4
    uint8_t Tuned;       // Tuned_Not, Tuned_Done or Tuned_Rejected
    char Name[23];       // XI sample name, NUL-terminated; empty for WAV and AIFF
};

struct InstrumentData {
    SampleInfo Samples[16]; // only the first SampleCount are meaningful, the rest stay zero
    uint8_t SampleCount;    // samples in the file (WAV and AIFF: always 1)
    char Name[23];          // XI instrument name, NUL-terminated; empty for WAV and AIFF
};

// The one loaded instrument. Each sample owns its buffer; whoever frees one clears both
// pointers.
extern InstrumentData Instrument;

// The rate in hertz at which the loaded data is taken to be played when it is analysed: the WAV
// or AIFF file's sample rate, or 8363 for XI files. Initially 8363.
extern double SampleFreq;

// Where the readers take sample buffers from (malloc unless a test replaces it). Buffers are
// released with free.
extern void *(*SampleAlloc)(size_t size);

// Kinds of sample file, told by the file name's ending, and recorded by the reader that read one
// (PatchSource.Kind). AIFF files (.aif, .aiff, .aifc) are harmola-tune's only, as are FLAC and
// the banks of many samples (instrument/bank.h): tracker modules, Impulse Tracker instruments and
// samples, SoundFonts.
enum {
    File_Unknown = 0,
    File_XI = 1,
    File_WAV = 2,
    File_AIFF = 3,
    File_FLAC = 4,
    File_XM = 5,  // FastTracker II module
    File_IT = 6,  // Impulse Tracker module (.it), instrument (.iti) or sample (.its)
    File_S3M = 7, // ScreamTracker 3 module
    File_MOD = 8, // ProTracker and Soundtracker modules
    File_SF2 = 9  // SoundFont 2 and 3 banks
};

// harmola-tune sets it: the readers then take every format it tunes (WAV of any width, float
// and channel count, AIFF and AIFF-C), holding the sound as one 16-bit mono sample. Off, they
// read what the sample screen reads, exactly.
extern bool InstrumentWide;

// Loop types of Sound_Info.
enum { SoundLoop_Forward = 0, SoundLoop_Alternating = 1, SoundLoop_Backward = 2 };

// What the wider readers tell of the file beyond its sample, for harmola-tune's report.
struct Sound_Info {
    char Kind[48];      // "WAV, 24-bits stereo", "AIFF, 16-bits mono"; empty for the plain reading
    bool HasLoop;       // WAV smpl: its first loop; AIFF: the sustain loop of INST and MARK
    uint32_t LoopStart; // first point of the loop
    uint32_t LoopEnd;   // last point played
    int LoopType;       // SoundLoop_
    bool HasRootKey;    // WAV smpl: MIDI unity note; AIFF INST: base note
    int RootKey;        // MIDI note number (60: middle C, the sample screen's C-4)
    double RootCents;   // cents above the root key that the sound lies: WAV smpl's pitch
                        // fraction (0 to 100), AIFF INST's detune negated (-50 to 50)
    // The data chunk (WAV) or SSND chunk (AIFF) claims more points than the file holds, as a
    // download cut short leaves it: the points read and the points claimed.
    bool DataCut;
    uint32_t PointsHeld;
    uint32_t PointsClaimed;
};
// Cleared by every load; filled by the readers.
extern Sound_Info SoundInfo;

// File_XI for a name ending in ".XI", File_WAV for one ending in ".WAV", and with InstrumentWide
// File_AIFF for one ending in ".AIF", ".AIFF" or ".AIFC", and the banks: File_XM for ".XM",
// File_IT for ".IT", ".ITI" or ".ITS", File_S3M for ".S3M", File_MOD for ".MOD", File_SF2 for
// ".SF2" or ".SF3" (each compared without regard to case), File_Unknown otherwise; a name
// shorter than an ending never matches it. So the file selector, which is not wide, lists none
// of the banks.
int Instrument_FileKind(const char *name);

// Releases the data buffer of every sample record, clearing its pointers.
void ReleaseInstrument();

// The first line of the message with which the last load or save failed; null after a success.
// The readers show nothing: the program shows it over InstrumentSecondLine in the status area.
extern const char *InstrumentMessage;
// The line under it: SampleFile_ReturnLine after a load, the reason after a save. Meaningful
// only while InstrumentMessage is not null.
extern const char *InstrumentSecondLine;

// Why the last load or save failed, besides its message.
enum {
    Cause_None = 0,   // it did not fail
    Cause_Content,    // what the file holds (or the memory it needs): the message says it all
    Cause_System,     // the system refused: InstrumentErrno holds its error number
    Cause_NotRegular, // the name is a folder, a FIFO, a device or a socket
    Cause_Changed,    // the file changed since it was loaded
    Cause_TooLarge,   // an offset to patch does not fit in 31 bits, or a patch has too many edits
    Cause_Empty,      // the file has no bytes (harmola-tune says so in its own words)
    Cause_NotWav      // a .wav file without the RIFF signature (likewise)
};
extern int InstrumentCause;
extern int InstrumentErrno;
