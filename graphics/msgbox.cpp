// The status area of the graphics screen: a strip of two message lines at the top right.
#include "graphics/msgbox.h"

#include <cstdio>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "resources/zft.h"

char MessageBox_Lines[2][128];

void MessageBox(const char *firstLine, const char *secondLine) {
    snprintf(MessageBox_Lines[0], sizeof MessageBox_Lines[0], "%s", firstLine);
    snprintf(MessageBox_Lines[1], sizeof MessageBox_Lines[1], "%s", secondLine);
    Vesa2_SetClipWindow(304, 3, 619, 24);
    Vesa2_BoxClip(304, 3, 619, 24, 0, Vesa2_LFB);
    Vesa2_DrawStringClip(306, 4, firstLine, &Font, 21, 0, Vesa2_LFB);
    Vesa2_DrawStringClip(306, 15, secondLine, &Font, 21, 0, Vesa2_LFB);
    Vesa2_SetClipWindow(0, 0, 639, 479);
}
