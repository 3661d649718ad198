// The 80 x 25 colour text screen and the console operations on it.
//
// Facts relied on: the cells lie at B8000h, row after row, each a character byte (code page
// 437) and an attribute byte (background high nibble, foreground low nibble). Setting mode 03h
// blanks every cell to 20h/07h and homes the cursor. Console writes (conio's cprintf) use the
// current attribute; standard output goes through the BIOS teletype, which keeps each cell's
// attribute, turns "\n" into a new line and scrolls at the bottom.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/console.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum : uint8_t { Text_NormalAttribute = 0x07 };

static struct {
    std::recursive_mutex lock;
    int column, row; // cursor, 0-based
    uint8_t attribute;
} Text;

static uint8_t *Text_Cell(int column, int row) {
    return Mem_Conventional() + Con_TextMemory + 2 * (row * Con_Columns + column);
}

static void Text_FillRow(int row, uint8_t attribute) {
    for (int c = 0; c < Con_Columns; c++) {
        Text_Cell(c, row)[0] = ' ';
        Text_Cell(c, row)[1] = attribute;
    }
}

static void Text_Clear(uint8_t attribute) {
    for (int r = 0; r < Con_Rows; r++) {
        Text_FillRow(r, attribute);
    }
    Text.column = 0;
    Text.row = 0;
}

void Text_Reset() {
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    Text.attribute = Text_NormalAttribute;
    Text_Clear(Text_NormalAttribute);
}

void Text_SetMode3() {
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    Text_Clear(Text_NormalAttribute);
}

static void Text_NewLine() {
    Text.column = 0;
    if (++Text.row == Con_Rows) {
        // The BIOS scrolls in a blank line in the attribute found at the cursor.
        uint8_t attribute = Text_Cell(0, Con_Rows - 1)[1];
        memmove(Text_Cell(0, 0), Text_Cell(0, 1), 2 * Con_Columns * (Con_Rows - 1));
        Text_FillRow(Con_Rows - 1, attribute);
        Text.row = Con_Rows - 1;
    }
}

// One character at the cursor; attribute < 0 keeps the cell's own.
static void Text_Put(uint8_t ch, int attribute) {
    switch (ch) {
    case '\n':
        Text_NewLine();
        return;
    case '\r':
        Text.column = 0;
        return;
    case '\a':
        return;
    case '\b':
        if (Text.column > 0) {
            Text.column--;
        }
        return;
    default:
        break;
    }
    uint8_t *cell = Text_Cell(Text.column, Text.row);
    cell[0] = ch;
    if (attribute >= 0) {
        cell[1] = uint8_t(attribute);
    }
    if (++Text.column == Con_Columns) {
        Text_NewLine();
    }
}

static int Text_Write(const char *format, va_list args, int attribute, FILE *echo) {
    char buffer[4096];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        return n;
    }
    int shown = n < int(sizeof buffer) ? n : int(sizeof buffer) - 1;
    if (echo != nullptr) {
        fwrite(buffer, 1, size_t(shown), echo);
        fflush(echo);
    }
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    for (int i = 0; i < shown; i++) {
        Text_Put(uint8_t(buffer[i]), attribute);
    }
    return n;
}

void Con_SetAttribute(uint8_t attribute) {
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    Text.attribute = attribute;
}

void Con_NormalAttribute() { Con_SetAttribute(Text_NormalAttribute); }

void Con_ClearScreen() {
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    Text_Clear(Text.attribute);
}

void Con_GotoXY(int column, int row) {
    if (column < 1 || column > Con_Columns || row < 1 || row > Con_Rows) {
        return; // conio ignores positions off the screen
    }
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    Text.column = column - 1;
    Text.row = row - 1;
}

int Con_Printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int attribute;
    {
        std::lock_guard<std::recursive_mutex> hold(Text.lock);
        attribute = Text.attribute;
    }
    int n = Text_Write(format, args, attribute, nullptr);
    va_end(args);
    return n;
}

void Con_BlankCell(int column, int row) {
    if (column < 1 || column > Con_Columns || row < 1 || row > Con_Rows) {
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    uint8_t *cell = Text_Cell(column - 1, row - 1);
    cell[0] = ' ';
    cell[1] = Text_NormalAttribute;
}

int Con_PrintStdout(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = Text_Write(format, args, -1, stdout);
    va_end(args);
    return n;
}

void Pc_ReadText(uint8_t cells[4000], int *cursorColumn, int *cursorRow) {
    std::lock_guard<std::recursive_mutex> hold(Text.lock);
    memcpy(cells, Text_Cell(0, 0), 2 * Con_Columns * Con_Rows);
    *cursorColumn = Text.column;
    *cursorRow = Text.row;
}
