// harmola-tune's command line: its options and the usage text.
#include "tune/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/options.h"
#include "platform/workers.h"

// Turns the command line into an Options_Record, or into the exit status of a run that ends right
// here. Options_Parse sets the defaults, takes one option at a time from Host_NextOption and hands
// it to Options_Take, which sets the flags and keeps plain strings; what it does not know goes on
// to Options_TakeValue, where values are checked before they are stored. These three share one
// convention: -1 means carry on, while 0 or more is the status that ProgramMain returns. Rules
// about options that exclude or need one another are applied once the loop is over, so their order
// on the command line does not matter.
static const char Options_Usage[] =
    "usage: harmola-tune [options] FILE|DIR...\n"
    "Finds the fundamental of every sample of the WAV, AIFF, FLAC and XI files, the modules and\n"
    "the SoundFont banks given (a folder: its .wav, .aif, .aiff, .aifc, .flac, .xi, .xm, .mod,\n"
    ".s3m, .it, .iti, .its, .sf2 and .sf3 files) and reports the correction under which each\n"
    "plays as middle C (C-4).\n"
    "Nothing is written unless --write or --root-key is given.\n\n"
    "  -r, --recursive   search folders recursively\n"
    "  --files-from FILE more files and folders, one a line (FILE - : standard input)\n"
    "  -0, --null        those are ended by NUL bytes instead of newlines\n"
    "  --write           patch each fully analysed file in place, as the sample screen's Save\n"
    "                    (not FLAC, whose every frame header repeats the rate)\n"
    "  --reference HZ    the frequency of A-4, 400 to 480 (default 440)\n"
    "  --target NOTE     the note each fundamental is to play as (C-4, A#3, Eb5, or MIDI 60;\n"
    "                    default C-4)\n"
    "  --nearest         each sample's target is the note nearest the pitch it plays now:\n"
    "                    only its cents are corrected\n"
    "  --root-key        write the measured root key into each WAV smpl or AIFF INST chunk, as\n"
    "                    samplers read it, instead of the rate (a chunk is added where there\n"
    "                    is none; journalled as --write is); a FLAC file's smpl chunk, kept in\n"
    "                    a riff block, is patched or written into its padding\n"
    "  --sfz FILE        write an SFZ instrument (FILE ends in .sfz) that plays the tuned WAV\n"
    "                    and AIFF files in tune, touching none of them\n"
    "  --force           write also what is held back: a cut-short file, a sample with no\n"
    "                    clear pitch or an unsure estimate, an SFZ over a file harmola-tune\n"
    "                    did not make\n"
    "  --exact           correct by the exact analysis alone, writing what the sample screen's\n"
    "                    Save writes (by default the precise estimate corrects, and an unsure\n"
    "                    estimate is held back)\n"
    "  --precise         the default: correct by the precise estimate\n"
    "  --csv             comma-separated rows (the default when the output is not a terminal)\n"
    "  --json            one JSON object a line\n"
    "  --wide            the terminal's table with every column, not only the main ones\n"
    "  --no-header       the CSV or the table without its heading line\n"
    "  --plot DIR        a PNG of the sample screen after each sample's analysis, named after\n"
    "                    the file's path below the argument it was found under (numbered -2,\n"
    "                    -3... when an earlier file has the same)\n"
    "  -j, --jobs N      files analysed in parallel (default: the number of processors)\n"
    "  --journal FILE    where --write journals its patches (default: a new file in\n"
    "                    $XDG_STATE_HOME/harmola/)\n"
    "  --undo JOURNAL    put back the bytes that the run of the journal wrote\n"
    "  --recover JOURNAL finish the files that an interrupted run left half done\n"
    "  -h, --help        this text;  --version  the version\n\n"
    "How far to trust an answer, as measured on our sets (FluidR3 and synthetic tones):\n"
    "sure: 5.7% of such answers were wrong (over 50 c off; none of the synthetic tones, 0.9% of\n"
    "the font's samples whose labels are sound, the rest by labels that are wrong); unsure: 30%\n"
    "of such answers were wrong.\n\n"
    "Exit status: 0 every available sample tuned, 1 some sample rejected or some file not\n"
    "loaded or written, 2 a usage error, 128 + N when ended by signal N.\n";

// A note name as the screens write it (C-4, C#4, Eb3, A-4; also C4 and lower case), or a MIDI
// note number (60 is C-4): the note counted from C-0 = 0, or -1 when it is none of C-0 to B-9.
static int Options_Note(const char *text) {
    // The two tables run in parallel: a letter's index here picks its semitones above C there, so
    // E at index 2 gives 4.
    static const char letters[] = "CDEFGAB";
    static const int semitones[] = {0, 2, 4, 5, 7, 9, 11};
    // A leading digit can only mean a MIDI number, as note names start with a letter. "60" gives
    // 48 and "131" gives 119, the top note B-9; "60x" is refused because the text must end where
    // the number does. The range is tested on the long, before the cast to int.
    if (text[0] >= '0' && text[0] <= '9') {
        char *end;
        long midi = strtol(text, &end, 10);
        return *end == 0 && midi >= 12 && midi <= 131 ? int(midi - 12) : -1;
    }
    // Only the letter is taken in either case. The flat sign below must be a small b, so "eb5" is
    // read but "EB5" is refused.
    char letter = text[0] >= 'a' && text[0] <= 'z' ? char(text[0] - 'a' + 'A') : text[0];
    // strchr also finds the terminating NUL, so without the zero test an empty text would give
    // index 7, one past the end of semitones.
    const char *found = letter != 0 ? strchr(letters, letter) : nullptr;
    if (found == nullptr) {
        return -1;
    }
    int note = semitones[found - letters];
    const char *p = text + 1;
    if (*p == '#') {
        note++;
        p++;
    } else if (*p == 'b') {
        note--;
        p++;
    } else if (*p == '-') {
        // The dash only fills the place of an accidental and is no minus sign: "C-4" and "C4" are
        // the same note. After # or b it is not skipped, so "C#-4" fails the digit test below.
        p++;
    }
    // Exactly one octave digit must end the text. p[1] is read only once p[0] is known to be a
    // digit, so the test stays within the string.
    if (p[0] < '0' || p[0] > '9' || p[1] != 0) {
        return -1;
    }
    // "A#3" gives 10 + 36 = 46 and "C-4" gives 48. An accidental may cross into the next octave
    // ("Cb4" is 47, the same as B-3), but not leave the range: "Cb0" comes to -1 and "B#9" to 120,
    // and both are refused.
    note += 12 * (p[0] - '0');
    return note >= 0 && note <= 119 ? note : -1;
}

// Returns 2, the usage error status that the help text promises, so that callers can pass the
// result straight on. The detail is put directly after the problem, which therefore ends in a
// space when a value follows.
static int Options_UsageError(const char *problem, const char *detail) {
    fprintf(stderr, "harmola-tune: %s%s\nTry 'harmola-tune --help'.\n", problem, detail);
    return 2;
}

// Keys of the long options that have no short letter.
enum {
    // Starting at 256 keeps these keys clear of the character codes that short options use as
    // theirs, as both kinds meet in the same switch.
    Key_Write = 256,
    Key_Reference,
    Key_Target,
    Key_Nearest,
    Key_RootKey,
    Key_Sfz,
    Key_Precise,
    Key_Exact,
    Key_Csv,
    Key_Json,
    Key_Plot,
    Key_Journal,
    Key_Undo,
    Key_Recover,
    Key_Version,
    Key_FilesFrom,
    Key_Wide,
    Key_NoHeader,
    Key_Force,
};

// clang-format off
static const Host_Option Options_Long[] = {
    {"help", false, 'h'},           {"version", false, Key_Version},
    {"recursive", false, 'r'},      {"jobs", true, 'j'},
    {"write", false, Key_Write},    {"reference", true, Key_Reference},
    {"target", true, Key_Target},   {"nearest", false, Key_Nearest},
    {"root-key", false, Key_RootKey}, {"sfz", true, Key_Sfz},
    {"precise", false, Key_Precise}, {"csv", false, Key_Csv},
    {"json", false, Key_Json},      {"plot", true, Key_Plot},
    {"journal", true, Key_Journal}, {"undo", true, Key_Undo},
    {"recover", true, Key_Recover}, {"files-from", true, Key_FilesFrom},
    {"null", false, '0'},           {"wide", false, Key_Wide},
    {"no-header", false, Key_NoHeader}, {"force", false, Key_Force},
    {"exact", false, Key_Exact},
};
// clang-format on

// One option whose value must be read: a frequency, a note, a name, a number. -1 when reading
// goes on, else the exit status.
static int Options_TakeValue(int key, const char *value, Options_Record *options,
                             bool *targetGiven) {
    Batch_Options *batch = &options->run.batch;
    switch (key) {
    case Key_Reference: {
        char *end;
        double hz = strtod(value, &end);
        // An empty value leaves *end at 0, so only end == value catches it. The range is written
        // as a negated "inside" test because strtod accepts "nan", which fails every comparison
        // and so is refused too.
        if (*end != 0 || end == value || !(hz >= 400.0 && hz <= 480.0)) {
            return Options_UsageError("--reference needs a frequency from 400 to 480 Hz, not ",
                                      value);
        }
        batch->reference = hz;
        break;
    }
    case Key_Target: {
        int note = Options_Note(value);
        if (note < 0) {
            return Options_UsageError("--target needs a note from C-0 to B-9 (C-4, A#3, Eb5, or "
                                      "MIDI 12 to 131), not ",
                                      value);
        }
        // The default target is 48 as well, so the number alone cannot show whether --target was
        // given; the separate flag lets Options_Parse refuse it together with --nearest.
        batch->target = note;
        *targetGiven = true;
        break;
    }
    case Key_Sfz: {
        // A shell's * that left a sample where the SFZ's name goes must not write over it.
        size_t n = strlen(value);
        // The length is tested first because n is unsigned: with fewer than four characters, n - 4
        // would wrap round to a huge index.
        bool sfz = n >= 4 && value[n - 4] == '.';
        for (size_t i = 1; sfz && i < 4; i++) {
            // Setting bit 0x20 turns a capital letter into its small one (S, 0x53, becomes s,
            // 0x73) and leaves small letters as they are.
            sfz = (value[n - 4 + i] | 0x20) == ".sfz"[i]; // in either case
        }
        if (!sfz) {
            return Options_UsageError("--sfz needs a file name ending in .sfz, not ", value);
        }
        options->sfz = value;
        break;
    }
    case 'j': {
        char *end;
        long n = strtol(value, &end, 10);
        // A number too large for long comes back from strtol as the largest long, so the upper
        // limit refuses it as well, and the cast below cannot lose anything.
        if (*end != 0 || end == value || n < 1 || n > 1024) {
            return Options_UsageError("-j needs a number from 1 to 1024, not ", value);
        }
        options->run.jobs = int(n);
        break;
    }
    default:
        // Reached by a key that neither switch handles, so a new entry in Options_Long needs a
        // case in one of them.
        return Options_UsageError("unknown option", "");
    }
    return -1;
}

// One option and its value. -1 when reading goes on, else the exit status.
static int Options_Take(int key, const char *value, Options_Record *options, bool *targetGiven) {
    Batch_Options *batch = &options->run.batch;
    switch (key) {
    case 'h':
        // Ends the parsing at once: options after this one are not read, and the checks on
        // combinations do not run.
        fputs(Options_Usage, stdout);
        return 0;
    case Key_Version:
        puts("harmola-tune 1.0");
        return 0;
    case Key_Write:
        batch->write = true;
        break;
    case Key_RootKey:
        batch->rootKey = true;
        break;
    case Key_Nearest:
        batch->nearest = true;
        break;
    case Key_Precise:
        batch->precise = true;
        break;
    case Key_Exact:
        // Undoes an earlier --precise and is undone by a later one, as both set the same flag: the
        // last one given counts.
        batch->precise = false;
        break;
    case Key_Csv:
        // Replaces the default chosen from the terminal; of several format options the last one
        // counts.
        options->format = Format_Csv;
        break;
    case Key_Json:
        options->format = Format_Json;
        break;
    case 'r':
        options->recursive = true;
        break;
    case Key_Plot:
        // Here, as for the other names below, just the pointer is kept, so the text must stay
        // valid for as long as the record is used.
        batch->plotDir = value;
        break;
    case Key_Journal:
        options->run.journal = value;
        break;
    case Key_Undo:
        options->undo = value;
        break;
    case Key_Recover:
        options->recover = value;
        break;
    case Key_FilesFrom:
        options->filesFrom = value;
        break;
    case '0':
        options->nulSeparated = true;
        break;
    case Key_Wide:
        options->wide = true;
        break;
    case Key_NoHeader:
        options->noHeader = true;
        break;
    case Key_Force:
        batch->force = true;
        break;
    default:
        return Options_TakeValue(key, value, options, targetGiven);
    }
    return -1;
}

int Options_Parse(int argc, char **argv, Options_Record *options) {
    // The null pointers and false flags left by this mean "not given", which the checks below and
    // ProgramMain rely on.
    memset(options, 0, sizeof *options);
    // The values go by position, so a change to the order of the fields must be followed here.
    // They include the precise estimate switched on, A-4 at 440 Hz and the target 48, which is
    // C-4.
    options->run = {
        {false, nullptr, true, 440.0, 48, false, false, false}, Workers_Processors(), nullptr};
    // Descriptor 1 is standard output, so redirected or piped output gets CSV unless a format is
    // asked for.
    options->format = Workers_IsTerminal(1) ? Format_Table : Format_Csv;
    options->firstPath = argc;
    bool targetGiven = false;
    Host_StartOptions();
    for (;;) {
        const char *value;
        char problem[160];
        // The colon marks j as taking a value, as in getopt. A new short letter has to be added to
        // this string and to a switch; firstPath is updated through its pointer.
        int key = Host_NextOption(argc, argv, "hrj:0", Options_Long,
                                  int(sizeof Options_Long / sizeof Options_Long[0]), &value,
                                  &options->firstPath, problem, sizeof problem);
        if (key == Host_OptionsEnd) {
            break;
        }
        if (key == Host_OptionBad) {
            return Options_UsageError(problem, "");
        }
        int ended = Options_Take(key, value, options, &targetGiven);
        if (ended >= 0) {
            return ended;
        }
    }
    if (options->run.batch.rootKey && options->run.batch.write) {
        return Options_UsageError("--root-key writes the root key instead of the rate: not with "
                                  "--write",
                                  "");
    }
    if (targetGiven && options->run.batch.nearest) {
        return Options_UsageError("--target and --nearest cannot go together", "");
    }
    if (options->nulSeparated && options->filesFrom == nullptr) {
        return Options_UsageError("-0 tells how --files-from FILE ends its paths: not without it",
                                  "");
    }
    // Has to come before the check for a missing file, since these two modes take no paths and
    // would be refused there.
    if (options->undo != nullptr || options->recover != nullptr) {
        if (options->firstPath < argc || options->filesFrom != nullptr ||
            (options->undo != nullptr && options->recover != nullptr)) {
            return Options_UsageError("--undo and --recover take a journal and nothing else", "");
        }
        return -1;
    }
    // A list from --files-from is enough by itself; ProgramMain then collects zero paths from argv
    // before it reads the list.
    if (options->firstPath >= argc && options->filesFrom == nullptr) {
        return Options_UsageError("no file or folder given", "");
    }
    return -1;
}
