// The 80x25 colour text console and the keyboard, as the program sees them outside graphics.
#pragma once

#include <cstdint>

// Columns 1 to 80 and rows 1 to 25, counted from 1. Attributes are PC attribute bytes:
// background in the high nibble, foreground in the low nibble.
enum { Con_Columns = 80, Con_Rows = 25 };
// Linear address of the text cells (character byte, attribute byte) in conventional memory.
enum : uint32_t { Con_TextMemory = 0xB8000 };

void Con_SetAttribute(uint8_t attribute); // later writes use it
void Con_NormalAttribute();               // the attribute in force at start-up is current again
void Con_ClearScreen();                   // blanks in the current attribute; cursor at (1, 1)
void Con_GotoXY(int column, int row);     // the next write starts there
int Con_Printf(const char *format, ...)   // formatted write at the cursor, current attribute
    __attribute__((format(printf, 1, 2)));
void Con_BlankCell(int column, int row); // character 20h, attribute 07h; cursor stays

// Print to standard output: the process's standard output and the screen at the cursor, where
// "\n" starts a new line.
int Con_PrintStdout(const char *format, ...) __attribute__((format(printf, 1, 2)));

int Con_KeyWaiting(); // non-zero while a key is pending
int Con_ReadKey();    // INT 21h 07h: waits, no echo; an extended key gives 0, then its scan code
