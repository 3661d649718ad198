// Test support for the graphics screen: the emulated PC powered on in mode 101h, pixel access.
#include "tests/support/screen.h"

#include <cstring>

#include "graphics/coords.h"
#include "graphics/vesa2.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"

void EnableNearPointers() {
    Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFF);
    Dpmi_SetSegmentLimit(Dpmi_DataAliasSelector(), 0xFFFFFFFF);
    Dpmi_SetSegmentLimit(Dpmi_CodeSelector(), 0xFFFFFFFF);
}

int PowerOnGraphicsScreen() {
    Pc_Reset();
    EnableNearPointers();
    if (Vesa2_ChangeMode(0x101) != 0) {
        return 1;
    }
    Vesa2_SetClipWindow(0, 0, 639, 479);
    return 0;
}

uint8_t ScreenPixel(int x, int y) { return Pc_FrameBuffer()[y * 640 + x]; }

void FillScreen(uint8_t colour) { memset(Vesa2_LFB, colour, 640 * 480); }
