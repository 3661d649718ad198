// The headless backend's text dumps of the screen: 25 lines of UTF-8.
#include <cstdio>

#include "platform/cp437.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "platform/screenshot.h"

int Headless_WriteTextScreen(const char *path) {
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    char text[25 * (80 * 3 + 1)]; // at most three bytes a character, and the line ends
    size_t size = 0;
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            size += size_t(Cp437_Utf8(Cp437_ToUnicode(cells[2 * (r * 80 + c)]), text + size));
        }
        text[size++] = '\n';
    }
    return Host_WriteWholeFile(path, text, size);
}
