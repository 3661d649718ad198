// The status area of the graphics screen: a strip of two message lines at the top right.
#include "graphics/msgbox.h"

#include <cstdio>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/vesa2.h"
#include "resources/zft.h"

// Each call keeps a copy of both lines, then repaints the whole strip, so a new message fully
// replaces the old one.
char MessageBox_Lines[2][128];

void MessageBox(const char *firstLine, const char *secondLine) {
    // The copy holds at most 127 characters and the terminator, while drawing below takes the
    // uncut text and leaves the cutting to the clip window.
    snprintf(MessageBox_Lines[0], sizeof MessageBox_Lines[0], "%s", firstLine);
    snprintf(MessageBox_Lines[1], sizeof MessageBox_Lines[1], "%s", secondLine);
    const Layout_Box &area = Layout_Status;
    Vesa2_SetClipWindow(area.x1, area.y1, area.x2, area.y2);
    Vesa2_BoxClip(area.x1, area.y1, area.x2, area.y2, Colour_Background, Vesa2_LFB);
    Vesa2_DrawStringClip(Layout_StatusFirst.x, Layout_StatusFirst.y, firstLine, &Font, Colour_Text,
                         Colour_Background, Vesa2_LFB);
    Vesa2_DrawStringClip(Layout_StatusSecond.x, Layout_StatusSecond.y, secondLine, &Font,
                         Colour_Text, Colour_Background, Vesa2_LFB);
    // The previous window isn't saved, so a caller with a narrower one must set it again.
    Vesa2_SetClipWindow(0, 0, 639, 479);
}
