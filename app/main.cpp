// Harmola's start-up, main loop between file selector and sample screen, and shut-down.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/program.h"
#include "app/sample_screen.h"
#include "graphics/layout.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "selector/fileselect.h"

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

int ProgramMain(int argc, char **argv) {
    // The one option: --precise, for the precise estimate on the sample screen.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--precise") == 0) {
            SampleScreen_Precise = true;
        }
    }
    Program_NearPointers(true);
    Dos_SetBreakHandling(0);
    if (Program_Start(argc > 0 ? argv[0] : "") == 1) {
        return 1; // the loader has said why; without the picture there is no sample screen
    }

    char fileName[64];
    for (;;) {
        Program_Release();
        if (FileSelector(fileName) != 0) {
            break;
        }
        const char *message;
        int opened = Program_Open(fileName, fileName, &message);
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
        SampleScreen_Run(fileName);
        MouseSetPointer(0);
        DoneTimer();
        Vesa2_Done();
    }

    Main_ClosingText();
    Program_NearPointers(false);
    Dos_SetBreakHandling(1);
    return 0;
}
