// harmola-tune's command line: its options and the usage text.
#include "app/tune_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/workers.h"

// Turns the command line into an Options_Record in one pass from left to right: defaults are set
// first, so a repeated option keeps its last value, and conflicts between options are checked only
// after the pass, so their order does not matter. A result of 0 or more is an exit status, -1
// means go on. Paths in the record point into argv and are not copied, so argv must outlive the
// record.
static const char Options_Usage[] =
    "usage: harmola-tune [options] FILE|DIR...\n"
    "Finds the fundamental of every sample of the WAV, AIFF and XI files given (a folder: its\n"
    ".wav, .aif, .aiff, .aifc and .xi files) and reports the correction under which each plays\n"
    "as middle C (C-4).\n"
    "Nothing is written unless --write is given.\n\n"
    "  -r          search folders recursively\n"
    "  --write     patch each fully analysed file in place, as the sample screen's Save does\n"
    "  --reference HZ  the frequency of A-4, 400 to 480 (default 440)\n"
    "  --target NOTE   the note each fundamental is to play as (C-4, A#3, Eb5, or MIDI 60;\n"
    "              default C-4)\n"
    "  --nearest   each sample's target is the note nearest its fundamental: only its cents\n"
    "              are corrected\n"
    "  --root-key  write the measured root key into each WAV smpl or AIFF INST chunk, as\n"
    "              samplers read it, instead of the rate (a chunk is added where there is\n"
    "              none; journalled as --write is)\n"
    "  --sfz FILE  write an SFZ instrument that plays the tuned WAV and AIFF files in tune,\n"
    "              touching none of them\n"
    "  --precise   correct by the precise estimate, which also reports its uncertainty\n"
    "  --csv       comma-separated rows (the default when the output is not a terminal)\n"
    "  --json      one JSON object a line\n"
    "  --plot DIR  a PNG of the sample screen after each sample's analysis\n"
    "  -j N        files analysed in parallel (default: the number of processors)\n"
    "  --journal FILE  where --write journals its patches (default: a new file in\n"
    "              $XDG_STATE_HOME/harmola/)\n"
    "  --undo JOURNAL     put back the bytes that the run of the journal wrote\n"
    "  --recover JOURNAL  finish the files that an interrupted run left half done\n"
    "  --help, --version\n\n"
    "Exit status: 0 every available sample tuned, 1 some sample rejected or some file not\n"
    "loaded, 2 a usage error.\n";

// A note name as the screens write it (C-4, C#4, Eb3, A-4; also C4 and lower case), or a MIDI
// note number (60 is C-4): the note counted from C-0 = 0, or -1 when it is none of C-0 to B-9.
static int Options_Note(const char *text) {
    static const char letters[] = "CDEFGAB";
    static const int semitones[] = {0, 2, 4, 5, 7, 9, 11};
    // A leading digit means a MIDI number, since note names start with a letter. MIDI counts C-0
    // as 12, so "60" gives 48; trailing text such as "60x" is refused, and so is a number too
    // large for a long, which strtol clamps far above 131.
    if (text[0] >= '0' && text[0] <= '9') {
        char *end;
        long midi = strtol(text, &end, 10);
        return *end == 0 && midi >= 12 && midi <= 131 ? int(midi - 12) : -1;
    }
    char letter = text[0] >= 'a' && text[0] <= 'z' ? char(text[0] - 'a' + 'A') : text[0];
    // strchr also finds the terminating null, so an empty text must be kept from it: the index
    // would be 7, past the end of semitones.
    const char *found = letter != 0 ? strchr(letters, letter) : nullptr;
    if (found == nullptr) {
        return -1;
    }
    int note = semitones[found - letters];
    const char *p = text + 1;
    // At most one of '#', 'b' or '-' may follow the letter. The '-' is a separator, not a sign,
    // and "C#-4" is refused. Only a lower-case 'b' is a flat, so "bb3" is B flat: 11 - 1 + 36 =
    // 46.
    if (*p == '#') {
        note++;
        p++;
    } else if (*p == 'b') {
        note--;
        p++;
    } else if (*p == '-') {
        p++;
    }
    // Exactly one octave digit must end the text. p[1] is read only once p[0] is known to be a
    // digit, so a text that stops early is not read past its end.
    if (p[0] < '0' || p[0] > '9' || p[1] != 0) {
        return -1;
    }
    // "Eb5" gives 4 - 1 + 60 = 63. An accidental may cross an octave, so "B#3" is 48 like "C-4",
    // but "Cb0" comes to -1 and "B#9" to 120, and both are refused.
    note += 12 * (p[0] - '0');
    return note >= 0 && note <= 119 ? note : -1;
}

// Returns 2 so that the parser can pass the result straight on as the exit status; detail is an
// empty string when there is no argument to quote.
static int Options_UsageError(const char *problem, const char *detail) {
    fprintf(stderr, "harmola-tune: %s%s\n%s", problem, detail, Options_Usage);
    return 2;
}

int Options_Parse(int argc, char **argv, Options_Record *options) {
    // 440.0 is the default reference in Hz, and 48 the default target, C-4 counted from C-0 (12 *
    // 4).
    options->run = {
        {false, nullptr, false, 440.0, 48, false, false}, Workers_Processors(), nullptr};
    options->format = Workers_IsTerminal(1) ? Format_Table : Format_Csv;
    options->recursive = false;
    options->undo = nullptr;
    options->recover = nullptr;
    options->sfz = nullptr;
    // argc stands for "no path seen"; the checks after the loop rely on it.
    options->firstPath = argc;
    bool targetGiven = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0) {
            fputs(Options_Usage, stdout);
            return 0;
        } else if (strcmp(a, "--version") == 0) {
            puts("harmola-tune 1.0");
            return 0;
        } else if (strcmp(a, "--write") == 0) {
            options->run.batch.write = true;
        } else if (strcmp(a, "--reference") == 0 && i + 1 < argc) {
            char *end;
            double hz = strtod(argv[++i], &end);
            // end == argv[i] catches an empty argument, where strtod reads nothing. The range test
            // is negated as a whole because comparisons with NaN are false, so "nan" is refused
            // too.
            if (*end != 0 || end == argv[i] || !(hz >= 400.0 && hz <= 480.0)) {
                return Options_UsageError("--reference needs a frequency from 400 to 480 Hz, not ",
                                          argv[i]);
            }
            options->run.batch.reference = hz;
        } else if (strcmp(a, "--target") == 0 && i + 1 < argc) {
            int note = Options_Note(argv[++i]);
            if (note < 0) {
                return Options_UsageError("--target needs a note from C-0 to B-9 (C-4, A#3, Eb5, "
                                          "or MIDI 12 to 131), not ",
                                          argv[i]);
            }
            options->run.batch.target = note;
            // Kept apart from the target itself, because an explicit "--target C-4" stores the
            // same 48 as the default and could not be told from it in the --nearest check.
            targetGiven = true;
        } else if (strcmp(a, "--sfz") == 0 && i + 1 < argc) {
            options->sfz = argv[++i];
        } else if (strcmp(a, "--root-key") == 0) {
            options->run.batch.rootKey = true;
        } else if (strcmp(a, "--nearest") == 0) {
            options->run.batch.nearest = true;
        } else if (strcmp(a, "--precise") == 0) {
            options->run.batch.precise = true;
        } else if (strcmp(a, "--csv") == 0) {
            options->format = Format_Csv;
        } else if (strcmp(a, "--json") == 0) {
            options->format = Format_Json;
        } else if (strcmp(a, "-r") == 0) {
            options->recursive = true;
        } else if (strcmp(a, "--plot") == 0 && i + 1 < argc) {
            options->run.batch.plotDir = argv[++i];
        } else if (strcmp(a, "--journal") == 0 && i + 1 < argc) {
            options->run.journal = argv[++i];
        } else if (strcmp(a, "--undo") == 0 && i + 1 < argc) {
            options->undo = argv[++i];
        } else if (strcmp(a, "--recover") == 0 && i + 1 < argc) {
            options->recover = argv[++i];
        } else if (strcmp(a, "-j") == 0 && i + 1 < argc) {
            char *end;
            long n = strtol(argv[++i], &end, 10);
            // An empty argument needs no test of its own: strtol gives 0, which is below 1.
            if (*end != 0 || n < 1 || n > 1024) {
                return Options_UsageError("-j needs a number from 1 to 1024", "");
            }
            options->run.jobs = int(n);
        } else if (strcmp(a, "--") == 0) {
            // Lets a path begin with '-'. When "--" comes last this is argc again, the same as no
            // path.
            options->firstPath = i + 1;
            break;
        } else if (a[0] == '-' && a[1] != 0) {
            // An option that takes a value but stands last also ends up here, since its own test
            // requires a following argument. A lone "-" does not: it counts as a path.
            return Options_UsageError("unknown option ", a);
        } else {
            // The first path ends the options, so anything after it, even "-r", is taken as a
            // path.
            options->firstPath = i;
            break;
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
    if (options->undo != nullptr || options->recover != nullptr) {
        // The journal names were consumed as option values, so firstPath is still argc unless a
        // path was given as well. This branch returns before the next check, which would refuse a
        // command line without paths.
        if (options->firstPath < argc ||
            (options->undo != nullptr && options->recover != nullptr)) {
            return Options_UsageError("--undo and --recover take a journal and nothing else", "");
        }
        return -1;
    }
    if (options->firstPath >= argc) {
        return Options_UsageError("no file or folder given", "");
    }
    return -1;
}
