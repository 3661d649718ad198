// The file selector dialog on the text screen: browse directories, choose a WAV or XI file.
#include "selector/fileselect.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
#include "selector/scandir.h"

// Runs a modal dialog: it paints the screen, has ScanDir fill a listing, then loops on keys until
// a file is chosen or Esc is pressed. The arrow keys move listing.Cursor and, at the window's
// edge, listing.First. Enter on a directory changes into it and scans again; on a file it copies
// the name out and saves both positions in FS_Cursor and FS_First.
enum { Key_Extended = 0x00, Key_Enter = 0x0D, Key_Esc = 0x1B, Scan_Up = 0x48, Scan_Down = 0x50 };

static void FS_ShowPath(const FS_Listing *listing) {
    char text[FS_PathSize + 1];
    snprintf(text, sizeof text, " %s", listing->Path);
    FS_WriteText(FS_Left, FS_PathRow, FS_AttrNormal, text);
}

static void FS_CursorDown(FS_Listing *listing) {
    if (listing->Cursor >= listing->Count - 1) {
        return;
    }
    // On the last visible row the window scrolls first: with First 0 and Cursor FS_ListRows - 1,
    // First becomes 1 and the new Cursor, FS_ListRows, is again on the last row.
    if (listing->Cursor - listing->First >= FS_ListRows - 1) {
        listing->First++;
        UpdateDir(listing);
    }
    UpdateCursor(listing, FS_AttrNormal);
    listing->Cursor++;
    UpdateCursor(listing, FS_AttrHighlight);
}

static void FS_CursorUp(FS_Listing *listing) {
    if (listing->Cursor <= 0) {
        return;
    }
    // With Cursor and First both 5, First drops to 4 before the cursor does, so both the old and
    // the new entry lie inside the window when they are redrawn.
    if (listing->Cursor <= listing->First) {
        listing->First--;
        UpdateDir(listing);
    }
    UpdateCursor(listing, FS_AttrNormal);
    listing->Cursor--;
    UpdateCursor(listing, FS_AttrHighlight);
}

static void FS_EnterDirectory(FS_Listing *listing) {
    Dos_ChangeDirectory(listing->Entries[listing->Cursor].FileName); // unchanged on failure
    ClearDirArea();
    FS_First = 0;
    FS_Cursor = 0;
    ScanDir(listing);
    FS_ShowPath(listing);
    UpdateDir(listing);
    UpdateCursor(listing, FS_AttrHighlight);
}

// Returns 0 with the choice in name, or 1 on Esc with name untouched.
int FileSelector(char *name) {
    FS_Listing listing;

    Con_SetAttribute(0x1F);
    Con_ClearScreen();
    Con_GotoXY(1, 1);
    Con_Printf("    H a r m o l a   1.0");
    Con_SetAttribute(0x04);
    Con_GotoXY(50, 1);
    Con_Printf(" __/\\ ");
    Con_SetAttribute(0x0F);
    Con_Printf(" Quartz Reflections ");

    // The help line; C4h and D9h draw the Enter key's bent arrow.
    Con_SetAttribute(0x78);
    Con_GotoXY(12, 25);
    Con_Printf(" <\xC4\xD9 ");
    Con_SetAttribute(0x1F);
    Con_Printf(" Selects files and opens directories     ");
    Con_SetAttribute(0x78);
    Con_Printf(" Esc ");
    Con_SetAttribute(0x1F);
    Con_Printf(" Exits");

    Con_GotoXY(FS_Left, 22);
    Con_Printf(" Directory of");

    ClearDirArea();
    ScanDir(&listing);
    FS_ShowPath(&listing);
    UpdateDir(&listing);
    UpdateCursor(&listing, FS_AttrHighlight);

    // Keys pressed while the listing was being read are not taken as choices.
    while (Con_KeyWaiting()) {
        Con_ReadKey();
    }

    for (;;) {
        int key = Con_ReadKey();
        if (key == Key_Extended) {
            // An extended key arrives as two reads, so the second is taken even when the scan code
            // is not used.
            int scan = Con_ReadKey();
            if (scan == Scan_Down) {
                FS_CursorDown(&listing);
            } else if (scan == Scan_Up) {
                FS_CursorUp(&listing);
            }
        } else if (key == Key_Enter) {
            if (listing.Count == 0) {
                continue; // nothing to choose
            }
            const FS_Entry *entry = &listing.Entries[listing.Cursor];
            if (entry->FileType == FS_TypeDirectory) {
                FS_EnterDirectory(&listing);
            } else {
                // The caller's buffer must hold FileName and its terminator; listing.Path is not
                // copied with it.
                memcpy(name, entry->FileName, strlen(entry->FileName) + 1);
                FS_Cursor = listing.Cursor;
                FS_First = listing.First;
                return 0;
            }
        } else if (key == Key_Esc) {
            return 1;
        }
    }
}
