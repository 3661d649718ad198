// The headless backend's text dumps of the screen: 25 lines of UTF-8.
#include <cstdio>

#include "platform/cp437.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"

int Headless_WriteTextScreen(const char *path) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        return -1;
    }
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            char utf8[3];
            int n = Cp437_Utf8(Cp437_ToUnicode(cells[2 * (r * 80 + c)]), utf8);
            fwrite(utf8, 1, size_t(n), f);
        }
        fputc('\n', f);
    }
    return fclose(f) == 0 ? 0 : -1;
}
