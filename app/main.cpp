// Harmola's start-up, main loop between file selector and sample screen, and shut-down.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/program.h"
#include "app/sample_screen.h"
#include "graphics/layout.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/options.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "selector/fileselect.h"
#include "selector/scandir.h"

// A failure on the graphics screen: the message is shown; one key, back to text mode.
static void Main_FailOnScreen(const char *first, const char *second) {
    if (first != nullptr) {
        MessageBox(first, second);
    }
    Con_ReadKey();
    Vesa2_Done();
}

static const char *const Main_ClosingLines[] = {
    "Thank you for using Harmola 1.0\n",
    "    ",
    "",
    "",
    "",
    "If you find this program useful, and want\n",
    "to send me any contribution, please contact\n",
    "me, sending e-mail at harmola@example.org\n\n",
    "Enjoy!\n\n",
};

static void Main_ClosingText() {
    Con_NormalAttribute();
    Con_ClearScreen();
    for (const char *line : Main_ClosingLines) {
        Con_PrintStdout("%s", line);
    }
}

void ProgramLeavePoint(int *x, int *y) {
    *x = (Layout_Back.x1 + Layout_Back.x2) / 2;
    *y = (Layout_Back.y1 + Layout_Back.y2) / 2;
}

// ---- the command line ----

static const char Main_Help[] =
    "Usage: harmola [OPTION]... [FOLDER | FILE]\n"
    "Tunes WAV and XI samples: finds the fundamental of each sample and writes into the file\n"
    "the correction under which it plays as middle C (C-4).\n"
    "\n"
    "With FOLDER the file selector starts there; with FILE that WAV or XI file opens on the\n"
    "sample screen, and Back or Save lead to the file selector in its folder. Without either\n"
    "the file selector starts in the current folder.\n"
    "\n"
    "  --precise   correct by the precise estimate, which also checks the octave\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "The file selector:\n"
    "  Up/Down     move the highlight\n"
    "  Enter       open a folder or a file\n"
    "  Esc         leave Harmola\n"
    "\n"
    "The sample screen (its buttons work with the mouse; drag across the waveform to tune\n"
    "a stretch):\n"
    "  Space       play the selection as the file plays it now\n"
    "  T           play it as tuned\n"
    "  R           play a reference C-4\n"
    "  Esc         Back\n"
    "  Left/Right  Previous/Next\n"
    "\n"
    "To tune a whole library from the command line: harmola-tune --help.\n";

static const char Main_Version[] = "harmola 1.0\n";

// A usage error: one line naming it, one pointing to the help; status 2.
static int Main_UsageError(const char *problem) {
    fprintf(stderr, "harmola: %s\nTry 'harmola --help'.\n", problem);
    return 2;
}

enum { Key_Precise = 256, Key_Version };

static const Host_Option Main_Long[] = {
    {"help", false, 'h'}, {"version", false, Key_Version}, {"precise", false, Key_Precise}};

// Reads the options and the one operand into *start (null without one). -1 when the program is
// to run, otherwise the exit status: 0 after the help or the version, 2 after a usage error.
static int Main_Options(int argc, char **argv, const char **start) {
    *start = nullptr;
    Host_StartOptions();
    for (;;) {
        const char *value;
        int first;
        char problem[160];
        int key =
            Host_NextOption(argc, argv, "h", Main_Long, int(sizeof Main_Long / sizeof Main_Long[0]),
                            &value, &first, problem, sizeof problem);
        switch (key) {
        case Host_OptionsEnd:
            if (argc - first > 1) {
                snprintf(problem, sizeof problem, "extra operand '%s'", argv[first + 1]);
                return Main_UsageError(problem);
            }
            *start = first < argc ? argv[first] : nullptr;
            return -1;
        case Host_OptionBad:
            return Main_UsageError(problem);
        case 'h':
            fputs(Main_Help, stdout);
            return 0;
        case Key_Version:
            fputs(Main_Version, stdout);
            return 0;
        case Key_Precise:
            SampleScreen_Precise = true;
            break;
        default:
            return Main_UsageError("unknown option");
        }
    }
}

// ---- where the program starts ----

enum { Main_NameSize = 4096 };

static FS_Listing Main_Listing;

// The file selector's highlight on `name` of the current folder, as if it had been chosen there.
static void Main_HighlightName(const char *name) {
    FS_Cursor = 0;
    FS_First = 0;
    ScanDir(&Main_Listing);
    for (int i = 0; i < Main_Listing.Count; i++) {
        if (strcmp(Main_Listing.Entries[i].FileName, name) == 0) {
            FS_Cursor = i;
            FS_First = i < FS_ListRows ? 0 : i - FS_ListRows + 1;
            return;
        }
    }
}

// The command line's FOLDER becomes the current folder; for a FILE its folder does, and its
// name, relative to it, is copied into `hostName` and, as DOS shows it, into `name`. True when
// a file is to be opened first.
static bool Main_StartAt(const char *path, char *name, char *hostName) {
    if (path == nullptr) {
        return false;
    }
    // The emulated DOS takes names as it shows them, and finds the host's again.
    char shown[Main_NameSize];
    Cp437_FromUtf8(path, shown, sizeof shown);
    Host_FileId id;
    if (Host_PathKind(path, &id) == Host_KindDirectory) {
        if (Dos_ChangeDirectory(shown) != 0) {
            fprintf(stderr, "harmola: cannot enter the folder '%s'\n", path);
        }
        return false;
    }
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        snprintf(hostName, Main_NameSize, "%s", path);
    } else {
        char folder[Main_NameSize];
        size_t length = slash == path ? 1 : size_t(slash - path); // "/x.wav" lies in "/"
        snprintf(folder, sizeof folder, "%.*s", int(length), path);
        Cp437_FromUtf8(folder, shown, sizeof shown);
        // A folder that cannot be entered: the file is opened by its whole path, and fails
        // with its reader's message.
        snprintf(hostName, Main_NameSize, "%s", Dos_ChangeDirectory(shown) == 0 ? slash + 1 : path);
    }
    Cp437_FromUtf8(hostName, name, Main_NameSize);
    Main_HighlightName(name);
    return true;
}

// A FOLDER or FILE that is not there is said before any window opens.
static bool Main_StartExists(const char *path) {
    Host_FileId id;
    if (path != nullptr && Host_PathKind(path, &id) == Host_KindMissing) {
        fprintf(stderr, "harmola: %s: %s\n", path, strerror(errno != 0 ? errno : ENOENT));
        return false;
    }
    return true;
}

int ProgramMain(int argc, char **argv) {
    const char *start;
    int ended = Main_Options(argc, argv, &start);
    if (ended >= 0) {
        return ended;
    }
    if (!Main_StartExists(start)) {
        return 1;
    }
    Program_NearPointers(true);
    Dos_SetBreakHandling(0);
    if (Program_Start(argc > 0 ? argv[0] : "") == 1) {
        return 1; // the loader has said why; without the picture there is no sample screen
    }

    static char fileName[Main_NameSize]; // as DOS shows it
    static char hostName[Main_NameSize]; // as the host keeps it, for opening and saving
    bool given = Main_StartAt(start, fileName, hostName);
    for (;;) {
        Program_Release();
        if (!given) {
            if (FileSelector(fileName) != 0) {
                break;
            }
            Dos_HostPath(fileName, hostName, sizeof hostName);
        }
        given = false;
        const char *message;
        int opened = Program_Open(hostName, fileName, &message);
        if (opened == Open_NoVesa) {
            Con_NormalAttribute();
            Con_ClearScreen();
            Con_PrintStdout("\nThis program requires VESA 2.0\n\n");
            return 1;
        }
        if (opened != Open_Done) {
            Main_FailOnScreen(nullptr, nullptr);
            continue;
        }
        if ((MouseInit() & 0xFFFF) != 0xFFFF) {
            Main_FailOnScreen("Error initializing the mouse driver!",
                              "Press a key to return to the file selector...");
            continue;
        }
        MouseSetXRange(0, 639);
        MouseSetYRange(0, 479);
        MouseSetXY(xMouse, yMouse);
        xMouseOld = xMouse.load();
        yMouseOld = yMouse.load();
        InitTimer(100.0f);
        SampleScreen_Run(hostName);
        MouseSetPointer(0);
        DoneTimer();
        Vesa2_Done();
    }

    Main_ClosingText();
    Program_NearPointers(false);
    Dos_SetBreakHandling(1);
    return 0;
}
