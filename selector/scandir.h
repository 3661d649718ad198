// The file selector's directory listing: the scan of the current directory and its list rows.
#pragma once

#include <cstdint>

#include "platform/dos.h"

enum {
    FS_PathSize = 200,   // bytes of FS_Listing::Path
    FS_NameSize = 52,    // bytes of FS_Entry::FileName, its NUL included
    FS_MaxEntries = 500, // entries a listing holds; the rest of a directory is not listed
    FS_PathShown = 60    // characters of a longer path shown before "..."
};

// Screen geometry, columns and rows counted from 1: 18 list rows and the path row.
enum {
    FS_ListTop = 3,
    FS_ListRows = 18,
    FS_Left = 5,
    FS_Right = 75,
    FS_NameColumn = 10,
    FS_PathRow = 23
};

// Values of FS_Entry::FileType, which are at the same time the text attributes of the tags.
enum { FS_TypeDirectory = 14, FS_TypeXI = 11, FS_TypeWAV = 15 };

// Text attributes of the names: normal and highlighted.
enum : uint8_t { FS_AttrNormal = 0x07, FS_AttrHighlight = 0x70 };

struct FS_Entry {
    char FileName[FS_NameSize]; // as the directory read delivers it
    int32_t FileType;           // FS_TypeDirectory, FS_TypeXI or FS_TypeWAV
};

struct FS_Listing {
    char Path[FS_PathSize]; // the current directory as shown: backslashes, at most 63 characters
    int32_t Count;          // entries listed
    int32_t Cursor;         // index of the highlighted entry
    int32_t First;          // index of the entry on the top list row
    FS_Entry Entries[FS_MaxEntries]; // in the order of the directory read
};

// The highlight position kept from one call of the file selector to the next.
extern int32_t FS_Cursor;
extern int32_t FS_First;
// The entry that the directory read returned last; used only during the scan.
extern Dos_DirEntry *de;

// Fills the listing from the current directory: its subdirectories (".." except at a root) and
// its XI and WAV files. Cursor and First come from FS_Cursor and FS_First, brought back onto
// the last entry when the directory has fewer entries now.
void ScanDir(FS_Listing *listing);

// Repaints the 18 list rows for the current First.
void UpdateDir(const FS_Listing *listing);

// Rewrites the name of entry Cursor in the attribute: FS_AttrHighlight or FS_AttrNormal.
void UpdateCursor(const FS_Listing *listing, uint8_t attribute);

// Blanks the list rows and the path row.
void ClearDirArea();

// Sets the attribute and writes the text from (column, row), every byte as its code page 437
// character (control bytes included), leaving the console cursor behind it.
void FS_WriteText(int column, int row, uint8_t attribute, const char *text);
