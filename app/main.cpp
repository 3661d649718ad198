// Harmola's start-up, main loop between file selector and sample screen, and shut-down.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/sample_screen.h"
#include "graphics/coords.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "instrument/wav.h"
#include "instrument/xi.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "resources/pcx.h"
#include "resources/zft.h"
#include "selector/fileselect.h"
#include "selector/scandir.h"

enum { Main_PathSize = 1001, Main_PictureOffset = 49988, Main_PointerFontOffset = 3362 };

static char ProgramDirectory[Main_PathSize];
static char ResourcePath[Main_PathSize];
static uint8_t *ScreenPicture;
static char FileName[64];

// Cuts the text after its last "/"; a text without one becomes empty.
static void ExtractPath(char *text) {
    char *slash = strrchr(text, '/');
    if (slash != nullptr) {
        slash[1] = 0;
    } else {
        text[0] = 0;
    }
}

static const char *Main_ResourcePath() {
    snprintf(ResourcePath, sizeof ResourcePath, "%sharmola.res", ProgramDirectory);
    return ResourcePath;
}

static void Main_ReleaseSamples() {
    for (SampleInfo &s : Instrument.Samples) {
        if (s.Data != nullptr) {
            free(s.Data);
            s.Data = nullptr;
            s.Data16 = nullptr;
        }
    }
}

static void Main_NearPointers(bool on, uint32_t *saved) {
    const uint16_t selectors[3] = {Dpmi_DataSelector(), Dpmi_DataAliasSelector(),
                                   Dpmi_CodeSelector()};
    for (int i = 0; i < 3; i++) {
        if (on) {
            saved[i] = Dpmi_GetSegmentLimit(selectors[i]);
        }
        Dpmi_SetSegmentLimit(selectors[i], on ? 0xFFFFFFFFu : saved[i]);
    }
}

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

int ProgramMain(int argc, char **argv) {
    uint32_t limits[3];
    Main_NearPointers(true, limits);
    Dos_SetBreakHandling(0);
    snprintf(ProgramDirectory, sizeof ProgramDirectory, "%s", argc > 0 ? argv[0] : "");
    ExtractPath(ProgramDirectory);
    ScreenPicture = Load_Pcx(Main_ResourcePath(), Main_PictureOffset);
    ZFT_Load(Main_ResourcePath(), &Font, 0);
    ZFT_Load(Main_ResourcePath(), &MouseCursor, Main_PointerFontOffset);
    if (ScreenPicture == nullptr) {
        return 1;  // the loader has said why; without the picture there is no sample screen
    }
    xMouse = 320;
    yMouse = 240;

    for (;;) {
        Main_ReleaseSamples();
        if (FileSelector(FileName) != 0) {
            break;
        }
        if (Vesa2_ChangeMode(0x101) != 0) {
            Con_NormalAttribute();
            Con_ClearScreen();
            Con_PrintStdout("\nThis program requires VESA 2.0\n\n");
            return 1;
        }
        LoadPcxPalette(Main_ResourcePath());
        Vesa2_SetClipWindow(0, 0, 639, 479);
        for (int y = 0; y < 480; y++) {
            memcpy(Vesa2_LFB + yOffsets[y], ScreenPicture + y * 640, 640);
        }
        memset(&Instrument, 0, sizeof Instrument);

        int failed;
        if (FS_EndsWith(FileName, ".XI")) {
            failed = LoadXI(FileName);
        } else if (FS_EndsWith(FileName, ".WAV")) {
            failed = LoadWAV(FileName);
        } else {
            Main_FailOnScreen("Harmola can load only XI or WAV files!",
                              "Press any key to return to the file selector...");
            continue;
        }
        if (failed != 0) {
            Main_FailOnScreen(nullptr, nullptr);
            continue;
        }
        if (SampleScreen_Enter(FileName) != 0) {
            Main_FailOnScreen("The instrument has no available samples!",
                              "Press a key to return to the file selector...");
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
        SampleScreen_Run(FileName);
        MouseSetPointer(0);
        DoneTimer();
        Vesa2_Done();
    }

    Main_ClosingText();
    Main_NearPointers(false, limits);
    Dos_SetBreakHandling(1);
    return 0;
}
