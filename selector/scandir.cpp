// The file selector's directory listing: the scan of the current directory and its list rows.
#include "selector/scandir.h"

#include <cstdio>
#include <cstring>

#include "instrument/instrument.h"
#include "platform/console.h"

int32_t FS_Cursor = 0;
int32_t FS_First = 0;
Dos_DirEntry *de = nullptr;

// The text cell at (column, row), or null while near pointers are off.
static uint8_t *FS_Cell(int column, int row) {
    uint8_t *cells = Dpmi_NearPointer(Con_TextMemory);
    if (cells == nullptr) {
        return nullptr;
    }
    return cells + 2 * ((row - 1) * Con_Columns + (column - 1));
}

static void FS_BlankRow(int row) {
    for (int column = FS_Left; column <= FS_Right; column++) {
        uint8_t *cell = FS_Cell(column, row);
        if (cell == nullptr) {
            Con_BlankCell(column, row);
        } else {
            cell[0] = ' ';
            cell[1] = FS_AttrNormal;
        }
    }
}

void FS_WriteText(int column, int row, uint8_t attribute, const char *text) {
    Con_SetAttribute(attribute);
    Con_GotoXY(column, row);
    if (FS_Cell(column, row) == nullptr) {
        Con_Printf("%s", text);
        return;
    }
    // Straight into the cells: a formatted write would take bytes such as 0Ah in a file name
    // as line breaks instead of showing their characters.
    int end = column;
    for (const char *p = text; *p != 0 && end <= Con_Columns; p++, end++) {
        uint8_t *cell = FS_Cell(end, row);
        cell[0] = uint8_t(*p);
        cell[1] = attribute;
    }
    Con_GotoXY(end <= Con_Columns ? end : Con_Columns, row);
}

// The entry's FileType, or 0 when it is not listed.
static int32_t FS_TypeOf(const char *name, const char *path) {
    int attributes = Dos_GetFileAttributes(name);
    if (attributes == -1) {
        return 0; // a failed query would otherwise read as every bit set, a directory
    }
    if (attributes & Dos_AttrDirectory) {
        if (strcmp(name, ".") == 0 || (strcmp(name, "..") == 0 && strlen(path) == 3)) {
            return 0;
        }
        return FS_TypeDirectory;
    }
    switch (Instrument_FileKind(name)) {
    case File_XI:
        return FS_TypeXI;
    case File_WAV:
        return FS_TypeWAV;
    default:
        return 0;
    }
}

void ScanDir(FS_Listing *listing) {
    Dos_Dir *dir = Dos_OpenDir(".");
    listing->Path[0] = 0;
    if (Dos_GetCurrentDirectory(listing->Path, FS_PathSize) != 0) {
        listing->Path[0] = 0;
    }
    if (strlen(listing->Path) > FS_PathShown) {
        strcpy(listing->Path + FS_PathShown, "...");
    }
    for (char *p = listing->Path; *p != 0; p++) {
        if (*p == '/') {
            *p = '\\';
        }
    }
    listing->Count = 0;
    listing->Cursor = FS_Cursor;
    listing->First = FS_First;
    while (listing->Count < FS_MaxEntries && (de = Dos_ReadDir(dir)) != nullptr) {
        if (strlen(de->d_name) >= FS_NameSize) {
            continue; // a cut name could not be opened
        }
        int32_t type = FS_TypeOf(de->d_name, listing->Path);
        if (type != 0) {
            FS_Entry *entry = &listing->Entries[listing->Count++];
            strcpy(entry->FileName, de->d_name); // safe: shorter than FileName, checked above
            entry->FileType = type;
        }
    }
    Dos_CloseDir(dir);
    // A directory that shrank since the position was kept: the highlight goes onto the last
    // entry, on a row of the list.
    if (listing->Cursor >= listing->Count) {
        listing->Cursor = listing->Count > 0 ? listing->Count - 1 : 0;
        if (listing->First > listing->Cursor || listing->Cursor - listing->First >= FS_ListRows) {
            listing->First = listing->Cursor >= FS_ListRows ? listing->Cursor - FS_ListRows + 1 : 0;
        }
    }
}

static const char *FS_Tag(int32_t type) {
    switch (type) {
    case FS_TypeDirectory:
        return " DIR ";
    case FS_TypeXI:
        return " XI  ";
    case FS_TypeWAV:
        return " WAV ";
    default:
        return nullptr;
    }
}

// " name " from the name column of the row.
static void FS_WriteName(int row, uint8_t attribute, const char *name) {
    char text[FS_NameSize + 2];
    snprintf(text, sizeof text, " %s ", name);
    FS_WriteText(FS_NameColumn, row, attribute, text);
}

void UpdateDir(const FS_Listing *listing) {
    for (int i = listing->First; i < listing->First + FS_ListRows; i++) {
        int row = i - listing->First + FS_ListTop;
        FS_BlankRow(row);
        if (i < listing->Count) {
            const FS_Entry *entry = &listing->Entries[i];
            Con_GotoXY(FS_Left, row);
            const char *tag = FS_Tag(entry->FileType);
            if (tag != nullptr) {
                Con_SetAttribute(uint8_t(entry->FileType));
                Con_Printf("%s", tag);
            }
            FS_WriteName(row, FS_AttrNormal, entry->FileName);
        }
    }
}

void UpdateCursor(const FS_Listing *listing, uint8_t attribute) {
    if (listing->Cursor < 0 || listing->Cursor >= listing->Count) {
        return; // an empty list has no entry to mark
    }
    FS_WriteName(listing->Cursor - listing->First + FS_ListTop, attribute,
                 listing->Entries[listing->Cursor].FileName);
}

void ClearDirArea() {
    for (int row = FS_ListTop; row < FS_ListTop + FS_ListRows; row++) {
        FS_BlankRow(row);
    }
    FS_BlankRow(FS_PathRow);
}
