// Start-up and shut-down of Harmola (the main loop joins here as its screens are built).
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host.h"

int ProgramMain(int argc, char **argv) {
    (void)argc;
    (void)argv;
    Dos_SetBreakHandling(0);
    Con_SetAttribute(0x1F);
    Con_ClearScreen();
    Con_Printf("    H a r m o l a   1.0");
    Con_GotoXY(5, 3);
    Con_Printf("The file selector is being built. Press any key to leave.");
    Con_ReadKey();
    Con_NormalAttribute();
    Con_ClearScreen();
    Con_PrintStdout("Thank you for using Harmola 1.0\n");
    Dos_SetBreakHandling(1);
    return 0;
}
